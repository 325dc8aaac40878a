/*
 * Tests RequestParser, which takes an HTTP request in pieces through Feed and reports kNeedMore,
 * kComplete, kRefused with a status, or kTruncated after FinishInput. Parse feeds one byte string
 * in pieces of several sizes, so each case must give the same result whatever the split.
 * RequestLimits holds a framing limit, HeaderLimit, applied to the request line, fields, chunk
 * lines and trailers together, and a body limit; crossing them gives 431 and 413. An optional
 * RequestBudget is shared between parsers: memory is taken from it before a buffer grows and is
 * all returned once the parsers are gone.
 */
#include "web/request_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ab {
namespace {

using Result = RequestParser::Result;

// What a test checks after parsing: the final state, the status given on refusal, and the body
// collected.
struct Outcome {
  Result State;
  int Status;
  std::string Body;
};

// Feeds the bytes in pieces of `step` (0: all at once), then, if asked, closes the input.
Outcome Parse(const std::string& bytes, size_t step, bool close, RequestLimits limits,
            RequestBudget* budget = nullptr) {
  RequestParser p(limits, budget);
  Result r = Result::kNeedMore;
  size_t at = 0;
  do {
    // With step 0 the whole string goes in one Feed; otherwise the last piece is whatever is left,
    // so 10 bytes with step 7 go in as 7 then 3.
    size_t n = step == 0 ? bytes.size() : std::min(step, bytes.size() - at);
    r = p.Feed(std::string_view(bytes).substr(at, n));
    at += n;
  } while (r == Result::kNeedMore && at < bytes.size());
  // FinishInput is needed for a body with no length, which ends only when the input closes.
  if (close) r = p.FinishInput();
  return {r, p.RefusalStatus(), p.Request().Body};
}

// 128 bytes of framing and 64 bytes of body.
constexpr RequestLimits kSmall{128, 64};

TEST(RequestParserTest, WholeRequestsInAnySplit) {
  struct Case {
    const char* name;
    std::string bytes;
    bool close;
    std::string body;
  } cases[] = {
      {"get", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", false, ""},
      {"length", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", false, "hello"},
      {"chunked with extension and trailer",
       "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\n"
       "T: 1\r\n\r\n",
       false, "abcde"},
      {"post without length lasts until close", "POST /a HTTP/1.0\r\n\r\n{\"a\":1}", true,
       "{\"a\":1}"},
      {"body exactly at the limit",
       "POST /a HTTP/1.1\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'b'), false,
       std::string(64, 'b')},
  };
  for (const auto& c : cases) {
    // Step 1 splits every CRLF and chunk-size line; step 40 falls inside the body of the longer
    // cases.
    for (size_t step : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{40}}) {
      Outcome o = Parse(c.bytes, step, c.close, kSmall);
      EXPECT_EQ(o.State, Result::kComplete) << c.name << " step " << step;
      EXPECT_EQ(o.Body, c.body) << c.name << " step " << step;
    }
  }
}

TEST(RequestParserTest, RefusalsAtTheSmallestInputThatPassesALimit) {
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool close;
    int status;
  } cases[] = {
      {"header fields", "GET / HTTP/1.1\r\nX: " + std::string(200, 'a') + "\r\n\r\n", false, 431},
      {"endless chunk-size line", chunked + "1;" + std::string(200, 'e'), false, 431},
      {"endless chunk extension value", chunked + "1;a=\"" + std::string(200, 'e'), false, 431},
      {"endless trailer", chunked + "0\r\nT: " + std::string(200, 't'), false, 431},
      {"many trailer fields", chunked + "0\r\n" + [] {
         std::string t;
         // 40 trailer lines of 6 bytes each add 240 bytes, far past the 128-byte framing limit.
         for (int i = 0; i < 40; ++i) t += "T: 1\r\n";
         return t;
       }(), false, 431},
      // Each one-byte chunk costs five framing bytes: the framing runs out before the body.
      {"framing of tiny chunks", chunked + [] {
         std::string t;
         // 40 chunks bring 200 framing bytes but only 40 body bytes, so 431 comes while the body
         // is still under 64.
         for (int i = 0; i < 40; ++i) t += "1\r\nx\r\n";
         return t;
       }(), false, 431},
      {"announced body", "POST / HTTP/1.1\r\nContent-Length: 65\r\n\r\n", false, 413},
      {"chunked body", chunked + "41\r\n" + std::string(65, 'c') + "\r\n0\r\n\r\n", false, 413},
      {"chunked body in pieces", chunked + "20\r\n" + std::string(32, 'c') + "\r\n21\r\n" +
                                     std::string(33, 'c') + "\r\n0\r\n\r\n",
       false, 413},
      {"body until close", "POST / HTTP/1.1\r\n\r\n" + std::string(65, 'd'), true, 413},
      {"not http", "NONSENSE\r\n\r\n", false, 400},
      {"bad chunk size", chunked + "zz\r\n", false, 400},
      {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 1\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n",
       false, 400},
  };
  for (const auto& c : cases) {
    for (size_t step : {size_t{0}, size_t{1}, size_t{16}}) {
      Outcome o = Parse(c.bytes, step, c.close, kSmall);
      EXPECT_EQ(o.State, Result::kRefused) << c.name << " step " << step;
      EXPECT_EQ(o.Status, c.status) << c.name << " step " << step;
    }
  }
}

TEST(RequestParserTest, FramingJustUnderTheHeaderLimitIsAccepted) {
  // Request line and fields 47 bytes, "1;" + 70 extension bytes + CRLF, CRLF after the data,
  // last chunk and end: 128 bytes of framing, the limit.
  std::string r = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(r.size(), 47u);
  // The body byte x is not counted as framing: 47 + 74 + 2 + 3 + 2 = 128.
  r += "1;" + std::string(70, 'e') + "\r\nx\r\n0\r\n\r\n";
  for (size_t step : {size_t{0}, size_t{1}}) {
    Outcome o = Parse(r, step, false, kSmall);
    EXPECT_EQ(o.State, Result::kComplete) << step;
    EXPECT_EQ(o.Body, "x");
  }
  // One extension byte more passes it, whether it arrives at once or byte by byte.
  r.insert(r.find("\r\nx"), "e");
  for (size_t step : {size_t{0}, size_t{1}}) EXPECT_EQ(Parse(r, step, false, kSmall).Status, 431);
}

TEST(RequestParserTest, HeldBytesStayBoundedWhateverIsSent) {
  // 16 KiB of framing and 4 MiB of body.
  RequestLimits limits{16 * 1024, 4 * 1024 * 1024};
  RequestParser p(limits, nullptr);
  ASSERT_EQ(p.Feed("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;"), Result::kNeedMore);
  const std::string endless(16384, 'e');
  Result r = Result::kNeedMore;
  int pieces = 0;
  // Each piece is 16 KiB of extension, so the limit is passed by the first or second piece; the
  // cap of 1000 only bounds a failing run.
  for (; pieces < 1000 && r == Result::kNeedMore; ++pieces) r = p.Feed(endless);
  EXPECT_EQ(r, Result::kRefused);
  EXPECT_EQ(p.RefusalStatus(), 431);
  EXPECT_LE(pieces, 2);
  // However much is sent, the parser holds at most twice the framing limit.
  EXPECT_LE(p.Held(), 2 * limits.HeaderLimit);
}

TEST(RequestParserTest, BudgetIsTakenBeforeGrowingAndGivenBack) {
  RequestBudget budget(1000);
  {
    // The first parser keeps its 600-byte body charged against the budget of 1000, with InUse
    // equal to Held.
    RequestParser p({128, 4096}, &budget);
    ASSERT_EQ(p.Feed("POST / HTTP/1.1\r\nContent-Length: 600\r\n\r\n"), Result::kNeedMore);
    EXPECT_EQ(p.Feed(std::string(600, 'a')), Result::kComplete);
    EXPECT_EQ(budget.InUse(), p.Held());
    EXPECT_GE(p.Held(), 600u);
    EXPECT_LE(p.Held(), 1000u);
    // A second request finds the budget short: refused before anything is allocated.
    RequestParser q({128, 4096}, &budget);
    ASSERT_EQ(q.Feed("POST / HTTP/1.1\r\nContent-Length: 600\r\n\r\n"), Result::kNeedMore);
    // Another 600 would go over 1000, so q is refused with 503 when its body arrives.
    EXPECT_EQ(q.Feed(std::string(600, 'a')), Result::kRefused);
    EXPECT_EQ(q.RefusalStatus(), 503);
    EXPECT_LE(budget.InUse(), 1000u);
  }
  // Both parsers are destroyed here, so every byte charged has been given back.
  EXPECT_EQ(budget.InUse(), 0u);
}

TEST(RequestParserTest, AbruptEndsAndLeftovers) {
  // Closed before the request was whole: nothing to answer.
  for (const char* bytes : {"", "GET / HT", "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab",
                            "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab"}) {
    // Empty input, a cut-off request line, 2 of 4 body bytes, and a chunk missing its CRLF all end
    // as truncated rather than refused.
    EXPECT_EQ(Parse(bytes, 0, true, kSmall).State, Result::kTruncated) << bytes;
  }
  // Bytes after a whole request are not part of it.
  RequestParser p(kSmall, nullptr);
  // Feed stops at the end of the first request; the second request and any later bytes are
  // ignored, and the state stays complete.
  EXPECT_EQ(p.Feed("GET / HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n"), Result::kComplete);
  EXPECT_EQ(p.Feed("more"), Result::kComplete);
  EXPECT_EQ(p.Request().Path, "/");
}

TEST(RequestParserTest, WhatTheHandlerAndTheServerRead) {
  RequestParser p({1024, 64}, nullptr);
  // The path is percent-decoded and the query is dropped, the first Host is kept, and the user
  // name ends at the first colon, so a colon in the password stays.
  ASSERT_EQ(p.Feed("HEAD /Get%4fbjects?x=1 HTTP/1.1\r\nHost: one\r\nHost: two\r\n"
                   "Authorization: Basic dTpwOnE=\r\nExpect: 100-continue\r\n"
                   "Content-Length: 2\r\n\r\n"),
            Result::kNeedMore);
  // HeaderDone is true while the body is still pending, so the server can answer Expect:
  // 100-continue before reading the body.
  ASSERT_TRUE(p.HeaderDone());
  EXPECT_TRUE(p.WantsContinue());
  EXPECT_TRUE(p.Head());
  EXPECT_TRUE(p.HandledMethod());
  EXPECT_EQ(p.Authorization(), AuthKind::kBasic);
  EXPECT_EQ(p.Request().Method, "HEAD");
  EXPECT_EQ(p.Request().Path, "/GetObjects");
  EXPECT_EQ(p.Request().Host, "one");
  EXPECT_EQ(p.Request().UserName, "u");
  EXPECT_EQ(p.Request().Password, "p:q");
  EXPECT_EQ(p.Feed("ok"), Result::kComplete);
  // Once the request is complete WantsContinue turns false, so no interim answer goes out after
  // the body.
  EXPECT_FALSE(p.WantsContinue());

  RequestParser other(kSmall, nullptr);
  ASSERT_EQ(other.Feed("PUT / HTTP/1.1\r\nAuthorization: Bearer x\r\n\r\n"), Result::kComplete);
  // PUT is parsed to the end but marked as not handled; any scheme other than Basic is kOther.
  EXPECT_FALSE(other.HandledMethod());
  EXPECT_EQ(other.Authorization(), AuthKind::kOther);
}

}  // namespace
}  // namespace ab
