/*
 * Tests the admin endpoint: HealthProblem turns link state and the last disconnection code into a
 * one-line reason, empty when the link is ready; ServeAdmin answers GET /healthz and /metrics,
 * giving 405 for other methods and 404 for other paths; RenderMetrics writes Prometheus text.
 * FixedSource counts snapshots asked for with the full flag, so the tests can show that health
 * answers without one.
 */
#include "web/admin_resource.h"

#include <gtest/gtest.h>

#include <string>

namespace ab {
namespace {

// Sets only the link flags and load percent; percent defaults to 100 so ready cases need not give
// it.
AdminSnapshot LinkState(bool registered, bool ready, bool denied, int32_t percent = 100) {
  AdminSnapshot s;
  s.Registered = registered;
  s.TablesReady = ready;
  s.AccessDenied = denied;
  s.LoadPercent = percent;
  return s;
}

TEST(AdminHealthTest, OneLineReasonPerState) {
  struct Case {
    const char* name;
    AdminSnapshot state;
    int64_t last_code;
    std::string problem;
  };
  // Ready ignores the last code; a code is appended only when nonzero ("never registered" vs
  // "lost"); denial is reported instead of the plain unregistered reason; loading shows its
  // percent.
  const Case cases[] = {
      {"ready", LinkState(true, true, false), 0, ""},
      {"ready after a loss", LinkState(true, true, false), 2, ""},
      {"loading", LinkState(true, false, false, 37), 0, "loading tables (37%)"},
      {"never registered", LinkState(false, false, false), 0,
       "not registered with the message server"},
      {"lost", LinkState(false, false, false), 7,
       "not registered with the message server; last disconnection code 7"},
      {"refused", LinkState(false, false, true), 1, "access denied by the message server"},
  };
  for (const auto& c : cases) EXPECT_EQ(HealthProblem(c.state, c.last_code), c.problem) << c.name;
}

// Returns the same State on every call and counts only calls made with full set.
class FixedSource : public AdminSource {
 public:
  AdminSnapshot State;
  int FullSnapshots = 0;
  AdminSnapshot Snapshot(bool full) override {
    FullSnapshots += full ? 1 : 0;
    return State;
  }
};

HttpRequest Request(const char* method, const char* path) {
  HttpRequest r;
  r.Method = method;
  r.Path = path;
  return r;
}

TEST(AdminServeTest, RoutesGetOnlyAndHealthTakesNoTables) {
  Metrics m;
  FixedSource source;
  source.State = LinkState(true, true, false);
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  // Paths match exactly, so a deeper path such as /healthz/x is 404; any method but GET on a known
  // path is 405.
  const Case cases[] = {{"GET", "/healthz", 200},  {"GET", "/metrics", 200},
                        {"POST", "/healthz", 405}, {"DELETE", "/metrics", 405},
                        {"GET", "/", 404},         {"GET", "/healthz/x", 404}};
  for (const auto& c : cases) {
    EXPECT_EQ(ServeAdmin(Request(c.method, c.path), source, m).Status, c.status)
        << c.method << " " << c.path;
  }
  // Cleared so the count covers only the next health request.
  source.FullSnapshots = 0;
  const HttpAnswer ok = ServeAdmin(Request("GET", "/healthz"), source, m);
  EXPECT_EQ(ok.Body, "ok");
  EXPECT_EQ(source.FullSnapshots, 0) << "health must not wait for the controller's Lock";

  source.State = LinkState(false, false, false);
  m.CountDisconnection(1);
  // An unregistered link gives 503, with the reason as the body and the code taken from the
  // metrics counted just before.
  const HttpAnswer down = ServeAdmin(Request("GET", "/healthz"), source, m);
  EXPECT_EQ(down.Status, 503);
  EXPECT_EQ(down.Body, "not registered with the message server; last disconnection code 1");
}

TEST(AdminMetricsTest, EveryFamilyTypedOnceAndLabelsEscaped) {
  Metrics m;
  m.RegistrationsSent.Add(3);
  m.RegistrationsAccepted.Add(2);
  m.CountDisconnection(1);
  m.CountDisconnection(1);
  m.CountDisconnection(12);
  m.CountDisconnection(40);  // not a code the link knows: kept in the last slot
  // Set in milliseconds: 1250 renders as rto_seconds 1.250, as LoadPercent 50 renders as ratio
  // 0.500.
  m.RtoMs.Set(1250);
  m.WindowSize.Set(192);
  m.TableLoadTime.Set({"object"}, 1700000000);
  m.ConsumerRequests.Add({"GetEvents", "200"}, 4);
  AdminSnapshot s = LinkState(true, false, false, 50);
  s.Tables = {{"mesmaps", 6}, {"ob\"j\\ect\n", 4}};
  s.QueueCount = 10;
  s.QueuePosition = 7;
  s.Version = "1.0.0.0";
  s.BuildId = "ab12";
  const std::string text = RenderMetrics(s, m);

  // Code 2 appears with 0, so slots show even when never counted; code 40 adds to the code 15
  // sample while the last code stays 40.
  for (const char* line : {
           "alarm_bridge_build_info{version=\"1.0.0.0\",build_id=\"ab12\"} 1\n",
           "alarm_bridge_link_registered 1\n",
           "alarm_bridge_link_tables_ready 0\n",
           "alarm_bridge_link_load_progress_ratio 0.500\n",
           "alarm_bridge_link_registration_attempts_total 3\n",
           "alarm_bridge_link_registrations_total 2\n",
           "alarm_bridge_link_disconnections_total{code=\"1\"} 2\n",
           "alarm_bridge_link_disconnections_total{code=\"2\"} 0\n",
           "alarm_bridge_link_disconnections_total{code=\"12\"} 1\n",
           "alarm_bridge_link_disconnections_total{code=\"15\"} 1\n",
           "alarm_bridge_link_last_disconnection_code 40\n",
           "alarm_bridge_link_rto_seconds 1.250\n",
           "alarm_bridge_link_window_chunks 192\n",
           "alarm_bridge_table_rows{table=\"mesmaps\"} 6\n",
           "alarm_bridge_table_rows{table=\"ob\\\"j\\\\ect\\n\"} 4\n",
           "alarm_bridge_table_last_load_timestamp_seconds{table=\"object\"} 1700000000\n",
           "alarm_bridge_event_queue_entries 10\n",
           "alarm_bridge_event_queue_position 7\n",
           "alarm_bridge_consumer_requests_total{resource=\"GetEvents\",status=\"200\"} 4\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  }
  // Each family is declared once, before its samples; counters and only counters end in _total.
  size_t types = 0;
  // Each "# TYPE " line holds, after its 7-character prefix, the family name, one space and the
  // type.
  for (size_t at = text.find("# TYPE "); at != std::string::npos;
       at = text.find("# TYPE ", at + 1)) {
    ++types;
    const size_t end = text.find('\n', at);
    const std::string decl = text.substr(at + 7, end - at - 7);
    const std::string name = decl.substr(0, decl.find(' '));
    const std::string type = decl.substr(decl.find(' ') + 1);
    EXPECT_EQ(name.rfind("alarm_bridge_", 0), 0u) << name;
    EXPECT_EQ(type == "counter", name.ends_with("_total")) << decl;
    // The first declaration of this name must be the one at hand, so any repeat fails here.
    EXPECT_EQ(text.find("# TYPE " + name + " "), at) << "declared twice: " << name;
  }
  EXPECT_GE(types, 25u);
}

}  // namespace
}  // namespace ab
