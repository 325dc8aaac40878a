#pragma once
// The few whole-file operations that stored state is written with, behind an interface so that
// tests can stop or fail them at any single step (a kill, a power cut, a full disk).
//
// Every operation reports its failure as an error_code; none throws. Implementations are
// thread-safe as far as the file system is.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "util/bytes.h"

namespace ab {

class FileAccess {
 public:
  virtual ~FileAccess() = default;

  // The whole file; ENOENT (no_such_file_or_directory) when it does not exist.
  virtual std::error_code Read(const std::filesystem::path& path, Bytes& out) = 0;
  virtual std::error_code Size(const std::filesystem::path& path, uint64_t& out) = 0;
  // Creates or truncates the file, writes all bytes and flushes them to the device. The name
  // itself is durable only after SyncDir of its folder.
  virtual std::error_code WriteNew(const std::filesystem::path& path,
                                   std::span<const uint8_t> bytes) = 0;
  // Cuts an existing file to size and flushes that to the device.
  virtual std::error_code Truncate(const std::filesystem::path& path, uint64_t size) = 0;
  // Replaces `to` atomically.
  virtual std::error_code Rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;
  // A file that does not exist is no error.
  virtual std::error_code Remove(const std::filesystem::path& path) = 0;
  // Makes the folder's entries (creations, renames, removals) durable.
  virtual std::error_code SyncDir(const std::filesystem::path& dir) = 0;
  // Names of the entries of a folder.
  virtual std::error_code List(const std::filesystem::path& dir,
                               std::vector<std::string>& names) = 0;

  // The real file system with fsync; one shared instance.
  static FileAccess& Posix();
  // The real file system without fsync; one shared instance.
  static FileAccess& PosixUnsynced();
};

// POSIX files. With sync false nothing is flushed to the device: for files whose reader checks
// them anyway (caches with a digest) and for tests that model durability themselves.
class PosixFileAccess : public FileAccess {
 public:
  explicit PosixFileAccess(bool sync = true) : sync_(sync) {}
  std::error_code Read(const std::filesystem::path& path, Bytes& out) override;
  std::error_code Size(const std::filesystem::path& path, uint64_t& out) override;
  std::error_code WriteNew(const std::filesystem::path& path,
                           std::span<const uint8_t> bytes) override;
  std::error_code Truncate(const std::filesystem::path& path, uint64_t size) override;
  std::error_code Rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override;
  std::error_code Remove(const std::filesystem::path& path) override;
  std::error_code SyncDir(const std::filesystem::path& dir) override;
  std::error_code List(const std::filesystem::path& dir, std::vector<std::string>& names) override;

 private:
  bool sync_;
};

// Replaces the file at path with bytes so that a kill or power cut at any moment leaves either
// the old or the new content: written to path + ".tmp", flushed, renamed over path, folder
// flushed. On a failure before the rename the temporary file is removed and path is unchanged;
// a failing folder flush is reported after the rename, with path already replaced.
std::error_code ReplaceFile(FileAccess& files, const std::filesystem::path& path,
                            std::span<const uint8_t> bytes);

// Whether an error means the disk (or the user's quota) is full.
bool IsDiskFull(std::error_code ec);

}  // namespace ab
