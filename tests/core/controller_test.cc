/*
 * Builds the controller with no threads, a manual clock and the link on an in-memory socket pair.
 * The tests check what Start builds from setup.ini or from defaults, how the TLS settings decide
 * HTTPS while the plain port keeps serving, and what Shutdown leaves behind. Datagrams the link
 * sends are taken from the far end of the pair, their prefix is skipped and their payload
 * unscrambled, and their JSON text is then read.
 */
#include "core/controller.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core_test_support.h"
#include "link/datagram.h"
#include "link/memory_socket.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "util/codepage.h"
#include "util/json.h"

namespace ab {
namespace {

using namespace std::chrono_literals;

// The controller stepped by hand: no threads, a manual clock, the link on an in-memory socket.
class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() : clock(test::March5At140709()) {
    test::UseUtc();
    auto [a, b] = MakeMemorySocketPair({0x7F000001, 40000}, {0x7F000001, 12543});
    link_end = std::move(a);
    server_end = std::move(b);
  }

  std::unique_ptr<Controller> Make() {
    ControllerOptions o;
    o.WorkDir = dir.path();
    o.clock = &clock;
    o.StartThreads = false;
    // The socket is moved out of link_end, so one pair serves one controller; the TLS loop makes a
    // new pair after each Shutdown.
    o.OpenSocket = [this] { return std::unique_ptr<DatagramSocket>(std::move(link_end)); };
    return std::make_unique<Controller>(std::move(o));
  }

  void WriteIni(const std::string& text) { std::ofstream(dir.path() / "setup.ini") << text; }

  // The text of the first datagram the link sent, and where it went.
  std::string FirstSentText(Endpoint& to) {
    MemoryDatagram d;
    if (!server_end->Take(d)) return {};
    to = d.To;
    // A datagram shorter than the prefix plus two bytes yields an empty text, so the code never
    // reads past the data. The first two payload bytes are not part of the text.
    if (d.Data.size() < kPrefixSize + 2) return {};
    std::span<uint8_t> payload(d.Data.data() + kPrefixSize, d.Data.size() - kPrefixSize);
    // Unscrambling works in place on a span over d.Data, so the text is then taken from that same
    // buffer.
    UnscramblePayload(payload);
    return std::string(payload.begin() + 2, payload.end());
  }

  test::TempDir dir;
  ManualClock clock;
  std::unique_ptr<MemorySocket> link_end;
  std::unique_ptr<MemorySocket> server_end;
};

TEST_F(ControllerTest, WithoutSetupIniEverythingTakesItsDefault) {
  auto controller = Make();
  controller->Start();
  EXPECT_EQ(controller->PublicAddress(), "127.0.0.1:8090");
  ASSERT_NE(controller->ServerLink(), nullptr);
  EXPECT_EQ(controller->ServerLink()->UserName, "alarm-bridge");
  EXPECT_EQ(controller->ServerLink()->Password, "5172904");
  EXPECT_TRUE(controller->ServerLink()->Enabled.load());
  ASSERT_EQ(controller->Queues().size(), 1u);
  EXPECT_EQ(controller->Queues()[0]->Name, "bg");
  {
    ControllerLockGuard guard(controller->ServerTables().Lock);
    const auto& t = controller->ServerTables().Tables;
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0]->NameTable, "mesmaps");
    EXPECT_EQ(t[3]->NameTable, "object");
  }

  // One Iterate sends the registration, and the test reads it back from the far end.
  controller->ServerLink()->Iterate();
  Endpoint to;
  const std::string reg = FirstSentText(to);
  EXPECT_EQ(to, (Endpoint{0x7F000001, 12543}));
  EXPECT_EQ(JsonGetValue(reg, "$c$"), "reg");
  EXPECT_EQ(JsonGetValue(reg, "password"), "5172904");
  EXPECT_EQ(JsonGetValue(reg, "username"), "alarm-bridge");
  EXPECT_EQ(JsonGetValue(reg, "id"), kClientTypeId);
  EXPECT_EQ(std::string_view(kClientTypeId).size(), 36u);  // the bare GUID form
}

