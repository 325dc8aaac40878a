/*
 * Runs the client side of the protocol with no threads of its own. OnDatagram takes
 * acknowledgements and data, Poll drives registration, keep-alives, loss checks, transfers and the
 * per-second figures, and every datagram to send is appended to sends_ for the owner. Text, file
 * and record chunks are reassembled, and finished messages go through Completed, which moves
 * ExpectedNumber without skipping a message still being reassembled. A "regok" reply sets the
 * connection id from tid, marks the link registered and queues each queue's request. Reset drops
 * queued output and moves to the next address. NextWake gives the earliest tick at which Poll has
 * work.
 */
#include "link/link_session.h"

#include <algorithm>

#include "link/link_texts.h"
#include "util/func.h"
#include "util/json.h"
#include "util/metrics.h"

namespace ab {

namespace {
// Converts milliseconds to clock ticks.
constexpr uint64_t Ms(int64_t ms) { return static_cast<uint64_t>(ms) * kTicksPerMs; }

void DropAll(OchFIFOJSON& q) {
  while (q.NotEmpty()) q.Drop();
}
}  // namespace

LinkSession::LinkSession(Setup setup, const LinkSettings& settings, LinkStatus& status,
                         LinkQueues& queues, OchFIFOJSON& log, ReceiveFigures& figures, Mutex& lock,
                         uint64_t now)
    // The server knows client kinds by the bare GUID; an owner may still write it braced.
    : client_type_id_(BareGuid(setup.ClientTypeId)),
      usable_(setup.Usable),
      base_dir_(std::move(setup.BaseDir)),
      wall_seconds_(std::move(setup.WallSeconds)),
      settings_(settings),
      status_(status),
      queues_(queues),
      log_(log),
      figures_(figures),
      lock_(lock),
      addresses_(nullptr, setup.Port, setup.AddressList),
      window_(kTicksPerMs),
      send_buffer_(kMaxSentDatagram) {
  held_records_.Resize(static_cast<int32_t>(kMaxHeldRecords));
  held_records_.SetMaxBytes(kMaxHeldRecordBytes);
  last_tick_ = now;
  now_ = now;
  window_.LastAdaptTime = now;
}

void LinkSession::Emit(std::span<const uint8_t> datagram) {
  // A link without socket produces nothing to send.
  if (!usable_) return;
  // Entries are reused between turns: send_count_ marks those in use, and a new one is added only
  // when all existing ones are taken.
  if (send_count_ == sends_.size()) sends_.emplace_back();
  OutgoingDatagram& o = sends_[send_count_++];
  o.Data.assign(datagram.begin(), datagram.end());
  o.Address = addresses_.AddressIndex();
}

bool LinkSession::TakeSecondTurn() {
  // Returns the flag Figures sets once a second and clears it, so each turn is reported once.
  const bool turned = second_turned_;
  second_turned_ = false;
  return turned;
}

void LinkSession::Close() {
  if (usable_) SendCommand("{\"$c$\":\"closeclient\"}");
}

void LinkSession::LogLine(std::string line) { log_.Push(line); }

void LinkSession::Notify(std::string_view notice) { queues_.EventQueue.Push(notice); }

void LinkSession::PassOn(std::string_view message) {
  // An empty text carries nothing; only a full queue refuses what matters.
  if (message.empty() || queues_.EventQueue.Push(message)) return;
  NotTaken("message for the owner", message.size());
}

// The message was acknowledged when it arrived, so the server will not repeat it: only a new
// connection (its queue positions asked again, its tables loaded anew) brings it back.
void LinkSession::NotTaken(const char* what, size_t size) {
  LogLine(std::string(what) + " of " + std::to_string(size) + " bytes not taken: queue full");
  Reset(kCodeNotTaken);
}

// A number is done when AgeOf does not place it as new against expected_, or when it already
// finished out of order and sits in done_above_.
bool LinkSession::AlreadyDone(int64_t number) const {
  // Too far ahead counts as done: it must neither be taken nor move ExpectedNumber.
  return AgeOf(number, expected_) != MessageAge::kNew || done_above_.count(number) != 0;
}

// A message that completes while a longer one with a lower number is still being reassembled
// must not lift ExpectedNumber past that one: its remaining chunks would be acknowledged and
// dropped, and the message lost. Such numbers are remembered instead, to drop their repeats.
void LinkSession::Completed(int64_t number) {
  // Example: expected_ 10, text reassembly of 11 active, 14 completes: done_above_ {14}, next 15,
  // floor 11 lies in [10, 15), so expected becomes 11 and 14 is kept. When 11 later completes, its
  // reassembly is already cleared: done_above_ {11, 14}, next 15, and both are erased.
  int64_t floor = INT64_MAX;
  if (text_reassembly_.Active()) floor = std::min(floor, text_reassembly_.MessageNumber());
  if (record_reassembly_.Active()) floor = std::min(floor, record_reassembly_.MessageNumber());
  if (Sync() != nullptr && Sync()->FileInProgress() > 0)
    floor = std::min(floor, Sync()->FileInProgress());
  // An old number, or one too far ahead, changes nothing.
  if (AgeOf(number, expected_) != MessageAge::kNew) return;
  done_above_.insert(number);
  int64_t next = *done_above_.rbegin() + 1;
  // A reassembly already below ExpectedNumber is stale and holds nothing back.
  if (floor >= expected_ && floor < next && done_above_.size() <= kMaxDoneAbove) {
    next = floor;
  }
  SetExpected(next);
  done_above_.erase(done_above_.begin(), done_above_.lower_bound(next));
}

void LinkSession::SendCommand(std::string_view text) {
  Bytes payload;
  TextToScrambled(text, payload, kKeyTableLink);
  // A payload shorter than two bytes is replaced by two zero bytes.
  if (payload.size() < 2) payload.assign(2, 0);
  // Each command takes the next message number; Registration sets the counter to 0, so the
  // registration goes out as number 1.
  ++message_counter_;
  DatagramHeader h;
  h.Kind = kKindText;
  h.PayloadLength = static_cast<int32_t>(payload.size());
  h.ChunkOffset = 0;
  h.TotalSize = h.PayloadLength;
  h.MessageNumber = message_counter_;
  h.ChunkCount = 1;
  h.ChunkNumber = 1;
  h.ConnectionId = connection_id_;
  Emit(BuildDatagram(h, payload));
  // now_ is the time of the latest Poll or datagram; Registration spaces its attempts from this
  // stamp.
  last_command_time_ = now_;
}

void LinkSession::Reset(int code) {
  // Clearing Registered makes the next Poll register again, and last_command_time_ 0 counts the
  // wait from tick 0.
  status_.Registered = false;
  status_.TablesReady = false;
  last_command_time_ = 0;
  if (Sync() != nullptr) Sync()->OnReset();
  window_.Reset();
  DropAll(queues_.OutQueue);
  DropAll(queues_.FileQueue);
  // Every reset moves to the next server address; only a code above 0 is reported.
  addresses_.NextAddress();
  if (code > 0) ReportDisconnection(code);
}

void LinkSession::ReportDisconnection(int code) {
  // The operator's status line carries no code; the diagnostic log keeps it for support.
  LogLine("disconnected, code " + std::to_string(code));
  GlobalMetrics().CountDisconnection(code);
  Notify(BuildDisconnectedNotice(code));
}

bool LinkSession::Poll(uint64_t now) {
  now_ = now;
  bool work = false;
  // Registration and transfers run only for an enabled link with a socket. Held records, the
  // sync's periodic step and the figures run on every poll.
  if (usable_ && status_.Enabled.load()) {
    if (!status_.Registered.load()) {
      Registration(now);
    } else {
      Keepalive(now);
      LossChecks(now);
    }
    // Read again because LossChecks may have just reset the link.
    if (status_.Registered.load()) work |= Transfers(now);
  }
  work |= ApplyHeldRecords();
  if (Sync() != nullptr) Sync()->Periodic(now);
  Figures(now);
  return work;
}

void LinkSession::Registration(uint64_t now) {
  // Example: with a register_interval_ of 3000 ms, a command sent 2500 ms ago makes this return,
  // while one sent 3001 ms ago sends.
  if (TicksToMs(last_command_time_, now) <= register_interval_) return;
  // Every attempt after the first goes to the next address.
  if (first_attempt_done_) addresses_.NextAddress();
  first_attempt_done_ = true;
  // Connection id and counter start from zero, so the registration is message 1 of a fresh
  // connection.
  connection_id_ = {};
  message_counter_ = 0;
  RegistrationFields f;
  f.ClientTypeId = client_type_id_;
  f.UserName = settings_.UserName;
  f.Password = settings_.Password;
  f.KeepaliveSeconds = kKeepaliveSeconds;
  f.Version = settings_.Version;
  SendCommand(BuildRegistrationText(f));
  GlobalMetrics().RegistrationsSent.Add();
  SetExpected(0);
  // Numbering restarts with the connection: nothing of the old one may complete or be skipped.
  done_above_.clear();
  text_reassembly_.Clear();
  record_reassembly_.Clear();
}

void LinkSession::Keepalive(uint64_t now) {
  if (!status_.TablesReady.load()) return;
  // kKeepaliveSeconds is in seconds and is compared in milliseconds, hence the factor 1000.
  if (TicksToMs(status_.LastKeepaliveTime.load(), now) <= kKeepaliveSeconds * 1000.0) return;
  status_.LastKeepaliveTime = now;
  std::string text;
  {
    // settings_.Queues is shared with the owner, so the text is built under lock_ and sent outside
    // it.
    MutexLock guard(lock_);
    text = BuildKeepaliveText(settings_.Queues);
  }
  SendCommand(text);
  LogLine(text + " 0 0");
}

void LinkSession::LossChecks(uint64_t now) {
  if (status_.TablesReady.load()) {
    // Nothing received for ten keep-alive periods (kKeepaliveSeconds * 10000 ms) resets with code
    // 1.
    if (TicksToMs(figures_.LastReceiveTime.load(), now) > kKeepaliveSeconds * 10000.0) Reset(1);
  } else if (TicksToMs(last_file_data_time_, now) > kTablesLoadTimeoutMs) {
    Reset(0);
    last_file_data_time_ = now;
    ReportDisconnection(7);
  }
}

bool LinkSession::Transfers(uint64_t now) {
  bool started = false;
  // A file waiting in FileQueue goes before any message.
  if (!window_.TransferActive() && Sync() != nullptr) started = Sync()->StartFileTransfer(now);
  // The head of OutQueue starts a message only when no file transfer started above; it takes the
  // next counter value.
  if (!window_.TransferActive() && queues_.OutQueue.Peek(command_)) {
    std::string line;
    line.reserve(5 + command_.size());
    line.append(">>>> ").append(command_);
    LogLine(std::move(line));
    ++message_counter_;
    // The head stays queued until acknowledged; the window keeps its own copy, so this one
    // can move (large messages are copied as rarely as possible).
    window_.StartMessage(std::move(command_), message_counter_);
    command_.clear();
    started = true;
  }
  if (!window_.TransferActive()) return started;
  if (!window_.TransferIsFile()) {
    window_.FillMessage();
  } else if (Sync() != nullptr) {
    Sync()->FillFile(now);
  }
  // Resend calls the lambda for each slot due to go out. The header is encoded into send_buffer_
  // with the slot data after the prefix, and a slot sent more than once counts as a resend.
  const bool ok = window_.Resend(now, [&](const SendSlot& s) {
    DatagramHeader h = window_.ChunkHeader(s, window_.TransferIsFile() ? kKindFile : kKindText);
    h.ConnectionId = connection_id_;
    const size_t n = kPrefixSize + s.Data.size();
    if (s.Sends > 1) GlobalMetrics().Resends.Add();
    EncodePrefix(h, send_buffer_);
    std::copy(s.Data.begin(), s.Data.end(), send_buffer_.begin() + kPrefixSize);
    Emit(std::span<const uint8_t>(send_buffer_.data(), n));
  });
  // A false result from Resend resets the link with code 2.
  if (!ok) {
    window_.Reset();
    Reset(2);
    return true;
  }
  window_.Adapt(now);
  const bool file = window_.TransferIsFile();
  // A file window that is complete while the sender is still offering, before acceptance, is not a
  // finished transfer.
  if (window_.Complete() && !(file && Sync() != nullptr && Sync()->FileOffering())) {
    window_.FinishTransfer();
    if (file) {
      window_.AdaptAfterFile(now);
      if (Sync() != nullptr) Sync()->OnFileSent(now);
    } else {
      // A message leaves OutQueue only here, after every chunk was acknowledged.
      queues_.OutQueue.Drop();
    }
    return true;
  }
  // Work remains while chunks wait to be placed.
  return started || window_.ChunksToPlace();
}

void LinkSession::OnDatagram(const ReceivedDatagram& d, uint64_t now) {
  now_ = now;
  // Every datagram, ignored ones too, adds to the incoming byte rate and to the activity count.
  in_bytes_sum_ += d.WireSize;
  ++records_taken_;
  switch (d.What) {
    case ReceivedDatagram::Type::kAck:
      window_.OnAck(d.Header.MessageNumber, d.Header.ChunkNumber, now);
      // An acknowledgement counts as traffic for the loss check, like data.
      figures_.LastReceiveTime = now;
      break;
    case ReceivedDatagram::Type::kData:
      HandleData(d, now);
      break;
    case ReceivedDatagram::Type::kIgnored:
      break;
  }
}

void LinkSession::OnCommand(std::string_view text, uint64_t now) {
  now_ = now;
  Dispatch(text, now);
}

void LinkSession::HandleData(const ReceivedDatagram& d, uint64_t now) {
  figures_.LastReceiveTime = now;
  const DatagramHeader& header = d.Header;
  const std::span<const uint8_t> data = d.Data();
  switch (header.Kind) {
    case kKindText:
      HandleText(header, data, now);
      break;
    case kKindFile:
      if (Sync() != nullptr) Sync()->HandleFileChunk(header, data, now);
      break;
    case kKindRecord:
    case kKindRecord2:
      HandleRecordChunk(header, data);
      break;
    default:
      break;
  }
}

void LinkSession::HandleText(const DatagramHeader& h, std::span<const uint8_t> data, uint64_t now) {
  // A single chunk queued twice (its acknowledgement was lost) must not run twice.
  if (AlreadyDone(h.MessageNumber)) return;
  if (h.ChunkCount == 1) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    Completed(h.MessageNumber);
    // A single-chunk text containing "newlk", or an empty one, is marked done but not dispatched.
    if (!text.empty() && text.find("newlk") == std::string_view::npos) Dispatch(text, now);
    return;
  }
  // A chunk count below 1 is dropped without marking the message done.
  if (h.ChunkCount < 1) return;
  switch (text_reassembly_.Add(h, data)) {
    case Reassembly::Result::kRejected:
      LogLine("bad text chunk " + std::to_string(h.ChunkNumber) + "/" +
              std::to_string(h.ChunkCount) + " offset " + std::to_string(h.ChunkOffset) + " size " +
              std::to_string(h.TotalSize));
      return;
    case Reassembly::Result::kPartial:
      return;
    case Reassembly::Result::kComplete:
      break;
  }
  const auto whole = text_reassembly_.Data();
  const std::string text(reinterpret_cast<const char*>(whole.data()), whole.size());
  text_reassembly_.Clear();
  Completed(h.MessageNumber);
  // A reassembled text containing "testex" goes through Dispatch; any other text without "newlk"
  // goes to the owner unparsed.
  if (text.find("testex") != std::string::npos) {
    if (!text.empty()) Dispatch(text, now);
  } else if (text.find("newlk") == std::string::npos) {
    PassOn(text);
  }
}

