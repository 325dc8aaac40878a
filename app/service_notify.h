#pragma once
// Tells systemd how the service is doing (sd_notify): READY=1 once up, STATUS= with the state
// line of the status window, WATCHDOG=1 from the link's protocol thread, STOPPING=1 on the way
// out. Without NOTIFY_SOCKET in the environment (not started by systemd) every call does
// nothing. Thread-safe.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace ab::app {

class ServiceNotifier {
 public:
  // Reads NOTIFY_SOCKET and the watchdog interval (WATCHDOG_USEC) once.
  ServiceNotifier();

  bool Active() const { return active_; }
  void Ready();
  void Stopping();
  // Sent only when the text differs from the last one sent.
  void Status(const std::string& utf8);
  // Call as often as convenient; sends WATCHDOG=1 at most every half watchdog interval.
  void Watchdog();

 private:
  void Send(const std::string& text);
  bool active_ = false;
  int64_t watchdog_half_ns_ = 0;  // 0: no watchdog asked for
  std::atomic<int64_t> last_watchdog_ns_{0};  // steady-clock time of the last ping; 0: none
  std::string last_status_;  // only the timer thread calls Status
};

}  // namespace ab::app