TEST_F(ControllerTest, SettingsReachTheLinkAndTheHttpSide) {
  // This file uses "[MAIN]" while the TLS cases use "[main]", and both reach the settings. PUD
  // becomes the link's password and UserName becomes the HTTP user name.
  WriteIni("[MAIN]\nip=10.0.0.5\nPUD=secret\nUserName=op\n[serverhost]\naddress=127.0.0.1\n");
  auto controller = Make();
  controller->Start();
  EXPECT_EQ(controller->PublicAddress(), "10.0.0.5:8090");
  EXPECT_EQ(controller->Settings().HttpUserName, "op");
  EXPECT_EQ(controller->ServerLink()->Password, "secret");
}

// Each TLS setting leaves the plain port serving; only usable files switch HTTPS on, and the
// operator sees a status line saying which.
TEST_F(ControllerTest, TlsSettingsSwitchHttpsOnOrSayWhyNot) {
  // Without openssl no certificate is made, and the one case that expects HTTPS on is skipped.
  const bool have_openssl = test::MakeTestCertificate(dir.path());
  std::ofstream(dir.path() / "junk.pem") << "junk\n";
  struct Case {
    const char* ini;
    bool on;
    const char* line;  // part of the status line; empty: none about HTTPS
  } cases[] = {
      {"", false, ""},
      {"[main]\nTlsPort=0\nTlsCertificate=cert.pem\nTlsKey=key.pem\n", false, ""},
      {"[main]\nTlsPort=18443\n", false, "порт 18443 не открыт: no certificate"},
      {"[main]\nTlsPort=18443\nTlsCertificate=junk.pem\nTlsKey=key.pem\n", false,
       "не открыт: certificate"},
      {"[main]\nTlsPort=18443\nTlsCertificate=cert.pem\nTlsKey=junk.pem\n", false,
       "не открыт: key"},
      {"[main]\nTlsPort=18443\nTlsCertificate=cert.pem\nTlsKey=key.pem\n", true,
       "HTTPS: порт 18443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    if (c.on && !have_openssl) continue;
    WriteIni(c.ini);
    auto controller = Make();
    controller->Start();
    std::string https_lines;
    // Memo lines are CP1251, so they are converted to UTF-8 before the Russian texts are searched.
    for (const auto& line : controller->Display().Memo()) {
      const std::string text = Cp1251ToUtf8(line);
      if (text.find("HTTPS") != std::string::npos) https_lines += text + "\n";
    }
    if (*c.line) {
      EXPECT_NE(https_lines.find(c.line), std::string::npos) << https_lines;
    } else {
      EXPECT_EQ(https_lines, "");
    }
    EXPECT_EQ(controller->Http()->TlsWanted(), c.on);
    // The plain port serves whatever became of HTTPS.
    ASSERT_TRUE(controller->Http()->Start(0, "127.0.0.1"));
    EXPECT_NE(controller->Http()->Port(), 0);
    controller->Http()->Stop();
    controller->Shutdown();
    // Make moved the previous link end away, so the next case needs a fresh pair.
    auto [a, b] = MakeMemorySocketPair({0x7F000001, 40000}, {0x7F000001, 12543});
    link_end = std::move(a);
    server_end = std::move(b);
  }
}

TEST_F(ControllerTest, ShutdownStopsHttpThenLinkThenFreesTablesAndCursor) {
  auto controller = Make();
  controller->Start();
  controller->ServerLink()->Iterate();
  MemoryDatagram d;
  // Draining the registration means the first datagram taken after Shutdown is the one the link
  // sends on its way out.
  while (server_end->Take(d)) {
  }
  controller->Shutdown();
  EXPECT_EQ(controller->ServerLink(), nullptr);
  EXPECT_EQ(controller->Http(), nullptr);
  EXPECT_TRUE(controller->Queues().empty());
  {
    ControllerLockGuard guard(controller->ServerTables().Lock);
    EXPECT_TRUE(controller->ServerTables().Tables.empty());
  }
  // The link said goodbye on its way out.
  Endpoint to;
  EXPECT_EQ(JsonGetValue(FirstSentText(to), "$c$"), "closeclient");
  controller->Shutdown();    // idempotent
  controller->StatusTick();  // a late tick does nothing
}

}  // namespace
}  // namespace ab
