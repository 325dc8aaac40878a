// HTTPS beside the plain port: curl with the test's own CA gets the very bytes of plain HTTP,
// the request limits hold under TLS, and a client that never completes a handshake is closed
// at the handshake deadline without taking a thread.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "http_client.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "web/fake_context.h"
#include "web/tls_context.h"
#include "web/web_api.h"

namespace ab {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

HttpServerLimits ShortLimits() {
  HttpServerLimits limits;
  limits.HeaderLimit = 2048;
  limits.HandshakeDeadline = 300ms;
  // Long, so that a close within the test's bound can only be the handshake deadline.
  limits.RequestDeadline = 20s;
  return limits;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::MakeTestCertificate(dir_.path())) GTEST_SKIP() << "no openssl command";
    if (std::system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no curl";
    ctx_.Config.PublicAddress = "127.0.0.1:8090";
    ctx_.Config.WorkDir = dir_.path();
    for (int32_t n = 1; n <= 50; ++n) {
      int32_t row = ctx_.Objects.AddRow(n);
      ctx_.Objects.Cell(row, 139).Raw = {0x20};
      ctx_.Objects.SetText(row, 8, test::Cp("Объект №") + std::to_string(n));
    }
    ctx_.MinObjectRecord = 1;
    ctx_.ObjectPersons.resize(50);
    ctx_.ObjectPictures.resize(50);
    std::string error;
    auto tls = LoadTlsContext(dir_.path() / "cert.pem", dir_.path() / "key.pem", error);
    ASSERT_NE(tls, nullptr) << error;
    api_.SetTls(0, tls);
    ASSERT_TRUE(api_.Start(0, "127.0.0.1"));
    ASSERT_NE(api_.TlsPort(), 0);
    ASSERT_NE(api_.TlsPort(), api_.Port());
  }
  void TearDown() override { api_.Stop(); }

  // curl over TLS: exit status, body and headers.
  int Curl(const std::string& args, std::string* body, std::string* headers,
           uint16_t port = 0) {
    auto b = dir_.path() / "curl.body";
    auto h = dir_.path() / "curl.headers";
    std::filesystem::remove(b);
    std::filesystem::remove(h);
    std::string cmd = "curl -s --cacert " + (dir_.path() / "cert.pem").string() + " -o " +
                      b.string() + " -D " + h.string() + " " + args + " https://127.0.0.1:" +
                      std::to_string(port ? port : api_.TlsPort()) + "/GetObjects";
    int rc = std::system(cmd.c_str());
    *body = ReadFile(b);
    *headers = ReadFile(h);
    return rc;
  }

  test::TempDir dir_;
  test::FakeContext ctx_;
  WebApi api_{ctx_, ShortLimits()};
};

TEST_F(HttpsTest, CurlGetsThePlainPortsBytesAndHeaders) {
  const test::Reply plain = test::Fetch(api_.Port(), http::verb::get, "/GetObjects");
  ASSERT_TRUE(plain.Answered);
  ASSERT_EQ(plain.Status, 200);
  ASSERT_GT(plain.Body.size(), 1000u);
  std::string body, headers;
  ASSERT_EQ(Curl("", &body, &headers), 0) << headers;
  EXPECT_EQ(body, plain.Body);
  EXPECT_EQ(headers.rfind("HTTP/1.1 200", 0), 0u) << headers;
  for (const char* field : {"Content-Type", "Content-Encoding", "Content-Length"}) {
    EXPECT_NE(headers.find(std::string(field) + ": " + plain.Headers.at(field)),
              std::string::npos)
        << field << "\n"
        << headers;
  }
  // Without the certificate's issuer curl refuses: the port really is TLS.
  EXPECT_NE(std::system(("curl -s -o /dev/null https://127.0.0.1:" +
                         std::to_string(api_.TlsPort()) + "/GetObjects")
                            .c_str()),
            0);
}

TEST_F(HttpsTest, RequestLimitsHoldUnderTls) {
  std::string body, headers;
  ASSERT_EQ(Curl("-H 'X-Pad: " + std::string(4096, 'a') + "'", &body, &headers),
            0);
  EXPECT_EQ(headers.rfind("HTTP/1.1 431", 0), 0u) << headers;
  // TLS older than 1.2 is not offered.
  EXPECT_NE(Curl("--tlsv1.1 --tls-max 1.1", &body, &headers), 0);
  EXPECT_TRUE(headers.empty()) << headers;
}

