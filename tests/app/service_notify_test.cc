/*
 * Checks the notifier against a test socket that collects every datagram sent to it. Nothing may
 * be sent without NOTIFY_SOCKET. A status text is sent only when it changes, and watchdog pings
 * are sent only when WATCHDOG_USEC asks for them. Each test sets both variables before it
 * constructs the notifier, because the notifier is expected to follow them from construction on.
 */
#include "service_notify.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "support/notify_socket.h"

namespace ab::app {
namespace {

using namespace std::chrono_literals;

// Restores the environment the notifier reads.
class ServiceNotifyTest : public ::testing::Test {
 protected:
  // Unsetting both variables after every test keeps one test's environment out of the next test's
  // notifier.
  void TearDown() override {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
  }
};

// Counts exact matches, so a ping is counted only as the whole text "WATCHDOG=1".
size_t Count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

TEST_F(ServiceNotifyTest, WithoutNotifySocketNothingIsSent) {
  test::NotifySocket sock;
  ASSERT_TRUE(sock.Ok());
  unsetenv("NOTIFY_SOCKET");
  setenv("WATCHDOG_USEC", "1000", 1);
  ServiceNotifier n;
  EXPECT_FALSE(n.Active());
  n.Ready();
  n.Status("x");
  n.Watchdog();
  EXPECT_TRUE(sock.Collect(100ms).empty());
}

TEST_F(ServiceNotifyTest, ReadyStatusOnChangeAndWatchdogAtHalfTheInterval) {
  test::NotifySocket sock;
  ASSERT_TRUE(sock.Ok());
  setenv("NOTIFY_SOCKET", sock.Path(), 1);
  setenv("WATCHDOG_USEC", "3600000000", 1);  // an hour: only the first ping is due
  ServiceNotifier n;
  if (!n.Active()) GTEST_SKIP() << "built without libsystemd";
  n.Ready();
  n.Status("Соединение...");
  n.Status("Соединение...");  // unchanged: not sent again
  // The expected list shows this line break sent as a space, so each STATUS stays on one line.
  n.Status("line\nbreak");
  // Five calls in a row yield exactly one WATCHDOG=1: the first is due at once, and the next is
  // not due for half an hour.
  for (int i = 0; i < 5; ++i) n.Watchdog();
  n.Stopping();
  const auto got = sock.Collect(300ms);
  EXPECT_EQ(got, (std::vector<std::string>{"READY=1", "STATUS=Соединение...",
                                           "STATUS=line break", "WATCHDOG=1", "STOPPING=1"}));
}

TEST_F(ServiceNotifyTest, NoWatchdogPingsUnlessAsked) {
  test::NotifySocket sock;
  ASSERT_TRUE(sock.Ok());
  setenv("NOTIFY_SOCKET", sock.Path(), 1);
  unsetenv("WATCHDOG_USEC");
  ServiceNotifier n;
  for (int i = 0; i < 3; ++i) n.Watchdog();
  EXPECT_EQ(Count(sock.Collect(100ms), "WATCHDOG=1"), 0u);
}

}  // namespace
}  // namespace ab::app
