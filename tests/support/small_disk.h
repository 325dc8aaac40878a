#pragma once
// A real size-limited file system for full-disk tests: a tmpfs of a few KiB mounted over a
// folder for the life of the object. Needs root and a kernel that lets us mount; otherwise
// Reason() says why and the test skips.

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace ab::test {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, size_t bytes) : at_(at) {
    if (::geteuid() != 0) {
      reason_ = "not root: no tmpfs can be mounted";
      return;
    }
    std::filesystem::create_directories(at_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      reason_ = std::string("mount of a tmpfs refused: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace ab::test
