#pragma once
// Texts from outside (request paths, Host, user names, bodies, server texts) made safe for a
// log line or a status line: no byte of them may end the line or start one of its own.

#include <cstddef>
#include <string>
#include <string_view>

namespace ab {

// Longest body a log line carries; the rest is left out and the full length noted.
inline constexpr size_t kLoggedBodyLimit = 4096;

// Control bytes (0x00-0x1F, 0x7F) become \xHH with two lower-case hex digits; every other byte,
// Windows-1251 letters included, stays as it is.
std::string EscapeControlBytes(std::string_view text);

// The first `limit` bytes escaped; when the text is longer, followed by
// " ...[<full length> bytes]" so the reader knows it was cut.
std::string LoggedText(std::string_view text, size_t limit = kLoggedBodyLimit);

}  // namespace ab
