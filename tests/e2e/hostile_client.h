#pragma once
// What an outside client does to the driver's HTTP side, and what the tests read of the driver
// meanwhile: resident memory and open descriptors from /proc, raw connections from a chosen
// loopback address with deadlines on every step.

#include <chrono>
#include <cstdint>
#include <string>

namespace ab::e2e {

// Resident memory of a process in KiB (VmRSS); -1 when unreadable.
int64_t ResidentKiB(int pid);
// Open descriptors of a process; -1 when unreadable.
int64_t OpenDescriptors(int pid);
// Raises this process's soft descriptor limit to at least `wanted`; false when the hard limit
// is lower.
bool EnsureDescriptors(uint64_t wanted);

// One TCP connection to 127.0.0.1:port made from the address `from`.
class RawConnection {
 public:
  RawConnection(const char* from, uint16_t port);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // Sends all bytes unless the peer closes or the limit passes first.
  bool Send(const std::string& bytes, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when an answer byte (or the end) can be read now.
  bool Readable();
  // Reads until the peer closes or the limit passes.
  std::string ReadAll(std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
};

struct Answer {
  bool Complete = false;  // status line, header and the whole announced body before the limit
  int Status = 0;
  std::string Body;
};

// GET target with an optional body, from the given address, everything within the limit.
Answer GetFrom(const char* from, uint16_t port, const std::string& target,
               std::chrono::milliseconds limit, const std::string& body = "");

}  // namespace ab::e2e
