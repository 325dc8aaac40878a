#pragma once
// The link to the message server as its owner sees it: the socket, the receive and protocol
// threads, the queues to and from the owner and the diagnostic log around a LinkSession, which
// holds the protocol. One Iterate() hands the session what was received, lets it run its
// timers and sends what it produced, so tests step it with a manual clock and no threads.
// Start() runs it on a thread of its own that sleeps until the next datagram, queue push or
// timer.
//
// Threads: the protocol thread owns the session. The owner reads the status atomics without a
// lock and uses EventQueue, OutQueue and FileQueue from any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "link/datagram_socket.h"
#include "link/link_session.h"
#include "link/link_status.h"
#include "link/receive_thread.h"
#include "link/server_channel.h"
#include "util/clock.h"
#include "util/fifo.h"
#include "util/log.h"

namespace ab {

class client_udp : public LinkSettings, public LinkStatus, public LinkQueues {
 public:
  static constexpr int64_t kMaxAheadMessages = ab::kMaxAheadMessages;

  // socket: null makes the link not usable (it then never sends and never registers). clock
  // and lock must outlive the link. base_dir holds "temp" and "logs". start_log_thread false
  // lets tests run the log writer's passes themselves.
  client_udp(std::string client_type_id, uint16_t port, std::string_view address_list,
             std::unique_ptr<DatagramSocket> socket, const Clock& clock, Mutex& lock,
             std::filesystem::path base_dir, bool start_log_thread = true);
  ~client_udp();
  client_udp(const client_udp&) = delete;
  client_udp& operator=(const client_udp&) = delete;

  // Benchmark baseline only: the threads poll every 1 ms instead of waiting for work.
  bool PlainPolling = false;
  // Called by the protocol thread once per turn of its loop (at least once a second), before
  // Start: the service watchdog pings from here, so a hung link stops them.
  std::function<void()> OnLoop;

  ReceiveFifo ReceiveQueue;
  TLog Log;

  bool Usable() const { return socket_ != nullptr; }
  int64_t DataDatagrams() const { return figures_.DataDatagrams.load(); }
  uint64_t LastReceiveTime() const { return figures_.LastReceiveTime.load(); }
  int32_t AddressIndex() const { return channel_.AddressIndex(); }

  void SetEnabled(bool on);
  // Has the next keep-alive go out at the next iteration; any thread.
  void RequestKeepalive();

  // Starts the receive and protocol threads (nothing when not usable).
  void Start();
  // Ends the protocol thread; on the way out "closeclient" is sent, the receive thread and the
  // log writer are stopped and the socket is closed. Also for a link that was only stepped.
  // Idempotent.
  void Stop();

  // One protocol iteration; true when it found work (then the next should follow at once).
  bool Iterate();
  // One pass of the receive thread (tests step it instead of starting threads).
  bool ReceivePass() { return receiver_ ? receiver_->Pass() : false; }
  // Tick time at which the next iteration has something to do (at most a second ahead).
  uint64_t NextWake();

  // The protocol: only on the protocol thread, or while no thread runs (tests, the owner's
  // LinkSync).
  LinkSession& Session() { return session_; }

 private:
  void Run();
  void Exit();
  // Sends what the session produced and publishes what the receive thread needs of it.
  void Flush();

  const Clock& clock_;
  std::unique_ptr<DatagramSocket> socket_;
  ServerChannel channel_;
  ReceiveFigures figures_;
  LinkSession session_;
  std::unique_ptr<ReceiveThread> receiver_;
  Wakeup wakeup_;
  ReceivedDatagram received_;

  std::atomic<bool> stop_{false};
  bool exited_ = false;
  std::thread thread_;
};

}  // namespace ab
