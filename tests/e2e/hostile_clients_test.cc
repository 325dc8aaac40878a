// The driver's HTTP side under the attacks an outside client can make without credentials,
// against the real binary on loopback: each test asserts the bound the attack must stay within
// and that /GetObjects still answers exactly afterwards. Figures go to the test's output.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "e2e_fixture.h"
#include "hostile_client.h"

namespace ab::e2e {
namespace {

constexpr int64_t kMiB = 1024;  // in KiB

class HostileClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_.Launch();
    ASSERT_TRUE(bridge_.WaitReady(60s)) << bridge_.Proc().Text();
    expected_ = ExpectedObjects(bridge_.Data(), bridge_.PublicAddress());
  }

  int Pid() { return bridge_.Proc().Pid(); }

  void ExpectObjectsExact(const char* after) {
    HttpReply r = bridge_.Get("/GetObjects", "", 10s);
    EXPECT_TRUE(r.Answered) << after;
    EXPECT_EQ(r.Status, 200) << after;
    EXPECT_EQ(r.Body, expected_) << after;
  }

  // Every daily-log file, concatenated.
  std::string DailyLog() {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(bridge_.Dir())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("us", 0) == 0 && e.path().extension() == ".log") {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
      }
    }
    return all;
  }

  Bridge bridge_;
  std::string expected_;
};

// Lines of a text (CR, LF or both end a line) that start with the given mark.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& mark) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    if (line.rfind(mark, 0) == 0) found.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return found;
}

TEST_F(HostileClientsTest, EndlessChunkLineOrTrailerIsCutWithinTheBound) {
  const std::string head =
      "POST /GetEvents HTTP/1.1\r\nHost: bridge\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string start;
  } cases[] = {{"chunk-size line", head + "1;"}, {"trailer", head + "0\r\nX-T: "}};
  const std::string endless(64 * 1024, 'e');
  for (const auto& c : cases) {
    const int64_t before = ResidentKiB(Pid());
    int64_t peak = before;
    RawConnection conn("127.0.0.1", bridge_.HttpPort());
    ASSERT_TRUE(conn.Connected());
    ASSERT_TRUE(conn.Send(c.start));
    // Up to 96 MiB, as long as the driver keeps reading; it must answer long before.
    size_t sent = 0;
    while (sent < 96u * 1024 * 1024 && !conn.Readable() && conn.Send(endless, 2s)) {
      sent += endless.size();
      if (sent % (4 * 1024 * 1024) == 0) peak = std::max(peak, ResidentKiB(Pid()));
    }
    std::string answer = conn.ReadAll(5s);
    peak = std::max(peak, ResidentKiB(Pid()));
    EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << c.name << ": " << answer.substr(0, 60);
    // Sent counts what the kernel's buffers took too, so only "long before the end" is sure.
    EXPECT_LT(sent, 96u * 1024 * 1024) << c.name;
    EXPECT_LE(peak - before, 32 * kMiB) << c.name;
    std::printf("[ figure ] endless %s: refused after %zu KiB sent, resident +%lld KiB\n", c.name,
                sent / 1024, static_cast<long long>(peak - before));
  }
  ExpectObjectsExact("after endless framing");
}

TEST_F(HostileClientsTest, ThousandSilentConnectionsFromOneAddressLeaveTheOtherServed) {
  if (!EnsureDescriptors(1200)) GTEST_SKIP() << "this process cannot open 1,000 sockets";
  std::vector<RawConnection> silent;
  silent.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    silent.emplace_back("127.0.0.2", bridge_.HttpPort());
  }
  // The last one is closed at once when the driver holds the address's share.
  EXPECT_TRUE(WaitFor([&] { return silent.back().Readable(); }, 5s));
  const int64_t descriptors = OpenDescriptors(Pid());
  const auto t0 = Clock::now();
  HttpReply other = bridge_.Get("/GetObjects", "", 3s);
  const double seconds = SecondsSince(t0);
  EXPECT_TRUE(other.Answered);
  EXPECT_EQ(other.Body, expected_);
  EXPECT_LT(descriptors, 400);
  EXPECT_GT(descriptors, 64);  // the address's share is held: the count saw them
  std::printf("[ figure ] 1000 silent connections from 127.0.0.2: %lld descriptors open, "
              "request from 127.0.0.1 answered in %.3f s\n",
              static_cast<long long>(descriptors), seconds);
  silent.clear();
  ExpectObjectsExact("after silent connections");
}

TEST_F(HostileClientsTest, RequestTextsCannotForgeLogOrMemoLines) {
  const uint16_t port = bridge_.HttpPort();
  EXPECT_TRUE(GetFrom("127.0.0.1", port, "/GetObjects%0d%0aXFORGED-crlf", 10s).Complete);
  EXPECT_TRUE(GetFrom("127.0.0.1", port, "/GetObjects%0aXFORGED-lf", 10s).Complete);
  HttpReply denied = Http(port, "POST", "/spi", "<x/>",
                          {{"Authorization", "Basic " + Base64("x\r\nXFORGED-user:typo-s3cret")}});
  EXPECT_TRUE(denied.Answered);
  EXPECT_EQ(denied.Body, "");
  // The memo line reaches stdout on the next status tick.
  ASSERT_TRUE(bridge_.Proc().ReadUntil(
      [](const std::string& t) { return t.find("XFORGED-user") != std::string::npos; }, 10s))
      << bridge_.Proc().Text();
  const std::string out = bridge_.Proc().Text();
  const std::string log = DailyLog();
  EXPECT_EQ(LinesStartingWith(log, "XFORGED"), std::vector<std::string>{});
  EXPECT_EQ(LinesStartingWith(out, "XFORGED"), std::vector<std::string>{});
  // Written, escaped, all the same.
  EXPECT_NE(log.find("/GetObjects\\x0d\\x0aXFORGED-crlf"), std::string::npos) << log;
  EXPECT_NE(log.find("/GetObjects\\x0aXFORGED-lf"), std::string::npos) << log;
  EXPECT_NE(out.find("x\\x0d\\x0aXFORGED-user \xd0\x9f\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c-***"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("typo-s3cret"), std::string::npos);
  EXPECT_EQ(log.find("typo-s3cret"), std::string::npos);
  ExpectObjectsExact("after forged texts");
}

TEST_F(HostileClientsTest, LargeBodiesGrowTheDailyLogByLittle) {
  const auto size = [&] { return static_cast<int64_t>(DailyLog().size()); };
  const int64_t before = size();
  // No key the resource acts on: the answer comes at once.
  const std::string body = "{\"x\":\"" + std::string(4 * 1024 * 1024 - 8, '7') + "\"}";
  ASSERT_EQ(body.size(), 4u * 1024 * 1024);
  for (int i = 0; i < 8; ++i) {
    Answer a = GetFrom("127.0.0.1", bridge_.HttpPort(), "/GetEvents", 20s, body);
    EXPECT_TRUE(a.Complete) << i;
    EXPECT_EQ(a.Status, 200) << i;
  }
  const int64_t growth = size() - before;
  EXPECT_LE(growth, 1024 * 1024);
  EXPECT_GT(growth, 8 * 4096);  // each body was logged, cut
  std::printf("[ figure ] 8 x /GetEvents with a 4 MiB body: daily log +%lld bytes\n",
              static_cast<long long>(growth));
  ExpectObjectsExact("after large bodies");
}

}  // namespace
}  // namespace ab::e2e
