#include "link/receive_thread.h"

#include <algorithm>
#include <array>

#include "util/fifo_impl.h"
#include "util/metrics.h"

namespace ab {

template class FifoRing<ReceivedDatagram>;
template class LockedFifo<ReceivedDatagram>;

ReceiveThread::ReceiveThread(ServerChannel& channel, const Clock& clock, ReceiveFifo& receive_queue,
                             ReceiveFigures& figures)
    : channel_(channel), clock_(clock), queue_(receive_queue), figures_(figures), buffer_(65536) {}

ReceiveThread::~ReceiveThread() { Stop(); }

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
  const auto header = DecodePrefix(datagram);
  if (!header) return true;

  auto hand_over = [&](ReceivedDatagram::Type type) {
    ReceivedDatagram r;
    r.What = type;
    r.Header = *header;
    r.WireSize = 1 + n;
    if (type == ReceivedDatagram::Type::kData) {
      r.Payload.assign(datagram.begin() + kPrefixSize, datagram.end());
      UnscramblePayload(r.Payload);
    }
    return queue_.Give(std::move(r));
  };
  auto acknowledge = [&] {
    std::array<uint8_t, kPrefixSize> ack;
    BuildAck(*header, ack);
    channel_.Send(ack);
  };

  switch (header->Kind) {
    case kKindKeepalive:
      figures_.LastReceiveTime = now;
      ++figures_.KeepalivesReceived;
      break;
    case kKindAck: {
      ReceivedDatagram r;
      r.What = ReceivedDatagram::Type::kAck;
      r.Header = *header;
      r.WireSize = ReceivedDatagram::kAckWireSize;
      queue_.Give(std::move(r));  // a full queue loses it; the chunk is resent
      break;
    }
    case kKindText:
    case kKindFile:
    case kKindRecord:
    case kKindRecord2:
      ++figures_.DataDatagrams;
      switch (AgeOf(header->MessageNumber, ExpectedNumber.load())) {
        case MessageAge::kNew:
          // Withholding the acknowledgement of what could not be queued makes the server resend.
          if (hand_over(ReceivedDatagram::Type::kData)) acknowledge();
          break;
        case MessageAge::kOld:
          acknowledge();
          break;
        case MessageAge::kTooFarAhead:
          break;
      }
      figures_.LastReceiveTime = now;
      break;
    case kKindNoPayload:
      ++figures_.DataDatagrams;
      if (hand_over(ReceivedDatagram::Type::kIgnored)) acknowledge();
      figures_.LastReceiveTime = now;
      break;
    default:
      break;
  }
  return true;
}

void ReceiveThread::Start() {
  if (thread_.joinable()) return;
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
      socket->WaitReadable(std::chrono::milliseconds(500));
    }
  }
}

void ReceiveThread::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  channel_.Socket()->Wake();
  thread_.join();
}

}  // namespace ab
