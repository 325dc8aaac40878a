/*
 * Drives the status window from the link's state. The status tick drains posted lines, turns at
 * most one link notice per call into a memo line, and sets the link state, rates and counts. It
 * also starts the HTTP server once registration and the tables are in, and stops it when
 * registration is lost. The info tick pushes the bg and mes enabled and online flags onto the
 * link's out queue. Only the queue cursor is read under the shared lock; the counters are read
 * through load() without it.
 */
#include "core/status_ticker.h"

#include <cstdio>
#include <string>

#include "core/date_time_text.h"
#include "core/texts.h"
#include "util/json.h"

namespace ab {
namespace {

// A service counts as online while its last request is younger than this many milliseconds.
constexpr double kOnlineWindowMs = 10000.0;

// Formats one value with a printf pattern and strips any leading padding spaces; 0.5 with "%4.4f"
// gives "0.5000".
std::string Fixed4(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  std::string s(buf);
  const auto first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

// Wall nanoseconds of the last request as the status-line date; 0 (none yet) keeps the label.
void ShowLastRequest(LabelState& label, int64_t wall_ns) {
  if (wall_ns == 0) return;
  // The nanoseconds are cast to the wall clock's own duration, truncating when that is coarser.
  label.Text = FormatDateTime(Clock::WallTime(
      std::chrono::duration_cast<Clock::WallTime::duration>(std::chrono::nanoseconds(wall_ns))));
}

}  // namespace

StatusTicker::StatusTicker(LinkPort& link, HttpServerPort& http, StatusDisplay& display,
                           WebCounters& counters, ControllerMutex& lock, const TFQueueC& cursor,
                           const Clock& clock, bool bg_on, bool mes_on)
    : link_(link),
      http_(http),
      display_(display),
      counters_(counters),
      lock_(lock),
      cursor_(cursor),
      clock_(clock),
      bg_on_(bg_on),
      mes_on_(mes_on) {}

// A notice is JSON carrying its command under "$c$"; the other keys read depend on the command.
std::string StatusTicker::NoticeText(const std::string& notice) const {
  const std::string command = JsonGetValue(notice, "$c$");
  std::string text;
  if (command == "tableload") {
    text = texts::TableLoaded() + JsonGetValue(notice, "name") + texts::SizePrefix() +
           JsonGetValue(notice, "size") + texts::CountPrefix() + JsonGetValue(notice, "count");
  } else if (command == "connected") {
    text = texts::Connected();
  } else if (command == "disconnected") {
    text = texts::Disconnected();
  } else if (command == "accessdenied") {
    text = texts::AccessDenied();
  } else if (command == "getfileok") {
    text = texts::FileReceived() + JsonGetValue(notice, "name");
  } else if (command == "diskfull") {
    text = texts::DiskFull() + JsonGetValue(notice, "name");
  } else if (command == "logfail") {
    text = texts::LogNotWritten() + JsonGetValue(notice, "name") + " (" +
           JsonGetValue(notice, "error") + ")";
  } else {
    // Unknown commands give an empty text, which StatusTick skips.
    return {};
  }
  // No separator is added here; each notice text brings its own leading space.
  return FormatDateTime(clock_.WallNow()) + text;
}

void StartServerIfReady(LinkPort& link, HttpServerPort& http) {
  if (link.Registered() && link.TablesReady() && !http.IsRunning()) http.Start();
}

void StatusTicker::StatusTick() {
  display_.DrainPosted();
  display_.IconConnected = link_.Registered();
  display_.IconAccessDenied = link_.AccessDenied();
  display_.IconPhase = link_.ActivityCounter();

  std::string notice;
  // Only one notice is consumed per tick, so a burst of notices appears one line per status tick.
  if (link_.EventQueue().Peek(notice)) {
    link_.EventQueue().Drop();
    const std::string text = NoticeText(notice);
    if (!text.empty()) display_.AddStatusLine(text);
  }

  if (link_.Registered()) {
    if (link_.TablesReady()) {
      display_.Label4 = {texts::Work(), LabelColour::Green};
      // Started here, or already by StartServerIfReady: the captions show it either way.
      const bool running = http_.IsRunning() || http_.Start();
      const LabelColour c = running ? LabelColour::Green : LabelColour::Red;
      display_.Label5.Colour = c;
      display_.Label11.Colour = c;
    } else {
      display_.Label4 = {texts::Loading() + std::to_string(link_.LoadPercent()) + "%",
                         LabelColour::Blue};
    }
    // Example: 5 duplicate chunks out of 200 data datagrams show as 2.5000%.
    const int64_t datagrams = link_.DataDatagrams();
    // No data datagrams yet means no repeats, not a division by zero.
    const double repeat_percent = datagrams > 0 ? static_cast<double>(link_.DuplicateChunks()) *
                                                      100.0 / static_cast<double>(datagrams)
                                                : 0.0;
    display_.Label10.Text = texts::RatesIn() + Fixed4("%4.4f", link_.InBytesPerSecond() / 1e6) +
                            texts::RatesOut() + Fixed4("%4.4f", link_.OutBytesPerSecond() / 1e6) +
                            texts::RatesRepeat() + Fixed4("%2.4f", repeat_percent) + "%";
  } else {
    // Losing registration stops the server; the branch above starts it again once registration and
    // the tables are back.
    if (http_.IsRunning()) http_.Stop();
    display_.Label4 = {texts::Connecting(), LabelColour::Red};
  }

  display_.Label6.Text = std::to_string(counters_.BgRequests.load());
  ShowLastRequest(display_.Label8, counters_.BgLastRequestWall.load());
  ShowLastRequest(display_.Label14, counters_.MesLastRequestWall.load());
  int64_t waiting;
  {
    // The cursor is shared with the link side, so Count and Position are read together under the
    // lock.
    ControllerLockGuard guard(lock_);
    waiting = static_cast<int64_t>(cursor_.Count) - cursor_.Position;
  }
  display_.Label1.Text = std::to_string(waiting);
  display_.Label12.Text = std::to_string(counters_.MesRequests.load());
}

bool StatusTicker::RecentlyCalled(uint64_t last_ticks) const {
  // Zero ticks means no request has been seen yet.
  if (last_ticks == 0) return false;
  return TicksToMs(last_ticks, TickCount(clock_)) < kOnlineWindowMs;
}

void StatusTicker::InfoTick() {
  // No report goes out until the link is registered and the tables are loaded.
  if (!(link_.Registered() && link_.TablesReady())) return;
  const auto flag = [](bool b) { return b ? "1" : "0"; };
  std::string report = "{\"$c$\":\"info\",\"data\":[{\"bg\":";
  report += flag(bg_on_);
  report += ",\"online\":";
  report += flag(bg_online_);
  report += "},{\"mes\":";
  report += flag(mes_on_);
  report += ",\"online\":";
  report += flag(mes_online_);
  report += "}]}";
  link_.OutQueue().Push(report);
  // Computed after the push on purpose: each report carries the figure of the tick before.
  mes_online_ = RecentlyCalled(counters_.MesLastRequestTicks.load());
  bg_online_ = RecentlyCalled(counters_.BgLastRequestTicks.load());
}

}  // namespace ab
