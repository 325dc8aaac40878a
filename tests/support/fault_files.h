#pragma once
// An in-memory FileAccess that a test stops or fails at a chosen step.
//
// Steps are the changing operations (WriteNew, Truncate, Rename, Remove, SyncDir), numbered
// from 0. At step StopAt the process "dies": with Kill the operation is not done; with
// PowerCut a WriteNew is left half written, and PowerCut() then puts the files back to what
// the device holds: only names made durable by SyncDir of their folder survive, with the
// contents their files had (WriteNew and Truncate flush their data). After the stop every call
// fails. Full makes the writes of the paths it accepts fail with ENOSPC after half their bytes.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/file_access.h"

namespace ab::test {

class FaultFiles : public FileAccess {
 public:
  enum class Stop { Kill, PowerCut };

  int64_t StopAt = -1;  // never
  Stop Mode = Stop::Kill;
  std::function<bool(const std::filesystem::path&)> Full;

  int64_t Steps() const { return steps_; }
  bool Dead() const { return dead_; }
  int64_t DiskFullErrors() const { return full_errors_; }

  // A durable file placed before the run; also revives the files after a stop.
  void Put(const std::filesystem::path& path, const std::string& text) {
    auto inode = std::make_shared<Bytes>(text.begin(), text.end());
    current_[path.string()] = inode;
    durable_[path.string()] = inode;
  }
  std::string Text(const std::filesystem::path& path) const {
    const auto it = current_.find(path.string());
    return it == current_.end() ? std::string() : std::string(it->second->begin(), it->second->end());
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : current_) out.push_back(e.first);
    return out;
  }
  // Starts the next life: after a power cut only what was durable is there.
  void Restart() {
    if (dead_ && Mode == Stop::PowerCut) current_ = durable_;
    dead_ = false;
    StopAt = -1;
    steps_ = 0;
  }

  std::error_code Read(const std::filesystem::path& path, Bytes& out) override {
    if (dead_) return Gone();
    const auto it = current_.find(path.string());
    if (it == current_.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
    out = *it->second;
    return {};
  }
  std::error_code Size(const std::filesystem::path& path, uint64_t& out) override {
    Bytes b;
    const auto ec = Read(path, b);
    out = b.size();
    return ec;
  }
  std::error_code List(const std::filesystem::path& dir, std::vector<std::string>& names) override {
    if (dead_) return Gone();
    names.clear();
    for (const auto& e : current_) {
      const std::filesystem::path p(e.first);
      if (p.parent_path() == dir) names.push_back(p.filename().string());
    }
    return {};
  }

  std::error_code WriteNew(const std::filesystem::path& path,
                           std::span<const uint8_t> bytes) override {
    const bool stop = Step();
    if (dead_ && !stop) return Gone();
    if (stop && Mode == Stop::Kill) return Gone();
    auto& inode = current_[path.string()];
    if (!inode) inode = std::make_shared<Bytes>();
    const bool full = !stop && Full && Full(path);
    const auto written = stop || full ? bytes.first(bytes.size() / 2) : bytes;
    inode->assign(written.begin(), written.end());
    if (stop) return Gone();
    if (full) {
      ++full_errors_;
      return std::make_error_code(std::errc::no_space_on_device);
    }
    return {};
  }
  std::error_code Truncate(const std::filesystem::path& path, uint64_t size) override {
    if (Step() || dead_) return Gone();
    const auto it = current_.find(path.string());
    if (it == current_.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
    it->second->resize(size);
    return {};
  }
  std::error_code Rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    if (Step() || dead_) return Gone();
    const auto it = current_.find(from.string());
    if (it == current_.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
    current_[to.string()] = it->second;
    current_.erase(from.string());
    return {};
  }
  std::error_code Remove(const std::filesystem::path& path) override {
    if (Step() || dead_) return Gone();
    current_.erase(path.string());
    return {};
  }
  std::error_code SyncDir(const std::filesystem::path& dir) override {
    if (Step() || dead_) return Gone();
    const auto in_dir = [&](const std::string& name) {
      return std::filesystem::path(name).parent_path() == dir;
    };
    std::erase_if(durable_, [&](const auto& e) { return in_dir(e.first); });
    for (const auto& e : current_) {
      if (in_dir(e.first)) durable_.insert(e);
    }
    return {};
  }

 private:
  static std::error_code Gone() { return std::make_error_code(std::errc::io_error); }
  // True when this step is the stop.
  bool Step() {
    if (dead_) return false;
    if (steps_++ != StopAt) return false;
    dead_ = true;
    return true;
  }

  int64_t steps_ = 0;
  bool dead_ = false;
  int64_t full_errors_ = 0;
  // Names point at file contents, so a rename keeps the flushed data with the file.
  std::map<std::string, std::shared_ptr<Bytes>> current_;
  std::map<std::string, std::shared_ptr<Bytes>> durable_;
};

}  // namespace ab::test
