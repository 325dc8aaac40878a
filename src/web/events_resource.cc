/*
 * Serves /GetEvents by reading "events_date" or "inc_counter" from the request body. It
 * acknowledges the consumer's position in the "bg" queue, polls the link, and when the server
 * holds more entries it waits up to kEventsWait for the next package. Queue access happens under
 * the WebContext lock; PollAndWait drops that lock only for the wait. The code page conversion in
 * GetEvents runs after ServeEvents has returned and the lock is released.
 */
#include "web/events_resource.h"

#include <charconv>
#include <stdexcept>
#include <string>

#include "util/codepage.h"
#include "util/json.h"
#include "util/log_text.h"
#include "web/request_text.h"

namespace ab {
namespace {

// An entry's "event_date": a date beyond int32 still compares right as unsigned.
uint32_t EntryDate(std::string_view entry) {
  std::string v = JsonGetValue(entry, "event_date");
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // An empty value, a non-numeric value or one with trailing text gives 0, the earliest date.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return 0;
  // Negative int32 values are kept, and the cast wraps them high: -1 becomes 4294967295.
  if (n < INT32_MIN || n > static_cast<int64_t>(UINT32_MAX)) return 0;
  return static_cast<uint32_t>(n);
}

std::string QueuePack(const TFQueueC& q) {
  // With no package ready, the answer is an empty JSON array.
  if (!q.PackReady) return "[]";
  return "[" + JsonGetValue(q.Pack, "zap") + "]";
}

HttpAnswer EventsAnswer(std::string body) {
  HttpAnswer a;
  a.ContentType = "text/json";
  a.ContentEncoding = "UTF-8";
  a.Body = std::move(body);
  return a;
}

// Immediate poll, then the wait for the next package when the server holds more entries.
// Called under the controller's Lock; releases it for the wait.
HttpAnswer PollAndWait(WebContext& ctx, LinkSignal& signal, std::unique_lock<WebContext>& lock) {
  // The deadline is taken before the poll, so the poll's time counts against the five seconds.
  auto deadline = ctx.GetClock().Now() + kEventsWait;
  ctx.PollNow();
  TFQueueC& q = ctx.BgQueue();
  // Position at or past Count means the server holds nothing more, so "[]" is answered at once
  // without a wait.
  if (q.Position >= q.Count) return EventsAnswer("[]");
  lock.unlock();
  // Each check of the predicate takes the lock briefly; a ready package ends the wait before the
  // deadline.
  signal.WaitUntil(deadline, [&] {
    ContextLock hold(ctx);
    return ctx.BgQueue().PackReady;
  });
  // Relocked before the queue is read; at the deadline the answer is whatever package is there, or
  // "[]" if none.
  lock.lock();
  return EventsAnswer(QueuePack(ctx.BgQueue()));
}

HttpAnswer ServeEvents(WebContext& ctx, LinkSignal& signal, std::string_view body) {
  if (!body.empty()) {
    ContextLock hold(ctx);
    ctx.WriteDailyLog(LoggedText(body));
  }
  std::string date_text = JsonGetValue(body, "events_date");
  // "events_date" takes precedence; "inc_counter" is read only when the date is absent.
  std::string counter_text = date_text.empty() ? JsonGetValue(body, "inc_counter") : "";

  if (!date_text.empty()) {
    auto parsed = ParseInt32(date_text);
    if (!parsed) throw std::invalid_argument("events_date is not a valid integer: " + date_text);
    // Made unsigned so it compares with EntryDate the same way.
    auto d = static_cast<uint32_t>(*parsed);
    std::unique_lock<WebContext> lock(ctx);
    TFQueueC& q = ctx.BgQueue();
    int32_t last = q.Position;
    const std::string entries = JsonGetValue(q.Pack, "zap");
    JsonCursor walk(entries);
    // last starts at the current Position, so the position never moves back when no entry
    // qualifies. Example: entries dated 10, 20 and 30 with counters 5, 6 and 7, and d = 20, give
    // last = 6.
    for (std::string e = walk.NextElement(); !e.empty(); e = walk.NextElement()) {
      if (EntryDate(e) > d) continue;
      int32_t counter = ParseInt32Or0(JsonGetValue(e, "inc_counter"));
      if (counter != 0) last = counter;
    }
    // When the queue's date is later than the consumer's, the current package is sent again, with
    // no acknowledgement and no poll.
    if (static_cast<uint32_t>(q.DateTime) > d) return EventsAnswer(QueuePack(q));
    if (q.PackReady) q.Acknowledge(last);
    return PollAndWait(ctx, signal, lock);
  }

  if (!counter_text.empty()) {
    int32_t n = ParseInt32Or0(counter_text);
    std::unique_lock<WebContext> lock(ctx);
    TFQueueC& q = ctx.BgQueue();
    // A counter behind the confirmed position gets the current package again, with no
    // acknowledgement.
    if (q.Position > n) return EventsAnswer(QueuePack(q));
    if (q.PackReady) q.Acknowledge(n);
    return PollAndWait(ctx, signal, lock);
  }

  // Neither field present: the current package, with no acknowledgement and no poll.
  ContextLock hold(ctx);
  return EventsAnswer(QueuePack(ctx.BgQueue()));
}

// "Не в UTF-8" notice for the operator (UTF-8 here, converted once).
constexpr char kInvalidUtf8Notice[] =
    "/GetEvents: события сервера не в UTF-8, переданы как есть; если сервер пишет их в "
    "Windows-1251, задайте в setup.ini [main] EventsCodePage=1251";

}  // namespace

HttpAnswer GetEvents(WebContext& ctx, LinkSignal& signal, std::string_view body,
                     EventsNotices* notices) {
  HttpAnswer a = ServeEvents(ctx, signal, body);
  // Outside the Lock: a package may be large.
  if (ctx.Settings().EventsCodePage == 1251) {
    a.Body = Cp1251ToUtf8(a.Body);
  } else if (notices && !notices->InvalidUtf8Logged.load(std::memory_order_relaxed) &&
             !IsValidUtf8(a.Body) && !notices->InvalidUtf8Logged.exchange(true)) {
    // The notice is kept in UTF-8 and converted to Windows-1251 for the status line.
    ctx.AddStatusLine(Utf8ToCp1251(kInvalidUtf8Notice));
  }
  return a;
}

}  // namespace ab
