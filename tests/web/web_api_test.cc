/*
 * Tests WebApi::HandleRequest as a whole, through a fake context whose counters, daily log and
 * status lines are inspected afterwards. /spi answers only with the configured credentials. A
 * denial leaves an empty answer and one status line, and does not count or log the request. The
 * other resources are matched by exact, case-sensitive paths. Logged texts have their control
 * bytes escaped, and logged bodies longer than 4 KiB are cut with their length noted.
 */
#include "web/web_api.h"

#include <gtest/gtest.h>

#include "fake_context.h"

namespace ab {
namespace {

// "Доступ запрещен Имя-" / " Пароль-" in Windows-1251.
const std::string kDeniedUser =
    "\xc4\xee\xf1\xf2\xf3\xef \xe7\xe0\xef\xf0\xe5\xf9\xe5\xed \xc8\xec\xff-";
const std::string kDeniedPassword = " \xcf\xe0\xf0\xee\xeb\xfc-";

class WebApiTest : public ::testing::Test {
 protected:
  // Call sends empty credentials by default, so only the /spi calls that pass the configured pair
  // are accepted. Its Host value appears at the start of the resource log lines.
  WebApiTest() : api_(ctx_) {
    ctx_.Config.HttpUserName = "admin";
    ctx_.Config.HttpPassword = "qlumb";
    ctx_.Config.PublicAddress = "10.0.0.5:8090";
  }

  HttpAnswer Call(const std::string& path, const std::string& body = "",
                  const std::string& user = "", const std::string& password = "") {
    HttpRequest r;
    r.Method = "GET";
    r.Path = path;
    r.Host = "bridge:8090";
    r.RemoteAddress = "192.0.2.7";
    r.Body = body;
    r.UserName = user;
    r.Password = password;
    return api_.HandleRequest(r);
  }

