#pragma once
// A unix datagram socket standing in for systemd's notification socket: bound at a short path
// of its own, it collects what a service sends with sd_notify.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace ab::test {

class NotifySocket {
 public:
  NotifySocket() {
    // sun_path holds about 100 bytes; test folders can be deeper than that.
    std::snprintf(path_, sizeof path_, "/tmp/ab-notify-%d-%p.sock", static_cast<int>(getpid()),
                  static_cast<void*>(this));
    unlink(path_);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_, sizeof a.sun_path - 1);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
    unlink(path_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool Ok() const { return fd_ >= 0; }
  std::string Env() const { return std::string("NOTIFY_SOCKET=") + path_; }
  const char* Path() const { return path_; }

  // Every message that arrives within the limit (one sd_notify call each).
  std::vector<std::string> Collect(std::chrono::milliseconds limit) {
    std::vector<std::string> got;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0) got.emplace_back(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  char path_[100];
  int fd_ = -1;
};

}  // namespace ab::test
