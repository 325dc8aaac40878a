/*
 * Reads the Accept-Encoding and If-None-Match values by slicing string_views; only the q value is
 * copied to a string, for strtod. AcceptsGzip splits the list on commas and each member on its
 * first semicolon, and Quality reads the member's q parameter. IfNoneMatchHits walks the quoted
 * entity tags one at a time.
 */
#include "web/content_negotiation.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace ab {
namespace {

// Only space and tab count as whitespace around list members and parameters.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The q of one list member ("gzip;q=0.5"): 1 without a q parameter, 0 for a malformed one.
double Quality(std::string_view params) {
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view p = Trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    // Only the first q parameter of a member counts; other parameters are skipped.
    if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      std::string v(Trim(p.substr(2)));
      // More than five characters gives 0: "0.125" passes, while "0.1250" reads as q=0.
      if (v.empty() || v.size() > 5) return 0;
      char* end = nullptr;
      double q = std::strtod(v.c_str(), &end);
      // The whole text must parse: "0.5x" gives 0. The !(q >= 0) test also rejects NaN and
      // negative values.
      if (end != v.c_str() + v.size() || !(q >= 0) || q > 1) return 0;
      return q;
    }
  }
  return 1;
}

}  // namespace

bool AcceptsGzip(const std::optional<std::string>& accept_encoding) {
  if (!accept_encoding) return false;
  std::string_view list = *accept_encoding;
  std::optional<double> gzip_q, any_q;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view member = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    size_t semi = member.find(';');
    std::string_view coding = Trim(member.substr(0, semi));
    double q = semi == std::string_view::npos ? 1 : Quality(member.substr(semi + 1));
    if (EqualsNoCase(coding, "gzip") || EqualsNoCase(coding, "x-gzip")) {
      // With several gzip members the highest q wins: "gzip;q=0, x-gzip;q=0.3" gives 0.3, so the
      // answer is true.
      gzip_q = gzip_q ? std::max(*gzip_q, q) : q;
    } else if (coding == "*") {
      // With several "*" members, the last one counts.
      any_q = q;
    }
  }
  // A named gzip outranks "*": "gzip;q=0, *" gives false.
  if (gzip_q) return *gzip_q > 0;
  return any_q && *any_q > 0;
}

bool IfNoneMatchHits(std::string_view list, std::string_view etag) {
  std::string_view want = etag;
  // Weak comparison: a W/ prefix is stripped from both the tag and each list member.
  if (want.starts_with("W/")) want.remove_prefix(2);
  for (;;) {
    while (!list.empty() && (IsSpace(list.front()) || list.front() == ',')) list.remove_prefix(1);
    if (list.empty()) return false;
    // A "*" reached before any malformed member matches every tag.
    if (list.front() == '*') return true;
    if (list.starts_with("W/")) list.remove_prefix(2);
    // An unquoted member ends the walk with no match, even if a later member would match.
    if (list.empty() || list.front() != '"') return false;
    size_t close = list.find('"', 1);
    if (close == std::string_view::npos) return false;
    // Compared with the quotes included, so "abc" matches both "abc" and W/"abc".
    if (list.substr(0, close + 1) == want) return true;
    list.remove_prefix(close + 1);
  }
}

}  // namespace ab