void LinkSession::HandleRecordChunk(const DatagramHeader& h, std::span<const uint8_t> data) {
  if (AlreadyDone(h.MessageNumber)) return;
  if (h.ChunkCount == 1) {
    // A record that was not taken, because the held queue was full and the link was reset, is not
    // marked done.
    if (TakeRecord(data)) Completed(h.MessageNumber);
    return;
  }
  const int32_t buffer_size = record_reassembly_.BufferSize();
  const int64_t started_by = record_reassembly_.MessageNumber();
  const auto result = record_reassembly_.Add(h, data);
  // A rejected record chunk drops the whole reassembly and resets with code 5, while a rejected
  // text chunk is only logged.
  if (result == Reassembly::Result::kRejected) {
    LogLine("-------> " + std::to_string(buffer_size) + " " + std::to_string(h.PayloadLength) +
            " " + std::to_string(h.ChunkOffset) + " " + std::to_string(h.TotalSize) + " " +
            std::to_string(data.size()) + " " + std::to_string(h.ChunkCount) + " " +
            std::to_string(h.MessageNumber) + " " +
            std::to_string(static_cast<uint32_t>(started_by)));
    record_reassembly_.Clear();
    Reset(5);
    return;
  }
  if (result == Reassembly::Result::kComplete) {
    const bool taken = TakeRecord(record_reassembly_.Data());
    record_reassembly_.Clear();
    if (taken) Completed(h.MessageNumber);
  }
}

