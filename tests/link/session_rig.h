#pragma once
// A link session with everything it refers to, stepped by hand: no socket, no thread, no clock.
// Received datagrams are built as the receive thread hands them over.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "link/link_session.h"
#include "link_test_util.h"

namespace ab::test {

inline ReceivedDatagram Received(uint8_t kind, int64_t number, int32_t chunk, int32_t count,
                                 int32_t offset, int32_t total, std::string_view data) {
  ReceivedDatagram r;
  r.What = ReceivedDatagram::Type::kData;
  r.Header.Kind = kind;
  r.Header.MessageNumber = number;
  r.Header.ChunkNumber = chunk;
  r.Header.ChunkCount = count;
  r.Header.ChunkOffset = offset;
  r.Header.TotalSize = total;
  r.Payload.assign(2, 0);
  r.Payload.insert(r.Payload.end(), data.begin(), data.end());
  r.Header.PayloadLength = static_cast<int32_t>(r.Payload.size());
  r.WireSize = 1 + kPrefixSize + r.Header.PayloadLength;
  return r;
}

inline ReceivedDatagram ReceivedText(int64_t number, std::string_view text) {
  return Received(kKindText, number, 1, 1, 0, static_cast<int32_t>(text.size() + 2), text);
}

inline ReceivedDatagram ReceivedAck(int64_t number, int32_t chunk) {
  ReceivedDatagram r;
  r.What = ReceivedDatagram::Type::kAck;
  r.Header.Kind = kKindAck;
  r.Header.MessageNumber = number;
  r.Header.ChunkNumber = chunk;
  r.WireSize = ReceivedDatagram::kAckWireSize;
  return r;
}

// The owner's queues and the log queue, which a fuzzer makes once and empties between inputs.
struct SessionQueues {
  SessionQueues() { log.SetCapacity(5000); }
  void Clear() {
    std::string s;
    for (OchFIFOJSON* q : {&queues.EventQueue, &queues.OutQueue, &queues.FileQueue, &log}) {
      while (q->Pop(s)) {
      }
    }
  }
  LinkQueues queues;
  OchFIFOJSON log;
};

struct SessionRig {
  static constexpr char kClientId[] = "5f1e0c2a-6b7d-4e8f-9a0b-1c2d3e4f5a6b";
  static constexpr char kTid[] = "0123abcd-4567-89ef-0123-456789abcdef";

  explicit SessionRig(std::filesystem::path base_dir, std::string addresses = "10.0.0.1")
      : SessionRig(std::move(base_dir), nullptr, std::move(addresses)) {}
  // With queues that outlive the rig (emptied first).
  SessionRig(std::filesystem::path base_dir, SessionQueues* shared,
             std::string addresses = "10.0.0.1")
      : owned_(shared ? nullptr : std::make_unique<SessionQueues>()),
        queues(shared ? shared->queues : owned_->queues),
        log(shared ? shared->log : owned_->log),
        session({kClientId, 5000, std::move(addresses), true, std::move(base_dir), {}}, settings,
                status, queues, log, figures, lock, 0) {
    if (shared) shared->Clear();
    status.Enabled = true;
  }

  // Texts of kind 0 the session wants sent (decoded); the sends are cleared.
  std::vector<std::string> SentTexts() {
    std::vector<std::string> out;
    for (const auto& d : session.Sends()) {
      const auto dec = Decode(d.Data);
      if (dec.Header.Kind == kKindText && dec.Header.ChunkCount == 1) out.push_back(dec.Data);
    }
    session.ClearSends();
    return out;
  }
  // Sends the registration and takes the acceptance as message 1.
  void Register(uint64_t now) {
    session.Poll(now);
    session.OnDatagram(ReceivedText(1, std::string("{\"$c$\":\"regok\",\"tid\":\"") + kTid + "\"}"),
                       now);
    session.Poll(now);
    session.ClearSends();
  }
  bool Logged(const std::string& line) {
    bool found = false;
    std::string l;
    while (log.Pop(l)) found = found || l == line;
    return found;
  }

  std::unique_ptr<SessionQueues> owned_;
  LinkSettings settings;
  LinkStatus status;
  LinkQueues& queues;
  OchFIFOJSON& log;
  ReceiveFigures figures;
  Mutex lock;
  LinkSession session;
};

}  // namespace ab::test
