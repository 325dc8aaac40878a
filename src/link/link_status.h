#pragma once
// What the link shares with its owner: the settings the owner fills in before enabling it, the
// status it shows (atomics, read without a lock from any thread), and the queues both sides use.

#include <atomic>
#include <cstdint>
#include <string>

#include "util/fifo.h"
#include "util/queue.h"

namespace ab {

class TableSync;

struct LinkSettings {
  std::string UserName;
  std::string Password;
  std::string Version = "0.0.0.0";
  TAQueue* Queues = nullptr;  // read and updated under the owner's lock
  TableSync* Sync = nullptr;
};

struct LinkStatus {
  std::atomic<bool> Enabled{false};
  std::atomic<bool> Registered{false};
  std::atomic<bool> AccessDenied{false};
  std::atomic<bool> TablesReady{false};
  std::atomic<int32_t> LoadPercent{100};
  std::atomic<int32_t> ActivityCounter{0};
  std::atomic<int64_t> InBytesPerSecond{0};
  std::atomic<int64_t> OutBytesPerSecond{0};
  std::atomic<int64_t> DuplicateChunks{0};
  // Ticks of the last keep-alive sent; any thread may store 0 to have the next one go out at
  // the next iteration.
  std::atomic<uint64_t> LastKeepaliveTime{0};
};

struct LinkQueues {
  static constexpr int32_t kCapacity = 1000;
  LinkQueues() {
    EventQueue.SetCapacity(kCapacity);
    OutQueue.SetCapacity(kCapacity);
    FileQueue.SetCapacity(kCapacity);
  }

  OchFIFOJSON EventQueue;
  OchFIFOJSON OutQueue;
  OchFIFOJSON FileQueue;
};

}  // namespace ab
