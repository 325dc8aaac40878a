/*
 * Implements the file-access interface with POSIX calls, and builds the crash-consistent replace
 * and the disk-full test on top of it. Each call opens its own descriptor inside an Fd, which
 * closes it when the call returns, so calls share no state except the sync_ flag fixed at
 * construction. ReplaceFile needs its steps in this order: WriteNew of the temporary file, Rename
 * over the target, then SyncDir of the folder. The unsynced instance skips the flushes in
 * WriteNew, Truncate and SyncDir.
 */
#include "util/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ab {
namespace {

// Reads errno immediately, so it must run before any other call that could overwrite errno.
std::error_code LastError() { return {errno, std::generic_category()}; }

// Closes on every path; a failed close of a written file is a failed write (NFS, quotas).
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Sets fd_ to -1 before closing, so the destructor never closes the same number again, even when
  // close fails. The write paths return this result so that a failed close is reported.
  std::error_code Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : LastError();
  }

 private:
  int fd_;
};

}  // namespace

FileAccess& FileAccess::Posix() {
  static PosixFileAccess files;
  return files;
}

FileAccess& FileAccess::PosixUnsynced() {
  static PosixFileAccess files(false);
  return files;
}

std::error_code PosixFileAccess::Read(const std::filesystem::path& path, Bytes& out) {
  out.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return LastError();
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return LastError();
  // Any other non-regular file, such as a FIFO or a device, is also refused with is_a_directory.
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  // The size only sets the capacity. The loop reads until read returns 0, so a file that grows in
  // the meantime is read to its current end.
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return {};
}

std::error_code PosixFileAccess::Size(const std::filesystem::path& path, uint64_t& out) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return LastError();
  out = static_cast<uint64_t>(st.st_size);
  return {};
}

std::error_code PosixFileAccess::WriteNew(const std::filesystem::path& path,
                                          std::span<const uint8_t> bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return LastError();
  size_t done = 0;
  while (done < bytes.size()) {
    // write may accept fewer bytes than asked. done advances by what it took, and EINTR retries
    // the same range.
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    done += static_cast<size_t>(n);
  }
  if (sync_ && ::fsync(fd.get()) != 0) return LastError();
  return fd.Close();
}

std::error_code PosixFileAccess::Truncate(const std::filesystem::path& path, uint64_t size) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return LastError();
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return LastError();
  if (sync_ && ::fsync(fd.get()) != 0) return LastError();
  return fd.Close();
}

std::error_code PosixFileAccess::Rename(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : LastError();
}

std::error_code PosixFileAccess::Remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return LastError();
}

std::error_code PosixFileAccess::SyncDir(const std::filesystem::path& dir) {
  if (!sync_) return {};
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return LastError();
  if (::fsync(fd.get()) != 0) return LastError();
  return fd.Close();
}

std::error_code PosixFileAccess::List(const std::filesystem::path& dir,
                                      std::vector<std::string>& names) {
  names.clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return LastError();
  // readdir returns null both at the end and on an error, so errno is zeroed first and checked
  // after the loop to tell the two apart.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const std::error_code ec = errno != 0 ? LastError() : std::error_code();
  ::closedir(d);
  return ec;
}

std::error_code ReplaceFile(FileAccess& files, const std::filesystem::path& path,
                            std::span<const uint8_t> bytes) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  std::error_code ec = files.WriteNew(tmp, bytes);
  if (!ec) ec = files.Rename(tmp, path);
  if (ec) {
    // The result of Remove is ignored, so the caller sees the error that stopped the write or the
    // rename.
    files.Remove(tmp);
    return ec;
  }
  return files.SyncDir(path.parent_path());
}

bool IsDiskFull(std::error_code ec) {
  if (ec == std::errc::no_space_on_device) return true;
  // std::errc has no name for EDQUOT, so the raw value is compared, and it is accepted under
  // either category.
  return ec.value() == EDQUOT &&
         (ec.category() == std::generic_category() || ec.category() == std::system_category());
}

}  // namespace ab
