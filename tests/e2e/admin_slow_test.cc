// /healthz and /metrics of the running driver through a whole cycle: link up, the server falls
// silent (code 1 or 2), and registration again; the figures follow the double's counts.

#include <gtest/gtest.h>

#include "admin_support.h"
#include "e2e_fixture.h"

namespace ab::e2e {
namespace {

TEST(AdminCycleTest, HealthAndMetricsFollowLossAndRegistrationAgain) {
  const uint16_t admin = FreeTcpPort();
  BridgeConfig config;
  config.ExtraIni = AdminIni(admin);
  Bridge bridge(SampleData(), config);
  MsgServer& server = bridge.Server();
  bridge.Launch();
  ASSERT_TRUE(bridge.WaitReady(60s)) << bridge.Proc().Text();
  ASSERT_TRUE(WaitFor([&] { return Http(admin, "GET", "/healthz").Body == "ok"; }, 10s));

  server.Silent = true;
  ASSERT_TRUE(WaitFor(
      [&] { return Http(admin, "GET", "/healthz").Status == 503; }, 20s));
  // Silence ends the link by the keep-alive watch (code 1) or, when a message of the driver is
  // under way, by its resends running out first (code 2).
  const HttpReply m1 = Http(admin, "GET", "/metrics");
  const double code = Sample(m1.Body, "alarm_bridge_link_last_disconnection_code").value_or(0);
  ASSERT_TRUE(code == 1.0 || code == 2.0) << m1.Body;
  const std::string by_code =
      "alarm_bridge_link_disconnections_total{code=\"" + std::to_string(int(code)) + "\"}";
  EXPECT_EQ(Http(admin, "GET", "/healthz").Body,
            "not registered with the message server; last disconnection code " +
                std::to_string(int(code)));
  EXPECT_EQ(Sample(m1.Body, "alarm_bridge_link_registered"), 0.0);
  EXPECT_EQ(Sample(m1.Body, by_code), 1.0);
  EXPECT_EQ(Sample(m1.Body, "alarm_bridge_link_registrations_total"), 1.0);

  const size_t from = bridge.Proc().Text().size();
  server.Silent = false;
  ASSERT_TRUE(bridge.WaitReady(60s, from)) << bridge.Proc().Text();
  ASSERT_TRUE(WaitFor([&] { return Http(admin, "GET", "/healthz").Body == "ok"; }, 10s));
  const HttpReply m2 = Http(admin, "GET", "/metrics");
  // Registrations sent while the double was silent went unanswered and unrecorded by it.
  EXPECT_EQ(Sample(m2.Body, "alarm_bridge_link_registrations_total"), server.CountOf("reg"));
  EXPECT_EQ(server.CountOf("reg"), 2);
  EXPECT_GT(Sample(m2.Body, "alarm_bridge_link_registration_attempts_total").value_or(0), 2.0);
  EXPECT_EQ(Sample(m2.Body, by_code), 1.0);
  EXPECT_EQ(Sample(m2.Body, "alarm_bridge_link_tables_ready"), 1.0);

  int rc = -1;
  const auto lint = PromtoolCheck(bridge.Dir(), m2.Body, rc);
  if (!lint) GTEST_SKIP() << "promtool not installed; the text was not linted";
  EXPECT_EQ(rc, 0) << *lint;
}

}  // namespace
}  // namespace ab::e2e
