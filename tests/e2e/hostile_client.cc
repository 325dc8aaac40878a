/*
 * Gives the hostile-client tests raw loopback connections from a chosen source address, plus
 * readings of another process's memory and descriptors from /proc. RawConnection connects while
 * still blocking, then switches the socket to non-blocking. Its Send and ReadAll loop on send and
 * recv, and when the kernel would block they poll for the time MillisLeft reports as left before
 * the deadline. GetFrom builds a GET, sends it, and reads until the peer closes or time runs out.
 * It then parses the status and checks the body against Content-Length.
 */
#include "hostile_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ab::e2e {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Clamps to 0 once the deadline has passed; callers treat 0 as expired and stop instead of
// polling.
int MillisLeft(SteadyClock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

int64_t ResidentKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // For "VmRSS:   12345 kB", stoll skips the spaces and stops at " kB", giving 12345.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

int64_t OpenDescriptors(int pid) {
  std::error_code ec;
  int64_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  // An error at any step, such as the process having exited, yields -1 rather than a partial
  // count.
  return ec ? -1 : n;
}

bool EnsureDescriptors(uint64_t wanted) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
  if (r.rlim_cur >= wanted) return true;
  // The soft limit may not exceed the hard one: with wanted 2200 and a hard limit of 4096, the
  // soft limit becomes 2200.
  if (r.rlim_max != RLIM_INFINITY && r.rlim_max < wanted) return false;
  r.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &r) == 0;
}

RawConnection::RawConnection(const char* from, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Port 0 in the local address lets the kernel pick a port, while the source address makes the
  // driver see a separate client, such as 127.0.0.2.
  inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return;
  }
  // Setting non-blocking only after connect keeps the connect step simple; later reads and writes
  // then wait through poll with deadlines.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fd_ = fd;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

// The moved-from object gets -1, so only one destructor closes the socket; this matters when a
// vector of connections reallocates.
RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

bool RawConnection::Send(const std::string& bytes, std::chrono::milliseconds limit) {
  const auto end = SteadyClock::now() + limit;
  size_t at = 0;
  while (fd_ >= 0 && at < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the test.
    ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    pollfd p{fd_, POLLOUT, 0};
    int wait = MillisLeft(end);
    if (wait == 0 || poll(&p, 1, wait) <= 0) return false;
    if (p.revents & (POLLERR | POLLHUP)) return false;
  }
  return fd_ >= 0;
}

bool RawConnection::Readable() {
  pollfd p{fd_, POLLIN, 0};
  // A closed peer also counts as readable, since end of stream raises POLLIN.
  return fd_ >= 0 && poll(&p, 1, 0) > 0;
}

std::string RawConnection::ReadAll(std::chrono::milliseconds limit) {
  const auto end = SteadyClock::now() + limit;
  std::string out;
  char buf[16384];
  while (fd_ >= 0) {
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    // Zero means the peer closed in order, so the bytes read so far are the answer.
    if (n == 0) break;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    pollfd p{fd_, POLLIN, 0};
    int wait = MillisLeft(end);
    if (wait == 0 || poll(&p, 1, wait) <= 0) break;
  }
  return out;
}

Answer GetFrom(const char* from, uint16_t port, const std::string& target,
               std::chrono::milliseconds limit, const std::string& body) {
  const auto end = SteadyClock::now() + limit;
  Answer a;
  RawConnection c(from, port);
  if (!c.Connected()) return a;
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: bridge\r\n";
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  if (!c.Send(request, limit)) return a;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
  std::string raw = c.ReadAll(left);
  // An answer finished after the deadline counts as no answer, even if bytes arrived.
  if (SteadyClock::now() > end) return a;
  size_t head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return a;
  // "HTTP/1.1 200 OK" gives substr(9, 3) = "200".
  a.Status = std::stoi(raw.substr(9, 3));
  a.Body = raw.substr(head_end + 4);
  std::string head = raw.substr(0, head_end);
  size_t cl = head.find("Content-Length: ");
  // The match is case-sensitive on "Content-Length: ", and the header's value must equal the
  // number of body bytes actually received.
  a.Complete = cl != std::string::npos &&
               std::stoul(head.substr(cl + 16)) == a.Body.size();
  return a;
}

}  // namespace ab::e2e
