/*
 * Tests the HTTP helpers: AcceptsGzip reads an Accept-Encoding list with quality values,
 * IfNoneMatchHits matches one entity tag against an If-None-Match list, and GzipCompress output is
 * checked by inflating it back.
 */
#include "web/content_negotiation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "gunzip.h"
#include "web/gzip.h"

namespace ab {
namespace {

TEST(AcceptsGzipTest, ListsAndQualities) {
  struct Case {
    std::optional<std::string> header;
    bool gzip;
  };
  // A quality of zero in any spelling refuses, as does one that is not a number or is above 1;
  // x-gzip counts as gzip; a wildcard stands for gzip only when gzip is not named, in either
  // order.
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {"identity", false},
      {"gzip", true},
      {"GZIP", true},
      {"x-gzip", true},
      {"deflate, gzip;q=0.5", true},
      {"gzip, deflate, br", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;q=0.001", true},
      {"gzip;q=abc", false},
      {"gzip;q=2", false},
      {"*", true},
      {"*;q=0", false},
      {"*, gzip;q=0", false},  // naming gzip overrides the wildcard
      {"gzip;q=0, *", false},
      {"br;q=1, *;q=0.1", true},
      {"  gzip  ;  q=1 ,", true},
      {"gzipx", false},
      {"deflate", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    EXPECT_EQ(AcceptsGzip(c.header), c.gzip);
  }
}

TEST(IfNoneMatchTest, ListsStarsAndWeakTags) {
  const std::string tag = "\"abc-1\"";
  struct Case {
    const char* header;
    bool hit;
  };
  // A W/ prefix still matches, letter case matters, and text after a complete tag ("abc-1" with an
  // extra quote) does not spoil the hit.
  const Case cases[] = {
      {"\"abc-1\"", true},
      {"W/\"abc-1\"", true},
      {"*", true},
      {"\"x\", \"abc-1\"", true},
      {"\"x\",W/\"abc-1\"", true},
      {"\"a,b\", \"abc-1\"", true},  // a comma inside a tag is part of it
      {"\"abc-2\"", false},
      {"\"abc-1", false},
      {"abc-1", false},
      {"\"ABC-1\"", false},
      {"", false},
      {"\"x\" junk \"abc-1\"", false},  // malformed from "junk" on
      {"\"abc-1\"\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(IfNoneMatchHits(c.header, tag), c.hit);
  }
}

TEST(GzipTest, InflatesToTheInput) {
  // A fixed seed makes the noise the same on every run.
  std::mt19937 rng(7);
  std::string noise(3 << 20, '\0');  // incompressible, bigger than the first output guess
  for (char& c : noise) c = static_cast<char>(rng());
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "{\"passport\":{\"object_id\":\"" + std::to_string(i) + "\"}},";
  for (const std::string& in : {std::string(), std::string("[]"), text, noise}) {
    SCOPED_TRACE(in.size());
    std::string packed = GzipCompress(in);
    // The gzip header is 10 bytes and the trailer 8, so even empty input packs to at least 18.
    ASSERT_GE(packed.size(), 18u);  // header and trailer at least
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
    EXPECT_EQ(test::Gunzip(packed), in);
  }
  // The repetitive JSON must shrink below a fifth of its size.
  EXPECT_LT(GzipCompress(text).size(), text.size() / 5);
}

}  // namespace
}  // namespace ab
