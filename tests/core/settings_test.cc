/*
 * Tests how LoadSettings reads an INI-style file into a Settings value. Each test writes the file
 * through the fixture's Load, then checks fields, PublicAddress() and the messages LoadSettings
 * appended to messages_. The cases cover defaults, section and key names in any letter case,
 * number parsing with fallbacks, and text values kept as written. The key-table tests also read
 * and set key table 1 through GetKeyTable and SetKeyTable1FromHex, which live outside any Settings
 * value, so TearDown puts the built-in table back after every test.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/codepage.h"
#include "util/func.h"

namespace ab {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // Key table 1 lives outside Settings, so a table installed by one test, such as
  // ValidKeyTableIsApplied, would otherwise carry into the next test.
  void TearDown() override { ResetKeyTable1(); }

  // Binary mode keeps \r\n and bytes above 127 exactly as given. The ofstream temporary is
  // destroyed at the end of its statement, which flushes and closes the file before LoadSettings
  // opens it. Every call overwrites the same setup.ini, so loops can call Load again, but
  // messages_ keeps growing until it is cleared.
  Settings Load(const std::string& content) {
    const auto file = dir_.path() / "setup.ini";
    std::ofstream(file, std::ios::binary) << content;
    return LoadSettings(file, messages_);
  }

  test::TempDir dir_;
  std::vector<std::string> messages_;
};

// Gives the hex text that the KeyTable key takes, two characters per byte, so 256 bytes make 512
// characters.
std::string HexOf(const KeyTable& t) { return BytesToHex(t); }

// Entry k holds 255 - k, for example t[0] = 255 and t[255] = 0, so every byte value appears
// exactly once.
KeyTable Reversed() {
  KeyTable t{};
  for (int k = 0; k < 256; ++k) t[k] = static_cast<uint8_t>(255 - k);
  return t;
}

// With no file, each field keeps its default and no message is written. PublicAddress joins Ip and
// HttpPort as "ip:port".
TEST_F(SettingsTest, NoFileGivesEveryDefault) {
  const Settings s = LoadSettings(dir_.path() / "setup.ini", messages_);
  EXPECT_EQ(s.ServerAddress, "127.0.0.1");
  EXPECT_EQ(s.ServerPort, 12543);
  EXPECT_EQ(s.KeyTable, "");
  EXPECT_EQ(s.Pud, "5172904");
  EXPECT_EQ(s.Ip, "127.0.0.1");
  EXPECT_EQ(s.CompanyName, "");
  EXPECT_EQ(s.CompanyPhone, "");
  EXPECT_EQ(s.CompanyAddress, "");
  EXPECT_EQ(s.HttpUserName, "admin");
  EXPECT_EQ(s.HttpPassword, "qlumb");
  EXPECT_EQ(s.HttpPort, 8090);
  EXPECT_TRUE(s.BGOn);
  EXPECT_TRUE(s.MESOn);
  EXPECT_EQ(s.PublicAddress(), "127.0.0.1:8090");
  EXPECT_EQ(s.MaxConnectionsPerAddress, 64);
  EXPECT_EQ(s.RequestBufferBudget, 64 * 1024 * 1024);
  EXPECT_TRUE(messages_.empty());
}

// Port appears in both sections: under [ServerHost] it sets ServerPort, under [main] it sets
// HttpPort, so keys are looked up per section. Values keep ';', '#' and '=' inside them, and bytes
// above 127 pass through unchanged. MESOn=2 still reads as true, because only a value that parses
// to 0 gives false.
TEST_F(SettingsTest, ReadsEveryKey) {
  const Settings s = Load(
      "[ServerHost]\r\n"
      "Address=10.1.1.1,10.1.1.2\r\n"
      "Port=14000\r\n"
      "[main]\r\n"
      "PUD=secret\r\n"
      "IP=192.0.2.7\r\n"
      "companyName=\xCE\xCE\xCE \"\xD1\xF2\xF0\xE0\xE6\"\r\n"
      "companyPhone=+7 (495) 000-00-00\r\n"
      "companyAddress=\xCC\xEE\xF1\xEA\xE2\xE0, \xF3\xEB. 1\r\n"
      "UserName=spi\r\n"
      "Password=p;a#ss=word\r\n"
      "Port=8123\r\n"
      "BGOn=0\r\n"
      "MESOn=2\r\n");
  EXPECT_EQ(s.ServerAddress, "10.1.1.1,10.1.1.2");
  EXPECT_EQ(s.ServerPort, 14000);
  EXPECT_EQ(s.Pud, "secret");
  EXPECT_EQ(s.Ip, "192.0.2.7");
  EXPECT_EQ(s.CompanyName, "\xCE\xCE\xCE \"\xD1\xF2\xF0\xE0\xE6\"");
  EXPECT_EQ(s.CompanyPhone, "+7 (495) 000-00-00");
  EXPECT_EQ(s.CompanyAddress, "\xCC\xEE\xF1\xEA\xE2\xE0, \xF3\xEB. 1");
  EXPECT_EQ(s.HttpUserName, "spi");
  EXPECT_EQ(s.HttpPassword, "p;a#ss=word");
  EXPECT_EQ(s.HttpPort, 8123);
  EXPECT_FALSE(s.BGOn);
  EXPECT_TRUE(s.MESOn);
  EXPECT_EQ(s.PublicAddress(), "192.0.2.7:8123");
  EXPECT_TRUE(messages_.empty());
}

// When IP carries no port, PublicAddress appends HttpPort, which is 8090 by default.
TEST_F(SettingsTest, IpWithoutPortUsesDefaultPort) {
  EXPECT_EQ(Load("[main]\nIP=10.0.0.5\n").PublicAddress(), "10.0.0.5:8090");
}

TEST_F(SettingsTest, KeysAndSectionsInOtherLetterCase) {
  // Section names and key names match in any letter case: [MAIN], port and bgon are all found.
  const Settings s = Load("[MAIN]\nport=9000\nbgon=0\n[serverhost]\nADDRESS=h\nPORT=1\n");
  EXPECT_EQ(s.HttpPort, 9000);
  EXPECT_FALSE(s.BGOn);
  EXPECT_EQ(s.ServerAddress, "h");
  EXPECT_EQ(s.ServerPort, 1);
}

// One value is written to both Port and BGOn. Spaces around a number are trimmed. Trailing text, a
// fraction, a doubled sign, or a number too big to parse leaves the default 8090. "$1F90" and
// "0x1F90" both read as hex 0x1F90 = 8080, and "+443" is accepted. "0" and "-1" do parse, but they
// fall outside 1..65535, so the port keeps 8090. BGOn turns false only for a value that parses to
// 0; an unparseable value such as "true" keeps the default true.
TEST_F(SettingsTest, IntegersAndBooleans) {
  struct Case {
    const char* value;
    int32_t port;  // [main] Port read from the value
    bool on;       // BGOn read from the value
  };
  const std::vector<Case> cases = {
      {"9000", 9000, true},    {" 9000 ", 9000, true}, {"abc", 8090, true},
      {"9000abc", 8090, true}, {"", 8090, true},       {"0", 8090, false},
      {"-1", 8090, true},      {"$1F90", 8080, true},  {"0x1F90", 8080, true},
      {"+443", 443, true},     {"1.5", 8090, true},    {"99999999999", 8090, true},
      {"true", 8090, true},    {"--1", 8090, true},    {"65535", 65535, true},
  };
  for (const auto& c : cases) {
    // Out-of-range ports add a message, and messages_ is not checked here, so it is only cleared
    // between cases.
    messages_.clear();
    const Settings s = Load(std::string("[main]\nPort=") + c.value + "\nBGOn=" + c.value + "\n");
    EXPECT_EQ(s.HttpPort, c.port) << c.value;
    EXPECT_EQ(s.BGOn, c.on) << c.value;
  }
  // Booleans default to true, so false must come from the file.
  EXPECT_FALSE(Load("[main]\nMESOn=0\n").MESOn);
  EXPECT_TRUE(Load("[main]\nMESOn=x\n").MESOn);
}

// ServerPort has no range check: 70000 is kept. Text that does not parse falls back to 12543.
TEST_F(SettingsTest, ServerPortKeepsItsFullValue) {
  EXPECT_EQ(Load("[ServerHost]\nPort=70000\n").ServerPort, 70000);
  EXPECT_EQ(Load("[ServerHost]\nPort=x\n").ServerPort, 12543);
}

// A number outside 1..65535 is refused, HttpPort goes back to 8090, and exactly one message is
// written that quotes the raw value. PublicAddress uses the fallback port as well.
TEST_F(SettingsTest, HttpPortOutOfRangeFallsBackWithAMessage) {
  for (const char* value : {"0", "-1", "65536", "70000"}) {
    messages_.clear();
    const Settings s = Load(std::string("[main]\nIP=h\nPort=") + value + "\n");
    EXPECT_EQ(s.HttpPort, 8090) << value;
    EXPECT_EQ(s.PublicAddress(), "h:8090") << value;
    ASSERT_EQ(messages_.size(), 1u) << value;
    EXPECT_NE(messages_[0].find(value), std::string::npos) << messages_[0];
  }
}

// A UTF-8 byte-order mark before the first section is skipped. A ';' later in a value does not
// start a comment, and the spaces around it are kept. When a key appears twice, the first value
// wins. An indented line such as "  two" is not joined to the previous value.
TEST_F(SettingsTest, TextsAsTheyStand) {
  const Settings s = Load(
      "\xEF\xBB\xBF[main]\n"  // a UTF-8 mark in front of the first section is skipped
      "UserName=\xC8\xE2\xE0\xED  ;  not a comment\n"
      "Password=\n"
      "companyName=first\n"
      "companyName=second\n"
      "companyPhone=one\n"
      "  two\n");
  EXPECT_EQ(s.HttpUserName, "\xC8\xE2\xE0\xED  ;  not a comment");
  EXPECT_EQ(s.HttpPassword, "");  // present but empty is not missing
  EXPECT_EQ(s.CompanyName, "first");
  EXPECT_EQ(s.CompanyPhone, "one");
}

// A 1000-character value comes back whole, and the key on the next line is still read, so the
// value is not cut into pieces.
TEST_F(SettingsTest, LongLinesAreReadWhole) {
  const std::string address(1000, 'x');
  const Settings s = Load("[main]\ncompanyAddress=" + address + "\nPort=9100\n");
  EXPECT_EQ(s.CompanyAddress, address);
  EXPECT_EQ(s.HttpPort, 9100);
}

// A valid table is installed as key table 1, and its hex text is also kept in Settings.KeyTable.
TEST_F(SettingsTest, ValidKeyTableIsApplied) {
  const KeyTable wanted = Reversed();
  const Settings s = Load("[ServerHost]\nKeyTable=" + HexOf(wanted) + "\n[main]\nPort=9001\n");
  EXPECT_EQ(GetKeyTable(1), wanted);
  EXPECT_EQ(s.KeyTable, HexOf(wanted));
  EXPECT_EQ(s.HttpPort, 9001);
  EXPECT_TRUE(messages_.empty());
}

// The four bad values are two characters short, one character too long, a non-hex digit at index
// 10, and plain text. Each one leaves the built-in table in place and writes one message. The
// message is converted from code page 1251 to UTF-8 before the key name and the Russian phrase are
// searched for.
TEST_F(SettingsTest, InvalidKeyTableKeepsTheBuiltInTableWithAMessage) {
  ResetKeyTable1();
  const KeyTable built_in = GetKeyTable(1);
  const std::string good = HexOf(Reversed());
  std::string bad_digit = good;
  bad_digit[10] = 'Z';
  for (const std::string& value : {good.substr(2), good + "0", bad_digit, std::string("yes")}) {
    messages_.clear();
    Load("[ServerHost]\nKeyTable=" + value + "\n");
    EXPECT_EQ(GetKeyTable(1), built_in) << value.size();
    ASSERT_EQ(messages_.size(), 1u);
    const std::string line = Cp1251ToUtf8(messages_[0]);
    EXPECT_NE(line.find("KeyTable"), std::string::npos) << line;
    EXPECT_NE(line.find("встроенная таблица"), std::string::npos) << line;
  }
}

// A different table is installed first, so the Load has to put the built-in table back itself. A
// missing KeyTable key and an empty value both do this without a message.
TEST_F(SettingsTest, MissingOrEmptyKeyTableRestoresTheBuiltInTableSilently) {
  ResetKeyTable1();
  const KeyTable built_in = GetKeyTable(1);
  for (const char* content : {"[main]\nPort=1\n", "[ServerHost]\nKeyTable=\n"}) {
    ASSERT_TRUE(SetKeyTable1FromHex(HexOf(Reversed())));
    Load(content);
    EXPECT_EQ(GetKeyTable(1), built_in) << content;
  }
  EXPECT_TRUE(messages_.empty());
}

// SpiNamespace is taken verbatim. EventsCodePage accepts 1251, and an empty value gives 0. Any
// other number, such as 866, or text such as "utf-8" also gives 0 but writes one message.
TEST_F(SettingsTest, SpiNamespaceAndEventsCodePage) {
  struct Case {
    const char* ini;
    const char* ns;
    int32_t code_page;
    size_t messages;
  };
  const Case cases[] = {
      {"", "", 0, 0},
      {"[main]\nSpiNamespace=urn://mchs/spi/types/1.1\nEventsCodePage=1251\n",
       "urn://mchs/spi/types/1.1", 1251, 0},
      {"[main]\nEventsCodePage=\n", "", 0, 0},
      {"[main]\nEventsCodePage=866\n", "", 0, 1},
      {"[main]\nEventsCodePage=utf-8\n", "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    messages_.clear();
    const Settings s = Load(c.ini);
    EXPECT_EQ(s.SpiNamespace, c.ns);
    EXPECT_EQ(s.EventsCodePage, c.code_page);
    EXPECT_EQ(messages_.size(), c.messages);
  }
}

// TlsPort 0 means TLS is off. A port in range is kept. A port out of range becomes 0 with one
// message, while text that does not parse becomes 0 with no message. The certificate and key paths
// are kept even when the port is turned off, and HttpPort is not affected.
TEST_F(SettingsTest, TlsKeysAreOffByDefaultAndAPortOutOfRangeTurnsThemOff) {
  struct Case {
    const char* ini;
    int32_t port;
    const char* cert;
    const char* key;
    size_t messages;
  } cases[] = {
      {"", 0, "", "", 0},
      {"[main]\nTlsPort=8443\nTlsCertificate=tls/cert.pem\nTlsKey=/etc/k.pem\n", 8443,
       "tls/cert.pem", "/etc/k.pem", 0},
      {"[main]\nTlsPort=70000\nTlsCertificate=c.pem\n", 0, "c.pem", "", 1},
      {"[main]\nTlsPort=-1\n", 0, "", "", 1},
      {"[main]\nTlsPort=https\n", 0, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    messages_.clear();
    const Settings s = Load(c.ini);
    EXPECT_EQ(s.TlsPort, c.port);
    EXPECT_EQ(s.TlsCertificate, c.cert);
    EXPECT_EQ(s.TlsKey, c.key);
    EXPECT_EQ(messages_.size(), c.messages);
    EXPECT_EQ(s.HttpPort, 8090);
  }
}

// MaxConnectionsPerAddress is taken at 8 and 256 and refused at 0 and 257. RequestBufferBudget is
// taken at 65536 and refused at 65535; 0x10000000 = 256 MiB is read as hex and taken. A refused
// value keeps its default of 64 or 64 MiB. Unlike the ports, a value that does not parse here also
// writes a message.
TEST_F(SettingsTest, HttpBoundsInRangeAreTakenOthersFallBackWithAMessage) {
  struct Case {
    const char* line;
    int32_t per_address, budget;
    bool message;
  } cases[] = {
      {"MaxConnectionsPerAddress=8", 8, 64 << 20, false},
      {"MaxConnectionsPerAddress=256", 256, 64 << 20, false},
      {"RequestBufferBudget=65536", 64, 65536, false},
      {"RequestBufferBudget=0x10000000", 64, 256 << 20, false},
      {"MaxConnectionsPerAddress=0", 64, 64 << 20, true},
      {"MaxConnectionsPerAddress=257", 64, 64 << 20, true},
      {"MaxConnectionsPerAddress=many", 64, 64 << 20, true},
      {"RequestBufferBudget=65535", 64, 64 << 20, true},
      {"RequestBufferBudget=-1", 64, 64 << 20, true},
  };
  for (const auto& c : cases) {
    messages_.clear();
    const Settings s = Load(std::string("[main]\n") + c.line + "\n");
    EXPECT_EQ(s.MaxConnectionsPerAddress, c.per_address) << c.line;
    EXPECT_EQ(s.RequestBufferBudget, c.budget) << c.line;
    EXPECT_EQ(messages_.size(), c.message ? 1u : 0u) << c.line;
  }
}

}  // namespace
}  // namespace ab

namespace ab {
namespace {

// The operators' listener is off unless a port is given; a bad port keeps it off, said once.
TEST_F(SettingsTest, AdminListenerOffUnlessAPortIsGiven) {
  struct Case {
    const char* ini;
    std::string address;
    int32_t port;
    size_t messages;
  };
  const Case cases[] = {
      {"", "127.0.0.1", 0, 0},
      {"[admin]\nPort=9102\n", "127.0.0.1", 9102, 0},
      {"[Admin]\nADDRESS=0.0.0.0\nport=9102\n", "0.0.0.0", 9102, 0},
      {"[admin]\nPort=70000\n", "127.0.0.1", 0, 1},
      {"[admin]\nPort=-1\n", "127.0.0.1", 0, 1},
      {"[admin]\nPort=abc\n", "127.0.0.1", 0, 0},
  };
  for (const auto& c : cases) {
    messages_.clear();
    const Settings s = Load(c.ini);
    EXPECT_EQ(s.AdminAddress, c.address) << c.ini;
    EXPECT_EQ(s.AdminPort, c.port) << c.ini;
    EXPECT_EQ(messages_.size(), c.messages) << c.ini;
  }
}

}  // namespace
}  // namespace ab