// Record messages wait until every table is loaded, in the order they came.
bool LinkSession::TakeRecord(std::span<const uint8_t> record) {
  if (record.empty()) return true;  // an empty record carries nothing
  // Records go straight to the sync only when none are held and tables are ready, so arrival order
  // is kept.
  if (held_records_.Empty() && status_.TablesReady.load()) {
    if (Sync() != nullptr) Sync()->HandleRecord(Bytes(record.begin(), record.end()));
    return true;
  }
  if (!held_records_.Push(Bytes(record.begin(), record.end()))) {
    NotTaken("record message", record.size());
    return false;
  }
  return true;
}

bool LinkSession::ApplyHeldRecords() {
  bool work = false;
  while (!held_records_.Empty() && status_.TablesReady.load()) {
    // Moved out before PopFront, so the record is not copied.
    Bytes record = std::move(held_records_.Front());
    held_records_.PopFront();
    if (Sync() != nullptr) Sync()->HandleRecord(record);
    work = true;
  }
  return work;
}

void LinkSession::Dispatch(std::string_view text, uint64_t now) {
  const std::string command(text);
  const std::string name = JsonGetValue(command, "$c$");
  // The sync sees every command first; what it handles goes no further.
  if (Sync() != nullptr && Sync()->HandleCommand(name, command)) return;
  if (name == "regok") {
    Accept(command, now);
  } else if (name == "accessdenied") {
    Refuse(command);
  } else if (name != "testex") {
    PassOn(command);
  }
}

