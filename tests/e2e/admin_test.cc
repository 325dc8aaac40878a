// The operators' listener of the running driver: open while the link is down, bounded, and its
// figures agree with what the message-server double itself counted.

#include <gtest/gtest.h>

#include "admin_support.h"
#include "e2e_fixture.h"

namespace ab::e2e {
namespace {

// The double stays silent, so the driver never registers; the admin port is polled with 2-second
// request timeouts until any answer comes back, which shows the listener opens without the link.
TEST(AdminEndToEndTest, AnswersWhileTheLinkIsDownAndRefusesAnythingButGet) {
  const uint16_t admin = FreeTcpPort();
  BridgeConfig config;
  config.ExtraIni = AdminIni(admin);
  Bridge bridge(SampleData(), config);
  bridge.Server().Silent = true;
  bridge.Launch();
  ASSERT_TRUE(WaitFor([&] { return Http(admin, "GET", "/healthz", "", {}, 2s).Answered; }, 20s))
      << bridge.Proc().Text();
  // While the link is down, the consumers' HTTP port must still refuse connections.
  EXPECT_TRUE(bridge.HttpRefused()) << "the consumers' port opened without the link";

  // Health must be 503 with no disconnection code appended, since the link has never come up.
  const HttpReply health = Http(admin, "GET", "/healthz");
  EXPECT_EQ(health.Status, 503);
  EXPECT_EQ(health.Body, "not registered with the message server");
  // Metrics still answer 200 while unregistered, in the Prometheus text exposition format 0.0.4.
  const HttpReply metrics = Http(admin, "GET", "/metrics");
  EXPECT_EQ(metrics.Status, 200);
  EXPECT_EQ(metrics.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(Sample(metrics.Body, "alarm_bridge_link_registered"), 0.0) << metrics.Body;
  // The attempts counter grows even though the double never answers, so at least one attempt must
  // already be counted.
  EXPECT_GE(Sample(metrics.Body, "alarm_bridge_link_registration_attempts_total").value_or(0), 1.0);
  // Only the prefix of the build_info series is matched, so any build_id label value passes.
  EXPECT_NE(metrics.Body.find("alarm_bridge_build_info{version=\"1.0.0.0\",build_id=\""),
            std::string::npos)
      << metrics.Body;

  // Each case pairs a request with the status the listener must return; only GET of /healthz and
  // /metrics is served.
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"POST", "/metrics", "", 405},
      {"PUT", "/healthz", "", 405},
      {"HEAD", "/healthz", "", 405},
      {"GET", "/GetObjects", "", 404},
      {"GET", "/metrics", "x", 413},  // GET carries no body here
  };
  // Each request has its own 5-second timeout, so a listener that never answers fails that case
  // instead of hanging the test.
  for (const auto& c : cases) {
    const HttpReply r = Http(admin, c.method, c.target, c.body, {}, 5s);
    EXPECT_EQ(r.Status, c.status) << c.method << " " << c.target;
  }
  // A request head past the admin limit is refused, not served.
  const HttpReply big = Http(admin, "GET", "/healthz", "", {{"X-Pad", std::string(5000, 'a')}}, 5s);
  // A 5000-byte header value pushes the request head over the listener's limit, which must answer
  // 431.
  EXPECT_EQ(big.Status, 431);
}

// Three events are queued on the double before launch, so the consumer can pull exactly three and
// events_handed_total can be checked against that count.
TEST(AdminEndToEndTest, FiguresMatchTheDoubleOnceReady) {
  const uint16_t admin = FreeTcpPort();
  BridgeConfig config;
  config.ExtraIni = AdminIni(admin);
  Bridge bridge(SampleData(), config);
  for (int i = 0; i < 3; ++i) {
    bridge.Server().AppendEvent("{\"event_date\":\"" + std::to_string(1700000000 + i) +
                                "\",\"k\":\"e" + std::to_string(i) + "\"}");
  }
  bridge.Launch();
  ASSERT_TRUE(bridge.WaitReady(60s)) << bridge.Proc().Text();
  ASSERT_TRUE(WaitFor([&] { return Http(admin, "GET", "/healthz").Status == 200; }, 10s));
  EXPECT_EQ(Http(admin, "GET", "/healthz").Body, "ok");

  EventConsumer consumer;
  // Polling stops at three counters or after ten polls, so a stalled queue fails the assertion
  // below instead of looping forever.
  for (int polls = 0; consumer.Counters.size() < 3 && polls < 10; ++polls) consumer.Poll(bridge);
  ASSERT_EQ(consumer.Counters.size(), 3u);
  // This single GetObjects request is what makes the per-resource counter below equal 1.
  ASSERT_EQ(bridge.Get("/GetObjects").Status, 200);

  // The double's counts taken just before and just after the scrape hold the driver's own.
  MsgServer& server = bridge.Server();
  // The driver's counters keep moving, so each scraped figure is checked to lie between the
  // double's counts read just before and just after the scrape.
  const int64_t in_before = server.DatagramsIn(), out_before = server.DatagramsOut();
  const int64_t bytes_in_before = server.BytesIn(), bytes_out_before = server.BytesOut();
  const HttpReply m = Http(admin, "GET", "/metrics");
  ASSERT_EQ(m.Status, 200);
  const double sent = Sample(m.Body, "alarm_bridge_link_sent_datagrams_total").value_or(-1);
  const double sent_bytes = Sample(m.Body, "alarm_bridge_link_sent_bytes_total").value_or(-1);
  const double got = Sample(m.Body, "alarm_bridge_link_received_datagrams_total").value_or(-1);
  const double got_bytes = Sample(m.Body, "alarm_bridge_link_received_bytes_total").value_or(-1);
  // The double may not yet have received everything the driver already counted as sent, so the
  // test waits until it catches up before the upper bound is checked.
  EXPECT_TRUE(WaitFor([&] { return server.DatagramsIn() >= sent; }, 5s));
  EXPECT_GE(sent, in_before);
  EXPECT_LE(sent, server.DatagramsIn());
  EXPECT_GE(sent_bytes, bytes_in_before);
  EXPECT_LE(sent_bytes, server.BytesIn());
  // Datagrams the double has already counted as sent may still be in flight to the driver, so the
  // lower bounds allow two datagrams and twice 1019 bytes less.
  EXPECT_GE(got, out_before - 2);  // at most a datagram or two still on their way
  EXPECT_LE(got, server.DatagramsOut());
  EXPECT_GE(got_bytes, bytes_out_before - 2 * 1019);
  EXPECT_LE(got_bytes, server.BytesOut());

  EXPECT_EQ(Sample(m.Body, "alarm_bridge_link_registered"), 1.0);
  EXPECT_EQ(Sample(m.Body, "alarm_bridge_link_tables_ready"), 1.0);
  // Registrations must equal the number of "reg" messages the double recorded.
  EXPECT_EQ(Sample(m.Body, "alarm_bridge_link_registrations_total"), server.CountOf("reg"));
  EXPECT_EQ(Sample(m.Body, "alarm_bridge_link_disconnections_total{code=\"1\"}"), 0.0);
  const DataSet& d = bridge.Data();
  // Row gauges must equal the sizes of the sample data set the bridge was built with.
  EXPECT_EQ(Sample(m.Body, "alarm_bridge_table_rows{table=\"object\"}"), d.Objects.size());
  EXPECT_EQ(Sample(m.Body, "alarm_bridge_table_rows{table=\"mesmaps\"}"), d.Pictures.size());
  // A Unix time in seconds above 1.7e9 rules out an unset zero.
  EXPECT_GT(Sample(m.Body, "alarm_bridge_table_last_load_timestamp_seconds{table=\"object\"}")
                .value_or(0),
            1.7e9);
  EXPECT_EQ(Sample(m.Body, "alarm_bridge_event_queue_entries"), server.QueueCount());
  EXPECT_EQ(Sample(m.Body, "alarm_bridge_events_handed_total"), 3.0);
  EXPECT_EQ(Sample(m.Body,
                   "alarm_bridge_consumer_requests_total{resource=\"GetObjects\",status=\"200\"}"),
            1.0);
  EXPECT_GE(Sample(m.Body, "alarm_bridge_link_window_chunks").value_or(0), 192.0);
  // value_or(-1) makes a missing RTO sample fail, while any non-negative value passes.
  EXPECT_GT(Sample(m.Body, "alarm_bridge_link_rto_seconds").value_or(-1), -0.5);
  EXPECT_EQ(Sample(m.Body, "alarm_bridge_outbox_pending_messages"), 0.0);
  EXPECT_EQ(Sample(m.Body, "alarm_bridge_log_write_failures_total"), 0.0);

  // Linting is optional; without promtool the test is skipped only after all the checks above have
  // run.
  int rc = -1;
  const auto lint = PromtoolCheck(bridge.Dir(), m.Body, rc);
  if (!lint) GTEST_SKIP() << "promtool not installed; the text was not linted";
  EXPECT_EQ(rc, 0) << *lint << "\n" << m.Body;
}

}  // namespace
}  // namespace ab::e2e
