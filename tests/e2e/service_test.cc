// The driver as a systemd service: notifications on NOTIFY_SOCKET (ready, state lines, watchdog
// pings from the link's loop that stop while the link hangs), and a crash report on SIGSEGV.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

#include "e2e_fixture.h"
#include "support/notify_socket.h"

namespace ab::e2e {
namespace {

size_t Count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

TEST(ServiceTest, NotifiesReadyStateAndWatchdogWhichStopsWhileTheLinkHangs) {
#if !defined(AB_HOOKS_BINARY)
  GTEST_SKIP() << "the test-hooks binary is not built";
#else
  test::NotifySocket sock;
  ASSERT_TRUE(sock.Ok());
  BridgeConfig config;
  config.Binary = AB_HOOKS_BINARY;
  config.Env = {sock.Env(), "WATCHDOG_USEC=400000"};
  Bridge bridge(SampleData(), config);
  bridge.Launch();
  ASSERT_TRUE(bridge.WaitReady(60s)) << bridge.Proc().Text();
  auto got = sock.Collect(2500ms);
  if (got.empty()) GTEST_SKIP() << "built without libsystemd: nothing is sent";
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(Count(got, "READY=1"), 1u);
  // The state line as the window shows it, sent once per change and ending in the working state.
  std::vector<std::string> states;
  for (const auto& m : got)
    if (m.rfind("STATUS=", 0) == 0) states.push_back(m);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), "STATUS=Работа");
  EXPECT_EQ(Count(states, "STATUS=Работа"), 1u);
  EXPECT_EQ(std::adjacent_find(states.begin(), states.end()), states.end());
  EXPECT_GE(Count(got, "WATCHDOG=1"), 2u) << "the link pings at least once a second";

  ASSERT_EQ(kill(bridge.Proc().Pid(), SIGUSR2), 0);  // the protocol thread stops in its loop
  sock.Collect(1200ms);                               // a ping already under way may come
  const auto held = sock.Collect(2500ms);
  EXPECT_EQ(Count(held, "WATCHDOG=1"), 0u);

  ASSERT_EQ(kill(bridge.Proc().Pid(), SIGUSR2), 0);  // and goes on
  EXPECT_GE(Count(sock.Collect(2500ms), "WATCHDOG=1"), 1u);
  EXPECT_EQ(bridge.Proc().Stop(SIGTERM, 20s), 0);
  EXPECT_EQ(Count(sock.Collect(300ms), "STOPPING=1"), 1u);
#endif
}

TEST(ServiceTest, ReleaseBinaryHasNoLinkHold) {
  // SIGUSR2 keeps its default action there: it ends the program instead of hanging the link.
  Bridge bridge;
  bridge.Launch();
  ASSERT_TRUE(bridge.WaitReady(60s)) << bridge.Proc().Text();
  EXPECT_EQ(bridge.Proc().Stop(SIGUSR2, 10s), 128 + SIGUSR2);
  EXPECT_EQ(bridge.Proc().TermSignal(), SIGUSR2);
}

TEST(ServiceTest, SegfaultWritesAReportToStderrAndTheDiagnosticLogThenDiesOfIt) {
  const rlimit no_core{0, 0};
  rlimit old{};
  getrlimit(RLIMIT_CORE, &old);
  setrlimit(RLIMIT_CORE, &no_core);  // inherited by the child: no core file in the test folder
  BridgeConfig config;
  config.MergeStderr = true;
  Bridge bridge(SampleData(), config);
  bridge.Launch();
  setrlimit(RLIMIT_CORE, &old);
  ASSERT_TRUE(bridge.WaitReady(60s)) << bridge.Proc().Text();

  const int rc = bridge.Proc().Stop(SIGSEGV, 20s);
  EXPECT_EQ(rc, 128 + SIGSEGV);
  EXPECT_EQ(bridge.Proc().TermSignal(), SIGSEGV);
  const std::string& out = bridge.Proc().Text();
  const std::string head = "alarm-bridge crashed: SIGSEGV (signal 11)";
  EXPECT_NE(out.find(head), std::string::npos) << out;
  EXPECT_NE(out.find("version 1.0.0.0, build id "), std::string::npos) << out;
  EXPECT_EQ(out.find("build id none"), std::string::npos) << "the linker wrote no build id";
  const size_t bt = out.find("backtrace:\n");
  const size_t end = out.find("end of crash report\n");
  ASSERT_NE(bt, std::string::npos) << out;
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_GE(std::count(out.begin() + static_cast<long>(bt), out.begin() + static_cast<long>(end),
                       '\n'),
            3)
      << "a backtrace of a few frames";
  const std::string log = bridge.DiagnosticLog();
  EXPECT_NE(log.find(head), std::string::npos) << log;
  EXPECT_NE(log.find("end of crash report"), std::string::npos);
}

}  // namespace
}  // namespace ab::e2e