  test::FakeContext ctx_;
  WebApi api_;
};

// The case list shows that user and password are compared with case. A right user with no password
// shows an empty password, and a password of any length shows only as ***.
TEST_F(WebApiTest, SpiWithoutOrWithWrongCredentialsIsEmptyAndOnlyReported) {
  // The presented password shows as *** when there is one: never as typed.
  struct Case {
    const char* user;
    const char* password;
    const char* shown;
  } cases[] = {{"", "", ""},
               {"admin", "QLUMB", "***"},
               {"Admin", "qlumb", "***"},
               {"admin", "", ""},
               {"x", "y", "***"},
               {"admin", "qlumbqlumbqlumbqlumbqlumbqlumbqlumbqlumbqlumbqlumbqlumbqlumbqlumb", "***"}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    HttpAnswer a = Call("/spi", "<ns:GetObjectsReq></ns:GetObjectsReq>", c.user, c.password);
    EXPECT_EQ(a.Status, 200);
    EXPECT_EQ(a.Body, "");
    EXPECT_EQ(a.ContentType, "");
    // For the case "x", "y" the expected line is kDeniedUser, then "x", then kDeniedPassword, then
    // "***".
    expected.push_back(kDeniedUser + c.user + kDeniedPassword + c.shown);
  }
  EXPECT_EQ(ctx_.StatusLines, expected);
  EXPECT_EQ(ctx_.Figures.MesRequests.load(), 0);
  EXPECT_EQ(ctx_.Figures.MesLastRequestTicks.load(), 0u);
  EXPECT_TRUE(ctx_.Log().empty());
}

// Even an empty body, once accepted, is counted and stamps the fake clock's tick count. It also
// logs "< " with the remote address, then the body, here empty.
TEST_F(WebApiTest, SpiWithCredentialsCountsLogsAndSetsContentType) {
  HttpAnswer a = Call("/spi", "", "admin", "qlumb");
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.Body, "");
  EXPECT_EQ(a.ContentType, "text/json; charset=utf-8");
  EXPECT_EQ(a.ContentEncoding, "utf-8");
  EXPECT_EQ(ctx_.Figures.MesRequests.load(), 1);
  EXPECT_EQ(ctx_.Figures.MesLastRequestTicks.load(), TickCount(ctx_.Time));
  EXPECT_EQ(ctx_.Log(), std::vector<std::string>{"< 192.0.2.7 "});
  EXPECT_TRUE(ctx_.StatusLines.empty());
  EXPECT_FALSE(ctx_.DailyLogWithoutLock);
}

// A path counts only on an exact match, except /GetPicture, which also matches longer paths that
// start with it. Every path, counted or not, logs Host and path.
TEST_F(WebApiTest, SafeCityDispatchIsExactAndCaseSensitive) {
  struct Case {
    const char* path;
    int32_t counted;
    const char* body;
  } cases[] = {
      {"/getobjects", 0, ""},
      {"/GetObjects/", 0, ""},
      {"/GetEvents/", 0, ""},
      {"/Spi", 0, ""},
      {"/spi/", 0, ""},
      {"/", 0, ""},
      {"/GetPictur", 0, ""},
      {"/GetObjects", 1, "[]"},
      {"/GetEvents", 1, "[]"},
      {"/GetPicture", 1, "FileNotFound"},
      {"/GetPictureXYZ", 1, "FileNotFound"},
      {"/GetPicture&n=abc", 1, "FileNotFound"},
  };
  for (const auto& c : cases) {
    int32_t before = ctx_.Figures.BgRequests.load();
    size_t lines = ctx_.Log().size();
    HttpAnswer a = Call(c.path);
    EXPECT_EQ(a.Status, 200) << c.path;
    EXPECT_EQ(a.Body, c.body) << c.path;
    EXPECT_EQ(ctx_.Figures.BgRequests.load() - before, c.counted) << c.path;
    ASSERT_EQ(ctx_.Log().size(), lines + 1) << c.path;
    EXPECT_EQ(ctx_.Log().back(), std::string("bridge:8090 ") + c.path);
  }
  EXPECT_TRUE(ctx_.Commands().empty());
  EXPECT_TRUE(ctx_.StatusLines.empty());
  EXPECT_FALSE(ctx_.DailyLogWithoutLock);
}

// CR, LF and DEL come out as \x0d, \x0a and \x7f. GetObjects logs only host and path, GetEvents
// logs its body on a second line, and a denied /spi request leaves only a status line, with its
// password shown as ***.
TEST_F(WebApiTest, RequestTextsCannotStartALineOfTheirOwn) {
  HttpRequest r;
  r.Method = "POST";
  r.RemoteAddress = "192.0.2.7";
  r.Host = "evil\r\nXFORGED host";
  r.Path = "/GetObjects\r\nXFORGED path";
  r.Body = "{}\nXFORGED body";
  api_.HandleRequest(r);
  r.Path = "/GetEvents";
  api_.HandleRequest(r);
  r.Path = "/spi";
  r.UserName = "x\r\nXFORGED user\x7f";
  r.Password = "p\r\nXFORGED password";
  api_.HandleRequest(r);
  r.UserName = "admin";
  r.Password = "qlumb";
  api_.HandleRequest(r);
  EXPECT_EQ(ctx_.Log(), (std::vector<std::string>{
                            "evil\\x0d\\x0aXFORGED host /GetObjects\\x0d\\x0aXFORGED path",
                            "evil\\x0d\\x0aXFORGED host /GetEvents",
                            "{}\\x0aXFORGED body",
                            "< 192.0.2.7 {}\\x0aXFORGED body",
                        }));
  EXPECT_EQ(ctx_.StatusLines, std::vector<std::string>{kDeniedUser +
                                                       "x\\x0d\\x0aXFORGED user\\x7f" +
                                                       kDeniedPassword + "***"});
}

// The body is 4096 bytes kept plus 4 × 1024 × 1024 newlines, so the noted length is 4096 + 4194304
// = 4198400. log[0] is the GetEvents host-and-path line.
TEST_F(WebApiTest, LoggedBodiesAreCutWithTheirLengthNoted) {
  const std::string kept(4096, 'k');
  for (const char* path : {"/GetEvents", "/spi"}) {
    HttpRequest r;
    r.Path = path;
    r.RemoteAddress = "192.0.2.7";
    r.UserName = "admin";
    r.Password = "qlumb";
    r.Body = kept + std::string(4 * 1024 * 1024, '\n');
    api_.HandleRequest(r);
  }
  auto log = ctx_.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], kept + " ...[4198400 bytes]");
  EXPECT_EQ(log[2], "< 192.0.2.7 " + kept + " ...[4198400 bytes]");
  // Exactly 4 KiB is kept whole.
  ctx_.DailyLog.clear();
  Call("/GetEvents", kept);
  EXPECT_EQ(ctx_.Log().back(), kept);
}

// Objects and /spi answer "text/json; charset=utf-8" with "utf-8", and events answer "text/json"
// with "UTF-8". The picture and unknown paths leave both empty.
TEST_F(WebApiTest, ContentTypesPerResource) {
  HttpAnswer objects = Call("/GetObjects");
  EXPECT_EQ(objects.ContentType, "text/json; charset=utf-8");
  EXPECT_EQ(objects.ContentEncoding, "utf-8");
  HttpAnswer events = Call("/GetEvents");
  EXPECT_EQ(events.ContentType, "text/json");
  EXPECT_EQ(events.ContentEncoding, "UTF-8");
  HttpAnswer picture = Call("/GetPicture&n=0");
  EXPECT_EQ(picture.ContentType, "");
  EXPECT_EQ(picture.ContentEncoding, "");
  HttpAnswer other = Call("/other");
  EXPECT_EQ(other.ContentType, "");
  EXPECT_EQ(other.Body, "");
}

// A body whose events_date is not a date makes HandleRequest throw std::invalid_argument. The
// request counter and tick stamp are set before the throw.
TEST_F(WebApiTest, FailingResourceThrowsAfterCounting) {
  EXPECT_THROW(Call("/GetEvents", "{\"events_date\":\"abc\"}"), std::invalid_argument);
  EXPECT_EQ(ctx_.Figures.BgRequests.load(), 1);
  EXPECT_EQ(ctx_.Figures.BgLastRequestTicks.load(), TickCount(ctx_.Time));
}

}  // namespace
}  // namespace ab
