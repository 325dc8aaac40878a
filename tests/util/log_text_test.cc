#include "util/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ab {
namespace {

TEST(LogTextTest, ControlBytesEscapedEverythingElseKept) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"/GetObjects", "/GetObjects"},
      {"a\r\nb", "a\\x0d\\x0ab"},
      {std::string("\0\x1f\x7f", 3), "\\x00\\x1f\\x7f"},
      {"tab\there", "tab\\x09here"},
      // Windows-1251 letters and the bytes above 0x7f are text, not control.
      {"\xc4\xee\xf1\xf2\xf3\xef \x80\xff", "\xc4\xee\xf1\xf2\xf3\xef \x80\xff"},
      {"\\x0d stays", "\\x0d stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlBytes(c.in), c.out) << c.in;
}

TEST(LogTextTest, LongTextIsCutWithItsFullLength) {
  EXPECT_EQ(LoggedText(std::string(kLoggedBodyLimit, 'a')), std::string(4096, 'a'));
  EXPECT_EQ(LoggedText(std::string(kLoggedBodyLimit + 1, 'a')),
            std::string(4096, 'a') + " ...[4097 bytes]");
  // The limit counts the bytes received, not the escaped text.
  EXPECT_EQ(LoggedText("ab\ncd", 3), "ab\\x0a ...[5 bytes]");
}

}  // namespace
}  // namespace ab
