/*
 * Reports the service's state to systemd through one path, Send, which does nothing unless the
 * constructor found NOTIFY_SOCKET set. Status drops repeats of the last text. Watchdog sends a
 * ping at most once per half interval, and a compare-exchange lets several threads call it without
 * sending two.
 */
#include "service_notify.h"

#include <cstdlib>

#if defined(AB_WITH_SYSTEMD)
#include <systemd/sd-daemon.h>
#endif

namespace ab::app {
namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ServiceNotifier::ServiceNotifier() {
#if defined(AB_WITH_SYSTEMD)
  const char* socket = std::getenv("NOTIFY_SOCKET");
  active_ = socket != nullptr && *socket != '\0';
  uint64_t usec = 0;
  if (active_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    // Example: WATCHDOG_USEC of 10000000 (10 s) gives 5000000000 ns, so pings go out at most every
    // 5 s.
    watchdog_half_ns_ = static_cast<int64_t>(usec) * 1000 / 2;
  }
#endif
}

void ServiceNotifier::Send(const std::string& text) {
#if defined(AB_WITH_SYSTEMD)
  if (active_) sd_notify(0, text.c_str());
#else
  (void)text;
#endif
}

void ServiceNotifier::Ready() { Send("READY=1"); }

void ServiceNotifier::Stopping() { Send("STOPPING=1"); }

void ServiceNotifier::Status(const std::string& utf8) {
  if (!active_ || utf8 == last_status_) return;
  last_status_ = utf8;
  // One line: a line break would end the assignment early.
  std::string line = utf8;
  for (char& c : line) {
    // Carriage returns are replaced too, so the whole text stays on the one STATUS line.
    if (c == '\n' || c == '\r') c = ' ';
  }
  Send("STATUS=" + line);
}

void ServiceNotifier::Watchdog() {
  if (!active_ || watchdog_half_ns_ == 0) return;
  const int64_t now = SteadyNs();
  int64_t last = last_watchdog_ns_.load();
  if (last != 0 && now - last < watchdog_half_ns_) return;  // 0: none sent yet
  // If another thread stored a newer time since the load, this call loses the exchange and leaves
  // the ping to that thread.
  if (!last_watchdog_ns_.compare_exchange_strong(last, now)) return;
  Send("WATCHDOG=1");
}

}  // namespace ab::app
