#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace ab {
namespace {

// Texts walked to their end both ways; the cursor must give the same cuts and leave the same rest
// at every step, partial elements and stops included.
const std::vector<std::string> kWalkTexts = {
    "",
    R"({"a":1},{"b":{"c":2}})",
    R"({"n":1},[2,3],{"n":4})",
    "  ,{\"a\":1} x, [1,[2]],3",
    R"({"s":"}"},{"t":1})",
    R"({"a":1},{"b":)",
    "abc, 1",
    R"({"$c$":"tableload","name":"otvl","count":17,"ok":true})",
    R"("s":"a\"b\\c\nd\/","t":0,"o":{"x":{"y":1}},"a":[1,[2]],"z":null,"q":1)",
    R"("a":true,"b":false,"c":-1.5e3,"d":"xy)",
    R"("a" :1,"b":2)",
    "\"a\":\"x\\",
};

TEST(JsonCursorTest, ElementWalkMatchesTheErasingWalk) {
  for (const std::string& text : kWalkTexts) {
    std::string erased = text;
    JsonCursor cursor(text);
    for (int step = 0; step < 64; ++step) {
      const std::string expected = JsonNextElement(erased);
      EXPECT_EQ(cursor.NextElement(), expected) << text << " step " << step;
      EXPECT_EQ(cursor.Rest(), erased) << text << " step " << step;
      if (expected.empty()) break;
    }
  }
}

TEST(JsonCursorTest, PairWalkMatchesTheErasingWalk) {
  for (const std::string& text : kWalkTexts) {
    std::string erased = text;
    JsonCursor cursor(text);
    for (int step = 0; step < 64; ++step) {
      std::string k1 = "stale", v1 = "stale", k2 = "stale", v2 = "stale";
      const bool found = JsonNextPair(erased, k1, v1);
      EXPECT_EQ(cursor.NextPair(k2, v2), found) << text << " step " << step;
      EXPECT_EQ(k2, k1) << text << " step " << step;
      EXPECT_EQ(v2, v1) << text << " step " << step;
      EXPECT_EQ(cursor.Rest(), erased) << text << " step " << step;
      if (!found) break;
    }
  }
}

// A text of one element per memory page, the pages it must not read made unreadable. Any read
// outside the open pages faults, so a walk that passes proves each cut reads only the bytes from
// its offset to the end of the element it returns: a bounded amount per element, so the whole
// walk is linear in the text.
class PagedText {
 public:
  explicit PagedText(size_t pages) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
                                     pages_(pages) {
    void* p = mmap(nullptr, page_ * pages_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    if (base_) std::memset(base_, ' ', page_ * pages_);
  }
  ~PagedText() {
    if (base_) munmap(base_, page_ * pages_);
  }
  PagedText(const PagedText&) = delete;
  PagedText& operator=(const PagedText&) = delete;

  bool Ok() const { return base_ != nullptr; }
  void Put(size_t page, std::string_view s) { std::memcpy(base_ + page * page_, s.data(), s.size()); }
  std::string_view Text() const { return {base_, page_ * pages_}; }
  void CloseAll() { ASSERT_EQ(mprotect(base_, page_ * pages_, PROT_NONE), 0); }
  void Open(size_t page) { ASSERT_EQ(mprotect(base_ + page * page_, page_, PROT_READ), 0); }
  void Close(size_t page) { ASSERT_EQ(mprotect(base_ + page * page_, page_, PROT_NONE), 0); }

 private:
  size_t page_;
  size_t pages_;
  char* base_;
};

std::string Element(size_t k) {
  return R"({"name":"bg","inc_counter":)" + std::to_string(k) + R"(,"zap":[{"t":"x"}]})";
}

constexpr size_t kPages = 2000;

TEST(JsonCursorTest, ElementWalkReadsEachElementOnce) {
  PagedText paged(kPages);
  ASSERT_TRUE(paged.Ok());
  for (size_t k = 0; k < kPages; ++k) paged.Put(k, (k ? "," : "") + Element(k));
  paged.CloseAll();
  paged.Open(0);
  JsonCursor cursor(paged.Text());
  for (size_t k = 0; k < kPages; ++k) {
    // The cut starts in the previous element's page and ends in this one.
    if (k > 0) paged.Open(k);
    ASSERT_EQ(cursor.NextElement(), Element(k));
    if (k > 0) paged.Close(k - 1);
  }
  EXPECT_EQ(cursor.NextElement(), "");
}

TEST(JsonCursorTest, PairWalkReadsEachPairOnce) {
  PagedText paged(kPages);
  ASSERT_TRUE(paged.Ok());
  for (size_t k = 0; k < kPages; ++k) paged.Put(k, "\"f" + std::to_string(k) + "\":" + Element(k));
  paged.CloseAll();
  paged.Open(0);
  JsonCursor cursor(paged.Text());
  std::string key, value;
  for (size_t k = 0; k < kPages; ++k) {
    if (k > 0) paged.Open(k);
    ASSERT_TRUE(cursor.NextPair(key, value));
    ASSERT_EQ(key, "f" + std::to_string(k));
    const std::string e = Element(k);
    ASSERT_EQ(value, e.substr(1, e.size() - 2));
    if (k > 0) paged.Close(k - 1);
  }
  EXPECT_FALSE(cursor.NextPair(key, value));
}

}  // namespace
}  // namespace ab
