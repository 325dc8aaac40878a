/*
 * Runs a thread that reads datagrams one at a time, sorts each of the server's with ReadReceived
 * against ExpectedNumber, and hands acknowledgements and new data to the protocol thread's queue.
 * Pass does one read; Run repeats it until Stop, waiting on the socket or sleeping when nothing
 * arrived. Acknowledgements of server data go out from this thread. ReceiveFigures carry counts
 * and the last receive time to the other threads.
 */
#include "link/receive_thread.h"

#include <algorithm>
#include <array>

#include "util/fifo_impl.h"
#include "util/metrics.h"

namespace ab {

// Instantiated here once so the extern template declarations in the header hold for every other
// user.
template class FifoRing<ReceivedDatagram>;
template class LockedFifo<ReceivedDatagram>;

ReceiveThread::ReceiveThread(ServerChannel& channel, const Clock& clock, ReceiveFifo& receive_queue,
                             ReceiveFigures& figures)
    : channel_(channel), clock_(clock), queue_(receive_queue), figures_(figures), buffer_(65536) {}

// Joining here keeps the thread from outliving the buffer and references it uses.
ReceiveThread::~ReceiveThread() { Stop(); }

// False only when there is no socket or the read returns negative, which makes Run wait. A dropped
// or foreign datagram still returns true, so Run reads again at once.
bool ReceiveThread::Pass() {
  DatagramSocket* socket = channel_.Socket();
  if (socket == nullptr) return false;
  Endpoint from;
  const int32_t n = socket->ReceiveFrom(buffer_, from);
  if (n < 0) return false;
  // Anyone else on the network could forge commands; their datagrams are not even looked at.
  if (!channel_.FromServer(from)) return true;
  GlobalMetrics().DatagramsReceived.Add();
  GlobalMetrics().BytesReceived.Add(static_cast<uint64_t>(n));
  const uint64_t now = TickCount(clock_);
  if (n == 0) {
    figures_.LastReceiveTime = now;
    return true;
  }
  const std::span<const uint8_t> datagram(buffer_.data(), static_cast<size_t>(n));
  ReceivedDatagram r;
  // ExpectedNumber is read once, so the whole decision uses one value even if the protocol thread
  // advances it meanwhile.
  const Receipt receipt = ReadReceived(datagram, ExpectedNumber.load(), r);
  const DatagramHeader header = r.Header;  // r may be handed over before the acknowledgement
  auto acknowledge = [&] {
    std::array<uint8_t, kPrefixSize> ack;
    BuildAck(header, ack);
    channel_.Send(ack);
  };
  // Invalid datagrams and acknowledgements return early, so neither refreshes LastReceiveTime;
  // only keep-alives and data do.
  switch (receipt) {
    case Receipt::kNothing:
      return true;
    case Receipt::kKeepalive:
      ++figures_.KeepalivesReceived;
      break;
    case Receipt::kAck:
      queue_.Give(std::move(r));  // a full queue loses it; the chunk is resent
      return true;
    case Receipt::kNew:
    case Receipt::kIgnored: {
      ++figures_.DataDatagrams;
      // Withholding the acknowledgement of what could not be queued makes the server resend.
      if (queue_.Give(std::move(r))) acknowledge();
      break;
    }
    case Receipt::kOld:
      // Re-acknowledging already-taken data stops the server resending it when an earlier
      // acknowledgement was lost.
      ++figures_.DataDatagrams;
      acknowledge();
      break;
    case Receipt::kTooFarAhead:
      ++figures_.DataDatagrams;
      break;
  }
  figures_.LastReceiveTime = now;
  return true;
}

Receipt ReadReceived(std::span<const uint8_t> datagram, int64_t expected, ReceivedDatagram& out) {
  const auto header = DecodePrefix(datagram);
  if (!header) return Receipt::kNothing;
  out.Header = *header;
  out.Payload.clear();
  // The received-bytes figure counts the datagram and its type byte, as it always has.
  out.WireSize = 1 + static_cast<int32_t>(datagram.size());
  switch (header->Kind) {
    case kKindKeepalive:
      return Receipt::kKeepalive;
    case kKindAck:
      out.What = ReceivedDatagram::Type::kAck;
      out.WireSize = ReceivedDatagram::kAckWireSize;
      return Receipt::kAck;
    case kKindText:
    case kKindFile:
    case kKindRecord:
    case kKindRecord2:
      // With expected 10: number 9 is old, 10 through 65546 are new, and 65547 is too far ahead.
      switch (AgeOf(header->MessageNumber, expected)) {
        case MessageAge::kNew:
          out.What = ReceivedDatagram::Type::kData;
          out.Payload.assign(datagram.begin() + kPrefixSize, datagram.end());
          // Unscrambled once here, so the protocol thread gets plain payload bytes that still
          // start with the two key bytes.
          UnscramblePayload(out.Payload);
          return Receipt::kNew;
        case MessageAge::kOld:
          return Receipt::kOld;
        case MessageAge::kTooFarAhead:
          return Receipt::kTooFarAhead;
      }
      return Receipt::kNothing;
    case kKindNoPayload:
      out.What = ReceivedDatagram::Type::kIgnored;
      return Receipt::kIgnored;
    default:
      return Receipt::kNothing;
  }
}

void ReceiveThread::Start() {
  if (thread_.joinable()) return;
  // Cleared so a thread stopped earlier can be started again.
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void ReceiveThread::Run() {
  DatagramSocket* socket = channel_.Socket();
  while (!stop_.load()) {
    if (Pass()) continue;
    if (Polling) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      // The 500 ms bound lets the loop recheck stop_ even if no datagram or Wake arrives.
      socket->WaitReadable(std::chrono::milliseconds(500));
    }
  }
}

void ReceiveThread::Stop() {
  if (!thread_.joinable()) return;
  // stop_ is set before the wake, so the woken thread sees it and leaves the loop before join.
  stop_ = true;
  channel_.Socket()->Wake();
  thread_.join();
}

}  // namespace ab
