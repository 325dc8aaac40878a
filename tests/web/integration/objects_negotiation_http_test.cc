// /GetObjects over the real server: curl --compressed and a Beast client get the body gzip'd
// and inflating to the plain one, the tag round trip gives 304, and a request without the
// headers gets the very bytes it always got.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "http_client.h"
#include "support/temp_dir.h"
#include "web/fake_context.h"
#include "web/gunzip.h"
#include "web/objects_resource.h"
#include "web/web_api.h"

namespace ab {
namespace {

namespace http = boost::beast::http;
using test::Fetch;
using test::RawExchange;

// Gives the objects resource a cache and a table key to work with; tests change Key to stand for
// changed tables and read Cache's compression count to see whether a body was compressed again.
class CachingContext : public test::FakeContext {
 public:
  PassportCache Cache;
  // The answer's ETag follows this key: changing any element yields a new tag.
  std::optional<SourceKey> Key = SourceKey{1, 1, 1, 1, 1};
  PassportCache* ObjectsCache() override { return &Cache; }
  std::optional<SourceKey> TablesKey() override { return Key; }
};

class ObjectsNegotiationHttpTest : public ::testing::Test {
 protected:
  ObjectsNegotiationHttpTest() {
    ctx_.Config.PublicAddress = "127.0.0.1:8090";
    ctx_.Config.WorkDir = dir_.path();
    // Enough objects that the compressed body is much the smaller.
    for (int32_t n = 1; n <= 300; ++n) {
      int32_t row = ctx_.Objects.AddRow(n);
      ctx_.Objects.Cell(row, 139).Raw = {0x20};
      ctx_.Objects.SetText(row, 8, test::Cp("Объект №") + std::to_string(n));
    }
    ctx_.MinObjectRecord = 1;
    // Sized to match the 300 object rows.
    ctx_.ObjectPersons.resize(300);
    ctx_.ObjectPictures.resize(300);
    // EXPECT rather than ASSERT in a constructor; if Start fails, port_ keeps the port the server
    // reports and the tests then fail on their own.
    EXPECT_TRUE(api_.Start(0, "127.0.0.1"));
    port_ = api_.Port();
  }
  ~ObjectsNegotiationHttpTest() override { api_.Stop(); }

  // curl's exit status; the body goes to body, the headers to headers.
  int Curl(const std::string& args, std::string* body, std::string* headers) {
    auto b = dir_.path() / "curl.body";
    auto h = dir_.path() / "curl.headers";
    // curl leaves the file alone when there is no body.
    std::filesystem::remove(b);
    std::filesystem::remove(h);
    std::string cmd = "curl -s -o " + b.string() + " -D " + h.string() + " " + args +
                      " http://127.0.0.1:" + std::to_string(port_) + "/GetObjects";
    int rc = std::system(cmd.c_str());
    *body = Read(b);
    *headers = Read(h);
    return rc;
  }
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The body as sent without Accept-Encoding, which a gzip answer must inflate back to.
  std::string Plain() { return Fetch(port_, http::verb::get, "/GetObjects").Body; }

