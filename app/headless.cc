/*
 * Runs two periodic callbacks from one thread and uses the wait between them to catch a stop
 * request. RunTickLoop sleeps in sigtimedwait on SIGINT and SIGTERM, so the timeout and the stop
 * check are one call. That only works if BlockStopSignals ran before any thread existed: the
 * signals then stay pending instead of being delivered, and sigtimedwait takes them.
 */
#include "headless.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "core/status_ticker.h"

namespace ab::app {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunTickLoop(const std::function<void()>& status_tick, const std::function<void()>& info_tick) {
  using clock = std::chrono::steady_clock;
  const sigset_t set = StopSignals();
  // Both deadlines start one full period ahead, so neither tick runs when the loop starts.
  auto next_status = clock::now() + kStatusTickPeriod;
  auto next_info = clock::now() + kInfoTickPeriod;
  for (;;) {
    const auto now = clock::now();
    if (now >= next_status) {
      status_tick();
      next_status += kStatusTickPeriod;
      // After a stall, do not replay missed ticks.
      if (next_status <= now) next_status = now + kStatusTickPeriod;
    }
    if (now >= next_info) {
      info_tick();
      next_info += kInfoTickPeriod;
      if (next_info <= now) next_info = now + kInfoTickPeriod;
    }
    // Measured from a fresh clock::now(), because the ticks themselves took time; ns <= 0 means a
    // deadline passed meanwhile, so the loop goes round again without waiting.
    const auto wait = std::min(next_status, next_info) - clock::now();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    if (ns <= 0) continue;
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // A timeout or an interruption returns -1, which matches neither stop signal, so the loop
    // carries on.
    const int sig = sigtimedwait(&set, nullptr, &ts);
    if (sig == SIGINT || sig == SIGTERM) return sig;
  }
}

}  // namespace ab::app
