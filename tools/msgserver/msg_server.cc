/*
 * MsgServer acts as the far end of a datagram link. Step drains every pending datagram under the
 * mutex. Acks feed the send window, and text and file chunks are acknowledged, deduplicated and
 * reassembled. Whole messages named reg, testex or getqueue queue answers. Drive then sends the
 * outbox one transfer at a time through window_. The received and sending hooks run only after the
 * lock is released. Start runs Step on a thread until Stop. The Drop fractions and Silent simulate
 * loss, and the link address is learned from the last accepted datagram, so nothing is sent before
 * one arrives.
 */
#include "msgserver/msg_server.h"

#include <algorithm>

#include "util/func.h"
#include "util/json.h"

namespace ab {

namespace {
constexpr uint32_t kServerRto = 100;  // ms; the double resends briskly so loss tests stay short
// Message numbers remembered against duplicates; the link gives up on a message long before
// this many newer ones have passed.
constexpr size_t kCompletedKept = 10000;
}  // namespace

// buffer_ holds any datagram of up to 65536 bytes, and send_buffer_ is sized for the largest
// datagram this side sends.
MsgServer::MsgServer(std::unique_ptr<DatagramSocket> socket, const Clock& clock, uint64_t seed)
    : socket_(std::move(socket)),
      clock_(clock),
      random_(seed),
      buffer_(65536),
      window_(kTicksPerMs),
      send_buffer_(kMaxSentDatagram) {
  window_.Rto = kServerRto;
}

MsgServer::~MsgServer() { Stop(); }

// A fraction of zero or less returns without drawing, so the random sequence advances only while
// loss is configured. With 0.25, about one call in four hits and counts as dropped.
bool MsgServer::Chance(double fraction) {
  if (fraction <= 0.0) return false;
  const bool hit = std::uniform_real_distribution<double>(0.0, 1.0)(random_) < fraction;
  if (hit) ++dropped_;
  return hit;
}

// Callers hold the mutex. Only datagrams that actually go out are counted.
void MsgServer::Send(std::span<const uint8_t> datagram) {
  if (!link_known_ || Chance(DropOutgoing.load())) return;
  socket_->SendTo(link_, datagram);
  ++datagrams_out_;
  bytes_out_ += static_cast<int64_t>(datagram.size());
}

// SendMessage and SendFile only queue; the transfer starts in Drive on a later Step, once no other
// transfer is active.
void MsgServer::SendMessage(std::string text) {
  std::lock_guard lock(mutex_);
  outbox_.push_back({kKindText, std::move(text)});
}

void MsgServer::SendFile(std::string bytes) {
  std::lock_guard lock(mutex_);
  outbox_.push_back({kKindFile, std::move(bytes)});
}

// A keep-alive is a bare prefix with no payload, sent at once instead of through the outbox.
void MsgServer::SendKeepaliveDatagram() {
  std::lock_guard lock(mutex_);
  DatagramHeader h;
  h.Kind = kKindKeepalive;
  h.PayloadLength = 0;
  std::array<uint8_t, kPrefixSize> d;
  EncodePrefix(h, d);
  Send(d);
}

// The result tells whether any datagram was read; Start's loop waits for the socket only when it
// was not.
bool MsgServer::Step() {
  bool read = false;
  std::vector<Received> received;
  std::vector<Outgoing> sending;
  {
    std::lock_guard lock(mutex_);
    for (;;) {
      Endpoint from;
      const int32_t n = socket_->ReceiveFrom(buffer_, from);
      if (n < 0) break;
      read = true;
      ++datagrams_in_;
      bytes_in_ += n;
      // A silenced or dropped datagram is still counted as received, but it neither moves the link
      // address nor gets handled.
      if (Silent.load() || Chance(DropIncoming.load())) continue;
      link_ = from;
      link_known_ = true;
      Handle(std::span<uint8_t>(buffer_.data(), static_cast<size_t>(n)));
    }
    // While silent, nothing is sent, not even resends or announcements.
    if (!Silent.load()) Drive(TickCount(clock_));
    // The reports gathered during handling are swapped out so the hooks can run outside the lock.
    received.swap(to_report_);
    sending.swap(to_announce_);
  }
  // The hooks may call back into the double, so they run without its lock.
  if (OnReceived) {
    for (const auto& r : received) OnReceived(r);
  }
  if (OnSending) {
    for (const auto& o : sending) OnSending(o.Kind, o.Bytes);
  }
  return read;
}

// A text or file chunk is acknowledged before any duplicate check, so a repeated chunk is
// acknowledged again. Kinds other than ack, text and file are ignored.
void MsgServer::Handle(std::span<uint8_t> datagram) {
  const auto header = DecodePrefix(datagram);
  if (!header) return;
  const DatagramHeader& h = *header;
  if (h.Kind == kKindAck) {
    ++acks_received_;
    window_.OnAck(h.MessageNumber, h.ChunkNumber, TickCount(clock_));
    return;
  }
  if (h.Kind != kKindText && h.Kind != kKindFile) return;
  if (!Chance(DropAcks.load())) {
    std::array<uint8_t, kPrefixSize> ack;
    BuildAck(h, ack);
    Send(ack);
  }
  std::span<uint8_t> payload = datagram.subspan(kPrefixSize);
  UnscramblePayload(payload);
  // After unscrambling, the first two payload bytes are left out of the data; a payload shorter
  // than two bytes gives no data.
  const std::span<const uint8_t> data = payload.size() >= 2
                                            ? std::span<const uint8_t>(payload.subspan(2))
                                            : std::span<const uint8_t>();
  if (h.Kind == kKindFile) {
    OnFileChunk(h, data);
    return;
  }
  // A single-chunk message is taken only if its number is new in completed_. Message number 1
  // clears the set first.
  if (h.ChunkCount == 1) {
    // A registration starts the numbering afresh.
    if (h.MessageNumber == 1) completed_.clear();
    if (!completed_.insert(h.MessageNumber).second) return;
    OnMessage(h.MessageNumber, std::string(data.begin(), data.end()));
    return;
  }
  // A multi-chunk message is dropped once completed. The first chunk of a new reassembly stamps
  // first_chunk_time_.
  if (completed_.count(h.MessageNumber) != 0) return;
  auto [it, fresh] = incoming_.try_emplace(h.MessageNumber);
  if (fresh) first_chunk_time_ = TickCount(clock_);
  Reassembly& r = it->second;
  // Only a complete reassembly goes on. It is then erased and its number marked completed, so late
  // duplicate chunks are dropped at the check above.
  if (r.Add(h, data) != Reassembly::Result::kComplete) return;
  std::string whole(r.Data().begin(), r.Data().end());
  incoming_.erase(h.MessageNumber);
  completed_.insert(h.MessageNumber);
  OnMessage(h.MessageNumber, std::move(whole));
}

// The message name is the "$c$" value. reg empties the outbox and resets the window and counter,
// so the next transfer is numbered 1. Every message, answered or not, goes to OnDataMessage and
// into received_.
void MsgServer::OnMessage(int64_t number, std::string text) {
  const std::string name = JsonGetValue(text, "$c$");
  if (name == "reg") {
    outbox_.clear();
    window_.Reset();
    counter_ = 0;
    if (DenyRegistration.load()) {
      outbox_.push_back({kKindText, "{\"$c$\":\"accessdenied\"}"});
    } else {
      outbox_.push_back({kKindText, "{\"$c$\":\"regok\",\"tid\":\"" + Tid + "\",\"version\":\"" +
                                        Version + "\"}"});
    }
  } else if (name == "testex") {
    // The position is taken even from keep-alives left unanswered.
    const std::string answer = TestexAnswer(text);
    if (AnswerKeepalives.load()) outbox_.push_back({kKindText, answer});
  } else if (name == "getqueue") {
    outbox_.push_back({kKindText, QueueZag(text)});
  }
  OnDataMessage(name, text);
  received_.push_back({TickCount(clock_), number, std::move(text)});
  // A copy is queued for reporting only while a hook is set.
  if (OnReceived) to_report_.push_back(received_.back());
  // A simulator left running for days keeps only the newest records.
  const size_t keep = MaxRecorded.load();
  // The records grow to twice the limit before being cut back to the newest ones: with 100,
  // reaching 200 erases the oldest 100.
  if (keep > 0 && received_.size() >= 2 * keep) {
    received_.erase(received_.begin(), received_.end() - static_cast<std::ptrdiff_t>(keep));
  }
  while (completed_.size() > kCompletedKept) completed_.erase(completed_.begin());
}

// A new outbox entry starts only when no transfer is active. counter_ is incremented before use,
// so the first transfer after reg is 1.
void MsgServer::Drive(uint64_t now) {
  AnnounceDue(now);
  if (!window_.TransferActive() && !outbox_.empty()) {
    Outgoing next = std::move(outbox_.front());
    outbox_.pop_front();
    if (OnSending) to_announce_.push_back(next);
    window_kind_ = next.Kind;
    if (next.Kind == kKindFile) {
      window_.StartFile(++counter_, std::move(next.Bytes));
    } else {
      window_.StartMessage(std::move(next.Bytes), ++counter_);
    }
  }
  if (!window_.TransferActive()) return;
  // Files are filled from memory like messages; only the kind on the wire differs.
  window_.FillMessage();
  // Resend returns false once the link gives up on the transfer.
  const bool ok = window_.Resend(now, [&](const SendSlot& s) {
    EncodePrefix(window_.ChunkHeader(s, window_kind_), send_buffer_);
    std::copy(s.Data.begin(), s.Data.end(), send_buffer_.begin() + kPrefixSize);
    Send(std::span<const uint8_t>(send_buffer_.data(), kPrefixSize + s.Data.size()));
    ++chunks_sent_;
  });
  if (!ok) {
    window_.Reset();  // the link is gone; its next registration starts over
    return;
  }
  // Finishing the transfer lets the next Drive start the next outbox entry.
  if (window_.Complete()) {
    window_.FinishTransfer();
    ++transfers_done_;
  }
}

// Idle means nothing is queued and nothing is in flight.
bool MsgServer::Idle() {
  std::lock_guard lock(mutex_);
  return outbox_.empty() && !window_.TransferActive();
}

// Start does nothing while the thread runs. The thread waits up to 5 ms for readable data only
// after a Step that read nothing.
void MsgServer::Start() {
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      if (!Step()) socket_->WaitReadable(std::chrono::milliseconds(5));
    }
  });
}

// Wake ends a pending wait so the thread sees stop_ without delay; the destructor relies on this
// too.
void MsgServer::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  socket_->Wake();
  thread_.join();
}

// The copy is taken under the lock and holds only the records kept after trimming.
std::vector<MsgServer::Received> MsgServer::Messages() {
  std::lock_guard lock(mutex_);
  return received_;
}

// Counts the kept records whose "$c$" value equals name.
int MsgServer::CountOf(const std::string& name) {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(received_.begin(), received_.end(), [&](const Received& r) {
    return JsonGetValue(r.Text, "$c$") == name;
  }));
}

}  // namespace ab
