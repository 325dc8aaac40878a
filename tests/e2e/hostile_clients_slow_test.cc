// Slow clients against the real binary: slowhttptest's slow headers (slowloris) and slow body
// modes with 1,000 connections from 127.0.0.1, while the other consumer (127.0.0.2) fetches
// /GetObjects once a second and must get the exact answer within 3 s every time.
// The tool is a Debian package (slowhttptest); without it the tests are skipped. The run lasts
// AB_SLOWHTTP_SECONDS (default 30) per mode.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "e2e_fixture.h"
#include "hostile_client.h"

namespace ab::e2e {
namespace {

std::string FindTool(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

int RunSeconds() {
  const char* s = std::getenv("AB_SLOWHTTP_SECONDS");
  int n = s != nullptr ? std::atoi(s) : 0;
  return n > 0 ? n : 30;
}

// The largest "connected: N" slowhttptest reported.
int PeakConnected(const std::string& coloured) {
  static const std::regex kColour("\x1b\\[[0-9;]*[A-Za-z]");
  static const std::regex kConnected("connected:\\s*(\\d+)");
  const std::string out = std::regex_replace(coloured, kColour, "");
  int peak = 0;
  for (std::sregex_iterator it(out.begin(), out.end(), kConnected), end; it != end; ++it) {
    peak = std::max(peak, std::stoi((*it)[1]));
  }
  return peak;
}

void ExpectServiceAvailableThroughout(const char* mode) {
  const std::string tool = FindTool("slowhttptest");
  if (tool.empty()) GTEST_SKIP() << "slowhttptest is not installed";
  if (!EnsureDescriptors(2200)) GTEST_SKIP() << "cannot open 1,000 connections from here";
  Bridge bridge;
  bridge.Launch();
  ASSERT_TRUE(bridge.WaitReady(60s)) << bridge.Proc().Text();
  const std::string expected = ExpectedObjects(bridge.Data(), bridge.PublicAddress());
  const int seconds = RunSeconds();
  const std::string url =
      "http://127.0.0.1:" + std::to_string(bridge.HttpPort()) + "/GetObjects";
  Process attack(bridge.Dir(), {tool, mode, "-c", "1000", "-r", "200", "-i", "10", "-l",
                                std::to_string(seconds), "-p", "3", "-s", "8192", "-u", url});
  ASSERT_TRUE(attack.Started());

  int probes = 0, failed = 0;
  double slowest = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    const auto t0 = Clock::now();
    Answer a = GetFrom("127.0.0.2", bridge.HttpPort(), "/GetObjects", 3s);
    slowest = std::max(slowest, SecondsSince(t0));
    ++probes;
    if (!a.Complete || a.Status != 200 || a.Body != expected) ++failed;
    attack.Drain();
    std::this_thread::sleep_until(t0 + 1s);  // one probe a second, as a consumer polls
  }
  attack.Stop(SIGINT, 10s);
  const int connected = PeakConnected(attack.Text());
  std::printf("[ figure ] slowhttptest %s, %d s: %d probes from 127.0.0.2, %d failed, slowest "
              "%.3f s; attacker held at most %d connections\n",
              mode, seconds, probes, failed, slowest, connected);
  EXPECT_EQ(failed, 0);
  EXPECT_GE(probes, seconds / 2);
  // The attack did take place: the tool held connections open.
  EXPECT_GT(connected, 0) << attack.Text().substr(0, 2000);
}

TEST(SlowClientsTest, SlowHeadersLeaveTheServiceAvailable) {
  ExpectServiceAvailableThroughout("-H");
}

TEST(SlowClientsTest, SlowBodiesLeaveTheServiceAvailable) {
  ExpectServiceAvailableThroughout("-B");
}

}  // namespace
}  // namespace ab::e2e