void LinkSession::Accept(const std::string& reply, uint64_t now) {
  {
    // Each queue's flags are cleared under lock_, so its request is sent again on this connection.
    MutexLock guard(lock_);
    if (Sync() != nullptr) Sync()->OnAcceptance();
    if (settings_.Queues != nullptr) {
      for (auto& q : *settings_.Queues) {
        if (!q) continue;
        q->InfoReceived = false;
        q->RequestSent = false;
      }
    }
  }
  status_.AccessDenied = false;
  tid_ = JsonGetValue(reply, "tid");
  DropAll(queues_.OutQueue);
  DropAll(queues_.FileQueue);
  // Numbering restarted with the registration: a transfer still under way would complete
  // against an entry it never carried.
  window_.Reset();
  connection_id_ = TidToConnectionId(tid_);
  status_.TablesReady = true;
  status_.Registered = true;
  last_file_data_time_ = now;
  register_interval_ = kRegisterIntervalMs;
  GlobalMetrics().RegistrationsAccepted.Add();
  Notify(BuildConnectedNotice(reply));
  // When the sync starts a table load, TablesReady goes back to false, so records are held and
  // keep-alives wait.
  if (Sync() != nullptr && Sync()->StartTableLoad()) status_.TablesReady = false;
  {
    MutexLock guard(lock_);
    if (settings_.Queues != nullptr) {
      for (auto& q : *settings_.Queues) {
        if (!q) continue;
        const std::string request = q->GetQueueRequest();
        if (!request.empty()) queues_.OutQueue.Push(request);
      }
    }
  }
  // Time since the registration was sent, in ms and never negative; three times it seeds the
  // window, so 40 ms gives 120.
  const auto since = static_cast<uint32_t>(std::max(0.0, TicksToMs(last_command_time_, now)));
  window_.OnRegistered(3 * since);
}

