/*
 * Runs the HTTP API: every request passes through Counted, which records per-resource figures
 * around HandleRequest, and HandleRequest dispatches on the path. The /spi branch checks
 * credentials against digests taken once, then serves the WSDL or hands the body to ServeSpi. The
 * other resources count as background requests and log host and path first. The daily log is
 * written under ContextLock, and the lock is released again before the picture, events and objects
 * resources are called.
 */
#include "web/web_api.h"

#include <chrono>

#include "web/events_resource.h"
#include "web/objects_resource.h"
#include "util/log_text.h"
#include "web/request_text.h"
#include "util/json.h"
#include "util/metrics.h"
#include "web/spi_service.h"
#include "web/spi_wsdl.h"

namespace ab {
namespace {

// "Доступ запрещен Имя-" and " Пароль-" in Windows-1251.
constexpr char kDeniedUser[] =
    "\xc4\xee\xf1\xf2\xf3\xef \xe7\xe0\xef\xf0\xe5\xf9\xe5\xed \xc8\xec\xff-";
constexpr char kDeniedPassword[] = " \xcf\xe0\xf0\xee\xeb\xfc-";

// The resource label of a request's figures; a fixed set, whatever paths clients send.
const char* ResourceName(const std::string& path) {
  if (path == "/spi") return "spi";
  // "/GetPicture" is 11 characters, so any path that starts with it, such as "/GetPicture/12", is
  // labelled GetPicture.
  if (path.compare(0, 11, "/GetPicture") == 0) return "GetPicture";
  if (path == "/GetEvents") return "GetEvents";
  if (path == "/GetObjects") return "GetObjects";
  return "other";
}

// Entries of a /GetEvents answer: the elements of its top-level array.
uint64_t EventEntries(const std::string& body) {
  // Drops the first and last bytes and counts elements as JsonNextElement consumes them from rest;
  // "[]" gives 0, and a body not starting with '[' counts nothing.
  if (body.size() < 2 || body.front() != '[') return 0;
  std::string rest = body.substr(1, body.size() - 2);
  uint64_t n = 0;
  while (!JsonNextElement(rest).empty()) ++n;
  return n;
}

int64_t WallNs(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.WallNow().time_since_epoch())
      .count();
}

}  // namespace

// The server calls Counted rather than HandleRequest, so every answer, thrown ones included,
// reaches the figures.
WebApi::WebApi(WebContext& ctx, HttpServerLimits limits)
    : ctx_(ctx),
      signal_(ctx.GetClock()),
      server_([this](const HttpRequest& r) { return Counted(r); }, limits) {}

WebApi::~WebApi() { Stop(); }

bool WebApi::Start(uint16_t port, const std::string& address) {
  // The signal is resumed before listening starts, so handlers after a restart can wait on it
  // again.
  signal_.Resume();
  return server_.Start(port, address);
}

void WebApi::Stop() {
  // The callback cancels the signal during the server's shutdown, which releases handlers waiting
  // for the link.
  server_.Stop([this] { signal_.Cancel(); });
}

void WebApi::CountBgRequest() {
  WebCounters& c = ctx_.Counters();
  c.BgRequests.fetch_add(1);
  c.BgLastRequestTicks.store(TickCount(ctx_.GetClock()));
  c.BgLastRequestWall.store(WallNs(ctx_.GetClock()));
}

const WebApi::Secrets& WebApi::ExpectedCredentials() {
  // The digests are taken at the first /spi request and reused after that.
  std::call_once(secrets_once_, [this] {
    secrets_.User = Sha256(ctx_.Settings().HttpUserName);
    secrets_.Password = Sha256(ctx_.Settings().HttpPassword);
  });
  return secrets_;
}

HttpAnswer WebApi::ServeSpiBranch(const HttpRequest& r) {
  const Secrets& expected = ExpectedCredentials();
  // Both compared in full so that the time taken tells nothing about which one differed.
  bool user_ok = DigestsEqual(Sha256(r.UserName), expected.User);
  bool password_ok = DigestsEqual(Sha256(r.Password), expected.Password);
  if (!(user_ok && password_ok)) {
    // The presented password is never written: a mistyped real one would stay in the memo.
    ctx_.AddStatusLine(std::string(kDeniedUser) + LoggedText(r.UserName) + kDeniedPassword +
                       (r.Password.empty() ? "" : "***"));
    return {};
  }
  // The service's description, for generating clients: not a request of the service itself.
  if (IsWsdlQuery(r.Query) && (r.Method == "GET" || r.Method == "HEAD")) {
    HttpAnswer a;
    a.ContentType = "text/xml; charset=utf-8";
    const WebSettings& s = ctx_.Settings();
    // The endpoint is written with the http scheme and the configured PublicAddress.
    a.Body = SpiWsdl(SpiNamespace(s), "http://" + s.PublicAddress + "/spi");
    return a;
  }
  WebCounters& c = ctx_.Counters();
  // Only requests that pass the credentials check and are not WSDL fetches reach these service
  // counters.
  c.MesLastRequestTicks.store(TickCount(ctx_.GetClock()));
  c.MesLastRequestWall.store(WallNs(ctx_.GetClock()));
  c.MesRequests.fetch_add(1);
  {
    // The log line has its own short lock hold, released before ServeSpi takes the lock itself.
    ContextLock hold(ctx_);
    ctx_.WriteDailyLog("< " + r.RemoteAddress + " " + LoggedText(r.Body));
  }
  HttpAnswer a;
  a.ContentType = "text/json; charset=utf-8";
  a.ContentEncoding = "utf-8";
  a.Body = ServeSpi(ctx_, r.Body);
  return a;
}

HttpAnswer WebApi::Counted(const HttpRequest& r) {
  const char* resource = ResourceName(r.Path);
  Metrics& m = GlobalMetrics();
  try {
    HttpAnswer a = HandleRequest(r);
    m.ConsumerRequests.Add({resource, std::to_string(a.Status)});
    // Events are counted only for successful /GetEvents answers.
    if (r.Path == "/GetEvents" && a.Status == 200) m.EventsHanded.Add(EventEntries(a.BodyText()));
    return a;
  } catch (...) {
    m.ConsumerRequests.Add({resource, "500"});  // the server answers 500 for it
    throw;
  }
}

HttpAnswer WebApi::HandleRequest(const HttpRequest& r) {
  const std::string& path = r.Path;
  // /spi skips the host-and-path log line below; its branch logs the remote address and body
  // instead.
  if (path == "/spi") return ServeSpiBranch(r);
  {
    ContextLock hold(ctx_);
    ctx_.WriteDailyLog(LoggedText(r.Host) + " " + LoggedText(path));
  }
  if (path.compare(0, 11, "/GetPicture") == 0) {
    CountBgRequest();
    return pictures_.Get(ctx_, signal_, path);
  }
  if (path == "/GetEvents") {
    CountBgRequest();
    return GetEvents(ctx_, signal_, r.Body, &events_notices_);
  }
  if (path == "/GetObjects") {
    CountBgRequest();
    return GetObjects(ctx_, r);
  }
  // An unknown path gets a default-constructed answer.
  return {};
}

}  // namespace ab
