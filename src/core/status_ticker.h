#pragma once
// The two ticks of the status window: the status tick (notices, state, rates, counts, starting
// and stopping the HTTP server) and the info tick (the info report). Both run on the GUI thread
// (or the headless loop); each call is one tick.

#include <chrono>
#include <cstdint>

#include "core/controller_tables_lock.h"
#include "core/link_port.h"
#include "core/status_display.h"
#include "util/clock.h"
#include "util/queue.h"
#include "web/web_context.h"

namespace ab {

// How often each front end calls the ticks.
inline constexpr std::chrono::milliseconds kStatusTickPeriod{100};
inline constexpr std::chrono::milliseconds kInfoTickPeriod{1000};

// Starts the HTTP server when the status tick would (registered, the four tables in) without
// waiting for the tick; nothing otherwise. Safe from another thread when http is.
void StartServerIfReady(LinkPort& link, HttpServerPort& http);

class StatusTicker {
 public:
  // lock guards cursor; all references must outlive the ticker.
  StatusTicker(LinkPort& link, HttpServerPort& http, StatusDisplay& display, WebCounters& counters,
               ControllerMutex& lock, const TFQueueC& cursor, const Clock& clock, bool bg_on,
               bool mes_on);

  void StatusTick();
  void InfoTick();

  bool MesOnline() const { return mes_online_; }

  // The memo text for one link notice; empty for a notice that shows nothing.
  std::string NoticeText(const std::string& notice) const;

 private:
  bool RecentlyCalled(uint64_t last_ticks) const;

  LinkPort& link_;
  HttpServerPort& http_;
  StatusDisplay& display_;
  WebCounters& counters_;
  ControllerMutex& lock_;
  const TFQueueC& cursor_ AB_GUARDED_BY(lock_);
  const Clock& clock_;
  const bool bg_on_;
  const bool mes_on_;
  bool bg_online_ = false;
  bool mes_online_ = false;
};

}  // namespace ab