void LinkSession::Refuse(const std::string& reply) {
  status_.AccessDenied = true;
  status_.Registered = false;
  // A refusal spaces the next attempt by kRefusedIntervalMs, and Accept restores
  // kRegisterIntervalMs.
  register_interval_ = kRefusedIntervalMs;
  GlobalMetrics().RegistrationsRefused.Add();
  // AccessDenied tells the owner as well; a reset here would cut the wait before the next try.
  Notify(reply);
}

void LinkSession::Figures(uint64_t now) {
  GlobalMetrics().RtoMs.Set(window_.Rto);
  GlobalMetrics().WindowSize.Set(window_.WindowSize());
  // Rates and the activity counter change at most once a second.
  if (TicksToMs(last_tick_, now) <= 1000.0) return;
  last_tick_ = now;
  second_turned_ = true;
  status_.InBytesPerSecond = in_bytes_sum_;
  in_bytes_sum_ = 0;
  const int64_t count = records_taken_ + figures_.KeepalivesReceived.load();
  if (count != last_activity_count_) {
    last_activity_count_ = count;
    // The counter runs 0 to 15 and wraps; it moves only when datagrams or keep-alives arrived
    // since the last turn.
    int32_t a = status_.ActivityCounter.load() + 1;
    if (a > 15) a = 0;
    status_.ActivityCounter = a;
  }
}

