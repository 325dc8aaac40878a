#pragma once
// The link's protocol as a state machine: registration, keep-alive, loss detection, the
// outgoing transfer, reassembly and the dispatch of what the server sends. It owns no socket,
// thread or clock: every entry point takes the time, what it wants sent collects in Sends(),
// and NextWake() says when it next has something to do. client_udp drives it on the protocol
// thread; tests and fuzzers drive it directly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/datagram.h"
#include "link/link_status.h"
#include "link/reassembly.h"
#include "link/receive_thread.h"
#include "link/send_window.h"
#include "link/server_channel.h"
#include "link/session_port.h"
#include "link/table_sync.h"
#include "util/bytes.h"
#include "util/fifo.h"

namespace ab {

// A datagram the session wants sent, and the server address (index) it is for.
struct OutgoingDatagram {
  Bytes Data;
  int32_t Address = 0;
};

class LinkSession final : public SessionPort {
 public:
  static constexpr int32_t kRegisterIntervalMs = 4000;
  static constexpr int32_t kRefusedIntervalMs = 30000;
  static constexpr int32_t kKeepaliveSeconds = 1;
  static constexpr int32_t kTablesLoadTimeoutMs = 30000;
  // Record messages held until the tables are loaded, at most.
  static constexpr size_t kMaxHeldRecords = 10000;
  static constexpr size_t kMaxHeldRecordBytes = kDefaultQueueBytes;
  // A server message the owner's queue refused (it was acknowledged already).
  static constexpr int kCodeNotTaken = 6;

  struct Setup {
    std::string ClientTypeId;
    uint16_t Port = 0;
    std::string AddressList;
    bool Usable = true;  // false: never sends, never registers
    std::filesystem::path BaseDir;
    std::function<int64_t()> WallSeconds;  // may be empty (0)
  };

  // Everything referenced must outlive the session. figures: the receive side's times and
  // counts; log: the diagnostic log's queue.
  LinkSession(Setup setup, const LinkSettings& settings, LinkStatus& status, LinkQueues& queues,
              OchFIFOJSON& log, ReceiveFigures& figures, Mutex& lock, uint64_t now);
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  // A datagram the receive side decoded (and acknowledged, if data).
  void OnDatagram(const ReceivedDatagram& d, uint64_t now);
  // A whole server command, as if it had arrived in one datagram.
  void OnCommand(std::string_view text, uint64_t now);
  // Timers and the outgoing transfer; true when it found work (call again at once).
  bool Poll(uint64_t now);
  // Tick time at which Poll next has something to do (at most a second ahead, never before now).
  uint64_t NextWake(uint64_t now) const;
  // Datagrams to send, in order; the caller sends them, then clears them.
  std::span<const OutgoingDatagram> Sends() const { return {sends_.data(), send_count_}; }
  void ClearSends() { send_count_ = 0; }
  // True once per second turned in Poll: the caller then stores its out-bytes figure.
  bool TakeSecondTurn();
  // On the way out: "closeclient".
  void Close();

  int64_t ExpectedNumber() const { return expected_; }
  int32_t AddressIndex() const { return addresses_.AddressIndex(); }
  int32_t RegisterInterval() const { return register_interval_; }
  const SendWindow& Window() const { return window_; }
  bool Usable() const { return usable_; }
  size_t HeldRecords() const { return static_cast<size_t>(held_records_.Size()); }

  // SessionPort.
  void SendCommand(std::string_view text) override;
  void Reset(int code) override;
  void NoteFileData(uint64_t now) override { last_file_data_time_ = now; }
  bool AlreadyDone(int64_t number) const override;
  void Completed(int64_t number) override;
  int64_t NextMessageNumber() override { return ++message_counter_; }
  int64_t MessageCounter() const override { return message_counter_; }
  const std::string& Tid() const override { return tid_; }
  const ConnectionIdBytes& ConnectionId() const override { return connection_id_; }
  SendWindow& Window() override { return window_; }
  const ServerChannel& Channel() const override { return addresses_; }
  const std::filesystem::path& BaseDir() const override { return base_dir_; }
  bool Registered() const override { return status_.Registered.load(); }
  bool TablesReady() const override { return status_.TablesReady.load(); }
  void SetTablesReady() override { status_.TablesReady = true; }
  void SetLoadPercent(int32_t percent) override { status_.LoadPercent = percent; }
  void CountDuplicateChunk() override { ++status_.DuplicateChunks; }
  int64_t WallSeconds() const override { return wall_seconds_ ? wall_seconds_() : 0; }
  void LogLine(std::string line) override;
  void Notify(std::string_view notice) override;
  void PassOn(std::string_view message) override;
  OchFIFOJSON& OutQueue() override { return queues_.OutQueue; }
  OchFIFOJSON& FileQueue() override { return queues_.FileQueue; }
  TAQueue* Queues() const override { return settings_.Queues; }

 private:
  void Emit(std::span<const uint8_t> datagram);
  void ReportDisconnection(int code);
  void SetExpected(int64_t n) { expected_ = n; }
  void Registration(uint64_t now);
  void Keepalive(uint64_t now);
  void LossChecks(uint64_t now);
  bool Transfers(uint64_t now);
  void HandleData(const ReceivedDatagram& d, uint64_t now);
  void HandleText(const DatagramHeader& h, std::span<const uint8_t> data, uint64_t now);
  void HandleRecordChunk(const DatagramHeader& h, std::span<const uint8_t> data);
  // A record message taken: applied now if the tables are in, else held; false when refused.
  bool TakeRecord(std::span<const uint8_t> record);
  bool ApplyHeldRecords();
  void Dispatch(std::string_view text, uint64_t now);
  // A server message the link cannot keep: logged, and the link reset so that it comes again.
  void NotTaken(const char* what, size_t size);
  void Accept(const std::string& reply, uint64_t now);
  void Refuse(const std::string& reply);
  void Figures(uint64_t now);
  TableSync* Sync() const { return settings_.Sync; }

  std::string client_type_id_;
  bool usable_;
  std::filesystem::path base_dir_;
  std::function<int64_t()> wall_seconds_;
  const LinkSettings& settings_;
  LinkStatus& status_;
  LinkQueues& queues_;
  OchFIFOJSON& log_;
  ReceiveFigures& figures_;
  Mutex& lock_;
  ServerChannel addresses_;  // no socket: only the rotation and the texts

  int64_t message_counter_ = 0;
  std::string tid_;
  ConnectionIdBytes connection_id_{};
  int32_t register_interval_ = kRegisterIntervalMs;
  uint64_t now_ = 0;  // of the entry point under way
  uint64_t last_command_time_ = 0;
  uint64_t last_file_data_time_ = 0;
  int64_t expected_ = 0;
  SendWindow window_;
  Reassembly text_reassembly_;
  Reassembly record_reassembly_;
  // Messages completed above expected_ while a lower one is still being reassembled.
  static constexpr size_t kMaxDoneAbove = 4096;
  std::set<int64_t> done_above_;
  FifoRing<Bytes> held_records_;  // bounded in count and bytes
  bool first_attempt_done_ = false;
  uint64_t last_tick_ = 0;
  bool second_turned_ = false;
  int64_t in_bytes_sum_ = 0;
  int64_t records_taken_ = 0;
  int64_t last_activity_count_ = 0;
  std::vector<OutgoingDatagram> sends_;
  size_t send_count_ = 0;
  Bytes send_buffer_;
  std::string command_;
};

}  // namespace ab
