#pragma once
// The link's receive thread: reads datagrams, keeps those of the server that pass the prefix
// tests, acknowledges data it could hand over, and passes everything else on to the protocol
// thread through ReceiveQueue, decoded once. It interprets nothing beyond the 57-byte prefix.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "link/datagram.h"
#include "link/server_channel.h"
#include "util/bytes.h"
#include "util/clock.h"
#include "util/fifo.h"

namespace ab {

// A datagram as the receive thread hands it over: the decoded header and, for data, the payload
// already unscrambled.
struct ReceivedDatagram {
  enum class Type : uint8_t {
    kAck,      // an acknowledgement for the sender
    kData,     // kinds 0 to 3
    kIgnored,  // kind 20: counted, then dropped
  };
  // Bytes counted for the received-bytes figure: a whole acknowledgement record, or the datagram
  // and its type byte, as the figure has always been kept.
  static constexpr int32_t kAckWireSize = 31;

  Type What = Type::kIgnored;
  DatagramHeader Header;
  Bytes Payload;  // its two key bytes first
  int32_t WireSize = 0;

  std::span<const uint8_t> Data() const {
    return Payload.size() > 2 ? std::span<const uint8_t>(Payload).subspan(2)
                              : std::span<const uint8_t>();
  }
  // For the queue's byte bound.
  size_t size() const { return kPrefixSize + Payload.size(); }
  void swap(ReceivedDatagram& o) noexcept {
    std::swap(What, o.What);
    std::swap(Header, o.Header);
    Payload.swap(o.Payload);
    std::swap(WireSize, o.WireSize);
  }
};

template <>
struct FifoElement<ReceivedDatagram> {
  using View = const ReceivedDatagram&;
  static bool Accepts(View) { return true; }
  static bool Counts(const ReceivedDatagram&) { return true; }
  static ReceivedDatagram Copy(View v) { return v; }
};

extern template class FifoRing<ReceivedDatagram>;
extern template class LockedFifo<ReceivedDatagram>;
using ReceiveFifo = LockedFifo<ReceivedDatagram>;

// Figures the receive thread writes and the protocol thread and owner read.
struct ReceiveFigures {
  std::atomic<uint64_t> LastReceiveTime{0};  // ticks
  std::atomic<int64_t> DataDatagrams{1};
  std::atomic<int64_t> KeepalivesReceived{0};
};

// How far beyond ExpectedNumber a server message may lie. The server numbers upwards one
// message at a time and the link holds at most a few thousand completed ones above
// ExpectedNumber, so anything further is not the server's and is dropped unacknowledged.
inline constexpr int64_t kMaxAheadMessages = int64_t{1} << 16;

// Where a data message stands against ExpectedNumber (which is never negative).
enum class MessageAge { kOld, kNew, kTooFarAhead };
inline MessageAge AgeOf(int64_t number, int64_t expected) {
  if (number < expected) return MessageAge::kOld;
  // The last number would leave no next one to expect.
  if (number - expected > kMaxAheadMessages || number == INT64_MAX) return MessageAge::kTooFarAhead;
  return MessageAge::kNew;
}

// What one datagram from the server is to the receive side.
enum class Receipt {
  kNothing,      // no valid prefix, or a kind the link does not know
  kKeepalive,    // the server's keep-alive
  kAck,          // an acknowledgement, in out
  kNew,          // data not yet taken, in out (payload unscrambled): acknowledged once queued
  kOld,          // data taken already: acknowledged again
  kTooFarAhead,  // data numbered beyond what the server can have sent: dropped unacknowledged
  kIgnored,      // kind 20, in out: acknowledged once queued
};
// Decodes a datagram of at least one byte against ExpectedNumber; out is filled for kAck, kNew
// and kIgnored only. Pure: the receive thread and the fuzzers share it.
Receipt ReadReceived(std::span<const uint8_t> datagram, int64_t expected, ReceivedDatagram& out);

class ReceiveThread {
 public:
  // Everything passed must outlive the object.
  ReceiveThread(ServerChannel& channel, const Clock& clock, ReceiveFifo& receive_queue,
          ReceiveFigures& figures);
  ~ReceiveThread();
  ReceiveThread(const ReceiveThread&) = delete;
  ReceiveThread& operator=(const ReceiveThread&) = delete;

  // Lowest message number still new; written by the protocol thread only.
  std::atomic<int64_t> ExpectedNumber{0};
  // Benchmark baseline only: sleep 1 ms when nothing is waiting instead of waiting on the socket.
  bool Polling = false;

  // Reads and handles at most one datagram; false when none was waiting.
  bool Pass();
  void Start();
  // Ends the thread and joins it. Idempotent.
  void Stop();

 private:
  void Run();

  ServerChannel& channel_;
  const Clock& clock_;
  ReceiveFifo& queue_;
  ReceiveFigures& figures_;
  std::vector<uint8_t> buffer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace ab
