/*
 * Lets a test freeze the protocol thread on command: each SIGUSR2 inverts the hold, and
 * HoldLinkWhileAsked polls it every 20 ms.
 */
#include "link_hold.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ab::app {
namespace {

std::atomic<bool> held{false};
std::atomic<bool> released{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void Toggle(int) { held.store(!held.load()); }

}  // namespace

void InstallLinkHold() {
  struct sigaction sa = {};
  sa.sa_handler = Toggle;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR2, &sa, nullptr);
}

void HoldLinkWhileAsked() {
  while (held.load() && !released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Once this is set, the wait stops for good whatever the hold says.
void ReleaseLinkHold() { released = true; }

}  // namespace ab::app