  test::TempDir dir_;
  CachingContext ctx_;
  WebApi api_{ctx_};
  uint16_t port_ = 0;
};

TEST_F(ObjectsNegotiationHttpTest, RequestWithoutTheHeadersGetsTodaysBytes) {
  const std::string plain = GetObjects(ctx_, "").BodyText();
  const std::string expected =
      "HTTP/1.1 200 OK\r\nContent-Type: text/json; charset=utf-8\r\nContent-Encoding: utf-8\r\n"
      "Connection: close\r\nContent-Length: " +
      std::to_string(plain.size()) + "\r\n\r\n" + plain;
  // GET and POST without negotiation headers must produce these exact bytes: no gzip, no ETag, no
  // Vary.
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(RawExchange(port_, std::string(method) + " /GetObjects HTTP/1.1\r\nHost: h\r\n\r\n",
                          true),
              expected);
  }
}

TEST_F(ObjectsNegotiationHttpTest, BeastClientGetsGzipThenNotModified) {
  const std::string plain = Plain();
  auto r = Fetch(port_, http::verb::get, "/GetObjects", "", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(r.Answered);
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Headers["Content-Encoding"], "gzip");
  EXPECT_EQ(r.Headers["Content-Type"], "text/json; charset=utf-8");
  EXPECT_EQ(r.Headers["Vary"], "Accept-Encoding");
  EXPECT_TRUE(test::Gunzip(r.Body) == plain);
  // The compressed body must be under a quarter of the plain one, which the 300 rows make
  // possible.
  EXPECT_LT(r.Body.size(), plain.size() / 4);
  const std::string tag = r.Headers["ETag"];
  ASSERT_FALSE(tag.empty());

  auto again = Fetch(port_, http::verb::get, "/GetObjects", "",
                     {{"Accept-Encoding", "gzip"}, {"If-None-Match", tag}});
  ASSERT_TRUE(again.Answered);
  // The matching tag gives 304 with the tag but no body, content type or encoding.
  EXPECT_EQ(again.Status, 304);
  EXPECT_EQ(again.Body, "");
  EXPECT_EQ(again.Headers["ETag"], tag);
  EXPECT_EQ(again.Headers.count("Content-Type"), 0u);
  EXPECT_EQ(again.Headers.count("Content-Encoding"), 0u);

  // A row change gives a new tag and the full answer again.
  (*ctx_.Key)[0] += 1;
  auto changed = Fetch(port_, http::verb::get, "/GetObjects", "",
                       {{"Accept-Encoding", "gzip"}, {"If-None-Match", tag}});
  EXPECT_EQ(changed.Status, 200);
  EXPECT_NE(changed.Headers["ETag"], tag);
  EXPECT_TRUE(test::Gunzip(changed.Body) == plain);
  // Two compressions across three requests: the first 200 and the one after the key change; the
  // 304 compressed nothing.
  EXPECT_EQ(ctx_.Cache.Compressions(), 2u);
}

TEST_F(ObjectsNegotiationHttpTest, CurlCompressedAndConditional) {
  if (std::system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl not installed";
  const std::string plain = Plain();
  std::string body, headers;
  ASSERT_EQ(Curl("--compressed", &body, &headers), 0);
  EXPECT_TRUE(body == plain) << body.size() << " bytes";  // curl inflated it
  EXPECT_NE(headers.find("Content-Encoding: gzip\r\n"), std::string::npos) << headers;
  size_t at = headers.find("ETag: ");
  ASSERT_NE(at, std::string::npos) << headers;
  // Takes the value from just after "ETag: " (6 characters) up to the line end, e.g. "ETag:
  // \"t\"\r\n" yields "\"t\"".
  std::string tag = headers.substr(at + 6, headers.find("\r\n", at) - at - 6);

  ASSERT_EQ(Curl("--compressed -H 'If-None-Match: " + tag + "'", &body, &headers), 0);
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 304 Not Modified\r\n")) << headers;
  EXPECT_EQ(body, "");
  // HEAD: the compressed length, no body.
  const std::string packed =
      Fetch(port_, http::verb::get, "/GetObjects", "", {{"Accept-Encoding", "gzip"}}).Body;
  ASSERT_EQ(Curl("-I -H 'Accept-Encoding: gzip'", &body, &headers), 0);
  EXPECT_NE(headers.find("Content-Encoding: gzip\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Content-Length: " + std::to_string(packed.size()) + "\r\n"),
            std::string::npos)
      << headers;
  // One compression across the curl fetch, the 304, the Beast fetch and HEAD: the packed body is
  // computed once and reused.
  EXPECT_EQ(ctx_.Cache.Compressions(), 1u);
}

// Header lines of one list field given twice count as one list.
TEST_F(ObjectsNegotiationHttpTest, RepeatedHeaderLinesFormOneList) {
  // A tag that matches nothing still yields a full answer, which supplies the current tag.
  auto first = Fetch(port_, http::verb::get, "/GetObjects", "", {{"If-None-Match", "\"x\""}});
  const std::string tag = first.Headers["ETag"];
  ASSERT_FALSE(tag.empty());
  // Two If-None-Match lines are joined into one list, so the second line's match is enough for
  // 304.
  std::string raw = RawExchange(port_,
                                "GET /GetObjects HTTP/1.1\r\nHost: h\r\nIf-None-Match: \"a\"\r\n"
                                "If-None-Match: " +
                                    tag + "\r\n\r\n",
                                true);
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 304 Not Modified\r\n")) << raw;
  // "br" on one line and "gzip" on another still pick gzip.
  raw = RawExchange(port_,
                    "GET /GetObjects HTTP/1.1\r\nHost: h\r\nAccept-Encoding: br\r\n"
                    "Accept-Encoding: gzip\r\n\r\n",
                    true);
  EXPECT_NE(raw.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << raw.substr(0, 300);
}

}  // namespace
}  // namespace ab
