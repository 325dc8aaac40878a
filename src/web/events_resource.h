#pragma once
// GET /GetEvents: acknowledges what the consumer holds, lets the link fetch the next package and
// answers with the package waiting in the "bg" cursor, passed through byte for byte.

#include <atomic>
#include <chrono>
#include <string_view>

#include "web/http_message.h"
#include "web/link_signal.h"
#include "web/web_context.h"

namespace ab {

inline constexpr std::chrono::seconds kEventsWait{5};

// What the resource remembers between requests; any thread.
struct EventsNotices {
  std::atomic<bool> InvalidUtf8Logged{false};
};

// Throws std::invalid_argument when "events_date" is not a valid 32-bit integer (the server
// answers 500). Waits for the next package without holding the controller's Lock.
// With EventsCodePage 1251 the entries are converted from Windows-1251 to UTF-8; otherwise
// they pass through, and the first answer that is not valid UTF-8 puts one status line up
// (when notices are given).
HttpAnswer GetEvents(WebContext& ctx, LinkSignal& signal, std::string_view body,
                     EventsNotices* notices = nullptr);

}  // namespace ab
