// /GetObjects asked for gzip or conditionally: tags, 304, the compressed copy made once, and
// the unchanged answer for a request that asks for neither.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "fake_context.h"
#include "gunzip.h"
#include "web/objects_resource.h"

namespace ab {
namespace {

// A context that keeps the body like the controller does, with a key the test moves.
class CachingContext : public test::FakeContext {
 public:
  PassportCache Cache{0x1234};
  std::optional<SourceKey> Key = SourceKey{1, 2, 3, 4, 5};
  PassportCache* ObjectsCache() override { return &Cache; }
  std::optional<SourceKey> TablesKey() override { return Key; }
};

class ObjectsNegotiationTest : public ::testing::Test {
 protected:
  ObjectsNegotiationTest() {
    ctx_.Config.PublicAddress = "10.0.0.5:8090";
    for (int32_t n : {7, 8}) {
      int32_t row = ctx_.Objects.AddRow(n);
      ctx_.Objects.Cell(row, 139).Raw = {0x20};
      ctx_.Objects.SetText(row, 8, test::Cp("Объект ") + std::to_string(n));
    }
    ctx_.MinObjectRecord = 7;
    ctx_.ObjectPersons = {{}, {}};
    ctx_.ObjectPictures = {{}, {}};
    // plain_ is taken from a body-only call before any test moves the key, so it is the body for
    // the initial key that every later answer, gzip or not, is compared with.
    plain_ = GetObjects(ctx_, "").BodyText();
  }

  // Builds a request that sets only the negotiation headers; nullopt leaves a header absent rather
  // than empty, which is what the no-headers test relies on.
  HttpAnswer Ask(std::optional<std::string> accept, std::optional<std::string> if_none_match,
                 const std::string& method = "GET", const std::string& body = "") {
    HttpRequest r;
    r.Method = method;
    r.Body = body;
    r.AcceptEncoding = std::move(accept);
    r.IfNoneMatch = std::move(if_none_match);
    return GetObjects(ctx_, r);
  }
  // Returns the first header whose name matches exactly, with case counting, or an empty string,
  // so a missing header and an empty one look the same to the tests.
  static std::string Header(const HttpAnswer& a, const std::string& name) {
    for (const auto& [k, v] : a.Headers)
      if (k == name) return v;
    return "";
  }

