/*
 * Drives the link for its owner. The constructor wires the socket, channel, session, log and
 * queues, and builds the receive thread only when there is a socket. The protocol loop calls
 * Iterate, which feeds one received datagram to the session, lets it poll its timers and sends its
 * output through Flush. Between idle turns the loop waits on wakeup_, which the queues and setters
 * notify, until the session's next due tick. Stop ends the loop. Exit runs once: it closes the
 * session, sends what remains and stops the receive and log threads.
 */
#include "link/client_udp.h"

#include <system_error>

#include "util/file_names.h"
#include "util/json.h"

namespace ab {

namespace {
// Timers compare "more than N ms", so a wait ends just after the due time.
constexpr uint64_t kWakeSlack = kTicksPerMs;
}  // namespace

client_udp::client_udp(std::string client_type_id, uint16_t port, std::string_view address_list,
                       std::unique_ptr<DatagramSocket> socket, const Clock& clock, Mutex& lock,
                       std::filesystem::path base_dir, bool start_log_thread)
    : Log(base_dir, clock, start_log_thread),
      clock_(clock),
      socket_(std::move(socket)),
      channel_(socket_.get(), port, address_list),
      session_(LinkSession::Setup{std::move(client_type_id), port, std::string(address_list),
                                  socket_ != nullptr, base_dir,
                                  [&clock] {
                                    // Gives the session the wall clock in whole seconds since the
                                    // epoch; the lambda captures clock by reference, so the clock
                                    // must outlive the session.
                                    return static_cast<int64_t>(
                                        std::chrono::duration_cast<std::chrono::seconds>(
                                            clock.WallNow().time_since_epoch())
                                            .count());
                                  }},
               *this, *this, *this, Log.Queue, figures_, lock, TickCount(clock)) {
  // The error code is dropped, so construction goes on even when the temp directory cannot be
  // made.
  std::error_code ec;
  std::filesystem::create_directories(TempDir(base_dir), ec);
  ReceiveQueue.SetCapacity(LinkQueues::kCapacity);
  // All three queues the loop serves share wakeup_, so a push from any thread cuts the wait in Run
  // short.
  ReceiveQueue.SetWakeup(&wakeup_);
  OutQueue.SetWakeup(&wakeup_);
  FileQueue.SetWakeup(&wakeup_);
  Log.Prefix = "udpc";
  // The operator hears once that the diagnostic log cannot be written; the link goes on.
  Log.OnWriteFailure = [this](const std::string& file, const std::string& reason) {
    EventQueue.Push("{\"$c$\":\"logfail\",\"name\":\"" + JsonEscape(file) + "\",\"error\":\"" +
                    JsonEscape(reason) + "\"}");
  };
  Log.Enabled = true;
  // Without a socket receiver_ stays null; Start and Exit check Usable() and Flush checks
  // receiver_ before using it.
  if (socket_) {
    receiver_ = std::make_unique<ReceiveThread>(channel_, clock_, ReceiveQueue, figures_);
  }
}

client_udp::~client_udp() { Stop(); }

void client_udp::SetEnabled(bool on) {
  Enabled = on;
  wakeup_.Notify();
}

void client_udp::RequestKeepalive() {
  // Zero makes the keep-alive overdue, since Keepalive sends once more than the period has passed
  // since LastKeepaliveTime (and only while tables are ready).
  LastKeepaliveTime = 0;
  wakeup_.Notify();
}

void client_udp::Start() {
  // Guards against a second Start and against a link without socket, whose receiver_ is null.
  if (!Usable() || thread_.joinable()) return;
  receiver_->Polling = PlainPolling;
  receiver_->Start();
  thread_ = std::thread([this] { Run(); });
}

void client_udp::Run() {
  while (!stop_.load()) {
    if (OnLoop) OnLoop();
    // A turn that found work is followed at once, since more may be waiting.
    if (Iterate()) continue;
    if (PlainPolling) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const uint64_t due = NextWake();
    const uint64_t now = TickCount(clock_);
    // Example: a due time 5 ms ahead waits 5 ms plus kWakeSlack, unless a notify ends the wait
    // early. When due is not later than now, the loop turns again without waiting.
    if (due > now) wakeup_.WaitFor(std::chrono::nanoseconds(due - now + kWakeSlack));
  }
}

void client_udp::Stop() {
  if (thread_.joinable()) {
    // stop_ is set before the notify, so the woken loop sees it and leaves.
    stop_ = true;
    wakeup_.Notify();
    thread_.join();
  }
  Exit();
}

void client_udp::Exit() {
  // Both Stop and the destructor reach Exit; exited_ makes the second call do nothing.
  if (exited_) return;
  exited_ = true;
  if (Usable()) {
    // Close queues "closeclient", and Flush sends it before the receive thread stops.
    session_.Close();
    Flush();
    receiver_->Stop();
  }
  Log.Stop();
}

bool client_udp::Iterate() {
  const uint64_t now = TickCount(clock_);
  bool work = false;
  if (ReceiveQueue.Pop(received_)) {
    session_.OnDatagram(received_, now);
    work = true;
  }
  work |= session_.Poll(now);
  // Flush runs every turn, even without work, so timer sends go out and the receive thread's
  // expected number stays current.
  Flush();
  return work;
}

void client_udp::Flush() {
  for (const OutgoingDatagram& d : session_.Sends()) {
    channel_.SetAddressIndex(d.Address);
    channel_.Send(d.Data);
  }
  session_.ClearSends();
  // Acknowledgements go where the session now talks to, and stop at what it has taken.
  channel_.SetAddressIndex(session_.AddressIndex());
  if (receiver_) receiver_->ExpectedNumber = session_.ExpectedNumber();
  // When the session reports that a second has turned, the channel's byte count is taken as the
  // outgoing rate.
  if (session_.TakeSecondTurn()) OutBytesPerSecond = channel_.TakeOutBytes();
}

uint64_t client_udp::NextWake() {
  const uint64_t now = TickCount(clock_);
  // A waiting datagram makes the next turn due at once.
  if (ReceiveQueue.NotEmpty()) return now;
  return session_.NextWake(now);
}

}  // namespace ab
