#pragma once
// The window-less front end: the two ticks from a plain loop, every status line on stdout in
// UTF-8, SIGINT/SIGTERM end the loop.

#include <functional>

namespace ab::app {

// Blocks SIGINT and SIGTERM in the calling thread and every thread created after it, so the
// loop below receives them synchronously. Call first thing in main().
void BlockStopSignals();

// Runs status_tick every kStatusTickPeriod and info_tick every kInfoTickPeriod until SIGINT or
// SIGTERM arrives; returns the signal number.
int RunTickLoop(const std::function<void()>& status_tick, const std::function<void()>& info_tick);

}  // namespace ab::app