uint64_t LinkSession::NextWake(uint64_t now) const {
  // Held records with tables ready make the next poll due now.
  if (status_.TablesReady.load() && !held_records_.Empty()) return now;
  // The per-second figures keep the wake at most a second after the last turn.
  uint64_t due = last_tick_ + Ms(1000);
  auto at = [&](uint64_t t) { due = std::min(due, t); };
  if (usable_ && status_.Enabled.load()) {
    if (!status_.Registered.load()) {
      at(last_command_time_ + Ms(register_interval_));
    } else {
      if (status_.TablesReady.load()) {
        at(status_.LastKeepaliveTime.load() + Ms(kKeepaliveSeconds * 1000));
        at(figures_.LastReceiveTime.load() + Ms(kKeepaliveSeconds * 10000));
      } else {
        at(last_file_data_time_ + Ms(kTablesLoadTimeoutMs));
      }
      if (window_.TransferActive()) {
        // A chunk waiting while a slot is free is due now.
        if (window_.ChunksToPlace() && window_.FreeSlot() >= 0) return now;
        const uint64_t d = window_.NextDeadline();
        if (d != 0) at(d);
        if (window_.ChunksToPlace() && !window_.TransferIsFile()) {
          // A message with chunks left also wakes one second after the window's LastAdaptTime.
          at(window_.LastAdaptTime + Ms(1000));
        }
      } else if (queues_.OutQueue.NotEmpty() || queues_.FileQueue.NotEmpty()) {
        return now;
      }
    }
  }
  if (Sync() != nullptr && Sync()->NextDue() != 0) at(Sync()->NextDue());
  // Never earlier than now, so the owner's wait is never negative.
  return std::max(due, now);
}

}  // namespace ab