// Connects, sends bytes, and waits at most `bound` for the server to close.
struct Outcome {
  bool Closed = false;
  std::chrono::steady_clock::duration Took{};
};
Outcome SendAndWaitForClose(uint16_t port, const std::string& bytes,
                            std::chrono::milliseconds bound) {
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  const auto start = std::chrono::steady_clock::now();
  boost::system::error_code ec;
  if (!bytes.empty()) asio::write(socket, asio::buffer(bytes), ec);
  Outcome out;
  std::array<char, 4096> buf{};
  std::function<void()> read = [&] {
    socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code rec, size_t) {
      if (rec) {
        out.Closed = true;
        out.Took = std::chrono::steady_clock::now() - start;
        return;
      }
      read();  // a TLS alert may come first
    });
  };
  read();
  ioc.run_for(bound);
  return out;
}

TEST_F(HttpsTest, ClientsWithoutAHandshakeAreClosedAtItsDeadline) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"plain text", "GET /GetObjects HTTP/1.1\r\nHost: bridge\r\n\r\n"},
      {"silent", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = SendAndWaitForClose(api_.TlsPort(), c.bytes, 5s);
    EXPECT_TRUE(o.Closed);
    EXPECT_LT(o.Took, 3s);
    EXPECT_EQ(api_.ActiveHandlers(), 0);
  }
  // Neither left a connection open (the server counts it closed just after closing it).
  for (int i = 0; i < 100 && api_.OpenConnections() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(api_.OpenConnections(), 0);
  // The plain port is unaffected.
  EXPECT_EQ(test::Fetch(api_.Port(), http::verb::get, "/GetObjects").Status, 200);
}

TEST_F(HttpsTest, SilentClientsHoldNoThreadWhileWaiting) {
  // One handler thread, and a handshake deadline the test never reaches.
  HttpServerLimits limits;
  limits.MaxConnections = 1;
  limits.HandshakeDeadline = 60s;
  WebApi api(ctx_, limits);
  std::string error;
  api.SetTls(0, LoadTlsContext(dir_.path() / "cert.pem", dir_.path() / "key.pem", error));
  ASSERT_TRUE(api.Start(0, "127.0.0.1"));
  asio::io_context ioc;
  std::vector<asio::ip::tcp::socket> silent;
  for (int i = 0; i < 8; ++i) {
    silent.emplace_back(ioc);
    silent.back().connect({asio::ip::make_address_v4("127.0.0.1"), api.TlsPort()});
  }
  std::string body, headers;
  ASSERT_EQ(Curl("", &body, &headers, api.TlsPort()), 0);
  EXPECT_EQ(headers.rfind("HTTP/1.1 200", 0), 0u) << headers;
  // The silent clients are still waiting, yet the one thread served the request.
  EXPECT_GE(api.OpenConnections(), 8);
  api.Stop();
}

TEST(TlsContextTest, UnusableFilesAreRefusedWithAReason) {
  test::TempDir dir;
  const auto d = dir.path();
  std::ofstream(d / "junk.pem") << "not a certificate\n";
  const bool have_openssl = test::MakeTestCertificate(d);
  struct Case {
    std::filesystem::path cert, key;
    const char* reason;
  } cases[] = {
      {"", "", "no certificate"},
      {d / "missing.pem", d / "key.pem", "missing.pem"},
      {d / "junk.pem", d / "key.pem", "junk.pem"},
      {d / "cert.pem", d / "junk.pem", "junk.pem"},
      // A key of another certificate.
      {d / "cert.pem", d / "other" / "key.pem", "mismatch"},
  };
  if (have_openssl) {
    std::filesystem::create_directory(d / "other");
    ASSERT_TRUE(test::MakeTestCertificate(d / "other"));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert.string() + " " + c.key.string());
    if (!have_openssl && c.cert == d / "cert.pem") continue;
    std::string error;
    EXPECT_EQ(LoadTlsContext(c.cert, c.key, error), nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  if (have_openssl) {
    std::string error;
    EXPECT_NE(LoadTlsContext(d / "cert.pem", d / "key.pem", error), nullptr) << error;
  }
}

}  // namespace
}  // namespace ab