  CachingContext ctx_;
  std::string plain_;
};

// Neither Accept-Encoding nor If-None-Match is sent: the test expects no headers at all, not even
// Vary, and no compression in the cache.
TEST_F(ObjectsNegotiationTest, WithoutTheHeadersTheAnswerIsUnchanged) {
  HttpAnswer a = Ask(std::nullopt, std::nullopt);
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.ContentType, "text/json; charset=utf-8");
  EXPECT_EQ(a.ContentEncoding, "utf-8");
  EXPECT_TRUE(a.Headers.empty());
  EXPECT_EQ(a.BodyText(), plain_);
  EXPECT_EQ(ctx_.Cache.Compressions(), 0u);
}

TEST_F(ObjectsNegotiationTest, GzipIsMadeOnceAndInflatesToThePlainBody) {
  HttpAnswer first = Ask("gzip, deflate", std::nullopt);
  HttpAnswer second = Ask("gzip", std::nullopt);
  for (const HttpAnswer* a : {&first, &second}) {
    EXPECT_EQ(a->Status, 200);
    EXPECT_EQ(a->ContentType, "text/json; charset=utf-8");
    EXPECT_EQ(a->ContentEncoding, "gzip");
    EXPECT_EQ(Header(*a, "Vary"), "Accept-Encoding");
    EXPECT_EQ(test::Gunzip(a->BodyText()), plain_);
  }
  // Both answers pointing at one object shows the second reused the first compressed copy instead
  // of making an equal one.
  ASSERT_TRUE(first.SharedBody && second.SharedBody);
  EXPECT_EQ(first.SharedBody.get(), second.SharedBody.get());  // the same copy
  EXPECT_EQ(ctx_.Cache.Compressions(), 1u);
  EXPECT_EQ(ctx_.Cache.Builds(), 1u);
  // The compressed copy is a representation of its own with a tag of its own.
  HttpAnswer identity = Ask("identity", std::nullopt);
  EXPECT_EQ(identity.ContentEncoding, "utf-8");
  EXPECT_EQ(identity.BodyText(), plain_);
  EXPECT_EQ(Header(identity, "Vary"), "Accept-Encoding");
  EXPECT_FALSE(Header(identity, "ETag").empty());
  EXPECT_NE(Header(identity, "ETag"), Header(first, "ETag"));
}

TEST_F(ObjectsNegotiationTest, TagRoundTripGives304WithoutBody) {
  struct Case {
    const char* what;
    std::optional<std::string> accept;
  };
  // Each case first gets a 200 with a tag that cannot match, then sends that tag back as exact,
  // weak, inside a list, and as the wildcard.
  for (const Case& c : {Case{"identity", std::nullopt}, Case{"gzip", "gzip"}}) {
    SCOPED_TRACE(c.what);
    HttpAnswer full = Ask(c.accept, "\"nothing-yet\"");
    ASSERT_EQ(full.Status, 200);
    std::string tag = Header(full, "ETag");
    ASSERT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;
    // HEAD counts as a conditional read just like GET.
    for (const std::string method : {"GET", "HEAD"}) {
      for (const std::string& sent : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")}) {
        SCOPED_TRACE(method + " " + sent);
        HttpAnswer again = Ask(c.accept, sent, method);
        EXPECT_EQ(again.Status, 304);
        // A 304 has no body, content type or encoding, but it still repeats the tag and Vary so
        // caches can match it.
        EXPECT_TRUE(again.BodyText().empty());
        EXPECT_TRUE(again.ContentType.empty());
        EXPECT_TRUE(again.ContentEncoding.empty());
        EXPECT_EQ(Header(again, "ETag"), tag);
        EXPECT_EQ(Header(again, "Vary"), "Accept-Encoding");
      }
    }
    // A POST is not a conditional read: it gets the whole answer.
    EXPECT_EQ(Ask(c.accept, tag, "POST").Status, 200);
  }
}

TEST_F(ObjectsNegotiationTest, TagFollowsWhatTheBodyIsBuiltFrom) {
  // Each call sends a tag that cannot match, so the answer is a 200 that carries the current ETag.
  auto tag = [&] { return Header(Ask(std::nullopt, "\"x\""), "ETag"); };
  const std::string before = tag();
  EXPECT_EQ(tag(), before);
  std::set<std::string> seen = {before};
  // Bumping each of the five key elements in turn must give a tag not seen before, and the first
  // tag must then fail to match, so a client holding it gets the whole body again.
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    (*ctx_.Key)[i] += 1;  // each table's and the lists' counter
    std::string now = tag();
    EXPECT_TRUE(seen.insert(now).second) << now;
    EXPECT_EQ(Ask(std::nullopt, before).Status, 200);
  }
  // The public address enters the tag as well.
  ctx_.Config.PublicAddress = "10.0.0.6:8090";
  EXPECT_TRUE(seen.insert(tag()).second);
  // Another run, whose counters restarted, does not reuse this run's tags.
  EXPECT_NE(PassportETag(1, {1, 2, 3, 4, 5}, "a"), PassportETag(2, {1, 2, 3, 4, 5}, "a"));
}

// A filtered request and a request with no key bypass the kept body: they still get gzip and Vary
// but no ETag, so even the wildcard If-None-Match gets a 200.
TEST_F(ObjectsNegotiationTest, BodiesNotKeptGetGzipButNoTag) {
  struct Case {
    const char* what;
    std::string body;
    bool keyless;
  };
  const Case cases[] = {
      {"filtered", "{\"object_id\":\"8\"}", false},
      {"tables unsettled", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reset happens before the expected body is taken, so both sides follow the keyless path;
    // the reset is not undone within this test.
    if (c.keyless) ctx_.Key.reset();
    std::string expected = GetObjects(ctx_, c.body).BodyText();
    HttpAnswer a = Ask("gzip", "*", "GET", c.body);
    EXPECT_EQ(a.Status, 200);
    EXPECT_EQ(a.ContentEncoding, "gzip");
    EXPECT_EQ(Header(a, "ETag"), "");
    EXPECT_EQ(Header(a, "Vary"), "Accept-Encoding");
    EXPECT_EQ(test::Gunzip(a.BodyText()), expected);
  }
}

// Requests racing after a change: one build, one compression, one shared copy.
TEST_F(ObjectsNegotiationTest, ConcurrentGzipRequestsBuildAndCompressOnce) {
  (*ctx_.Key)[0] += 1;  // a body not built yet
  // Builds is read after the key change, so the check counts only the one build the racing
  // requests cause.
  const uint64_t builds = ctx_.Cache.Builds();
  std::vector<std::shared_ptr<const std::string>> bodies(4);
  std::vector<std::thread> clients;
  for (auto& b : bodies) {
    // Each thread stores the shared body it received into its own element of bodies.
    clients.emplace_back([&] { b = Ask("gzip", std::nullopt).SharedBody; });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ctx_.Cache.Builds(), builds + 1);
  // One compression in total, because no earlier gzip request ran in this test.
  EXPECT_EQ(ctx_.Cache.Compressions(), 1u);
  for (const auto& b : bodies) {
    ASSERT_TRUE(b);
    EXPECT_EQ(b.get(), bodies[0].get());
  }
  EXPECT_EQ(test::Gunzip(*bodies[0]), plain_);
}

}  // namespace
}  // namespace ab
