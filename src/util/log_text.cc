/*
 * Escapes control bytes in outside texts as \xHH and cuts long texts to a byte limit, noting their
 * full length.
 */
#include "util/log_text.h"

namespace ab {

std::string EscapeControlBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      // High nibble first, then low: a tab (0x09) becomes \x09 and 0x7f becomes \x7f.
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string LoggedText(std::string_view text, size_t limit) {
  // A text of exactly limit bytes stays whole, with no length note.
  if (text.size() <= limit) return EscapeControlBytes(text);
  std::string out = EscapeControlBytes(text.substr(0, limit));
  out += " ...[";
  out += std::to_string(text.size());
  out += " bytes]";
  return out;
}

}  // namespace ab
