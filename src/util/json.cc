/*
 * Implements the escaping helpers and the substring readers. JsonGetValue searches the whole text
 * for a key pattern and reads the one value after it. The cursor methods walk forward from pos_
 * and consume one element or one pair per call. The two free cutters run a cursor once and then
 * erase what it consumed. All value readers use BalancedEnd for objects and arrays and
 * NumberRunEnd for numbers, so these values are cut the same way everywhere.
 */
#include "util/json.h"

#include <algorithm>
#include <cstddef>

namespace ab {

namespace {

// Exponents and '+' are not number characters, so "1e5" reads as "1".
bool IsNumberChar(char c) { return c == '-' || c == '.' || (c >= '0' && c <= '9'); }

bool StartsWith(std::string_view s, size_t pos, std::string_view word) {
  return pos <= s.size() && s.substr(pos).starts_with(word);
}

// Index just past the bracket that balances the one at `open_pos`, or npos when the text ends
// first. Every bracket of the kind counts, including those inside strings: callers rely on it.
size_t BalancedEnd(std::string_view s, size_t open_pos) {
  const char open = s[open_pos];
  // Callers pass only '{' or '['. Example: for [1,[2]] from index 0, the depth goes 1, 2, 1, 0 and
  // the result is 7, just past the last bracket.
  const char close = open == '{' ? '}' : ']';
  int depth = 0;
  for (size_t i = open_pos; i < s.size(); ++i) {
    if (s[i] == open) {
      ++depth;
    } else if (s[i] == close && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

size_t NumberRunEnd(std::string_view s, size_t pos) {
  while (pos < s.size() && IsNumberChar(s[pos])) ++pos;
  return pos;
}

}  // namespace

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The slash is escaped too, so a/b becomes a\/b, which JsonGetValue turns back into a/b.
    if (c == '"' || c == '\\' || c == '/') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string JsonGetValue(std::string_view json, std::string_view key) {
  std::string pattern;
  pattern.reserve(key.size() + 4);
  pattern.push_back('"');
  pattern.append(key);
  pattern += "\":";
  size_t pos = json.find(pattern);
  if (pos == std::string_view::npos) {
    // On the second try a space goes before the colon: for key id, the pattern "id": becomes "id"
    // :.
    pattern.insert(pattern.size() - 1, 1, ' ');
    pos = json.find(pattern);
    if (pos == std::string_view::npos) return {};
  }
  pos += pattern.size();
  if (pos < json.size() && json[pos] == ' ') ++pos;
  if (pos < json.size() && json[pos] == ':') ++pos;
  if (pos < json.size() && json[pos] == ' ') ++pos;
  if (pos >= json.size()) return {};

  const char c = json[pos];
  if (c == '"') {
    std::string out;
    for (size_t i = pos + 1; i < json.size(); ++i) {
      const char ch = json[i];
      // Only the backslash, quote and slash escapes are undone. Any other escape, such as
      // backslash-n, is kept as backslash and letter. A string with no closing quote yields
      // everything up to the end of the text.
      if (ch == '"') break;
      if (ch == '\\' && i + 1 < json.size()) {
        const char next = json[i + 1];
        if (next == '\\' || next == '"' || next == '/') {
          out.push_back(next);
          ++i;
          continue;
        }
      }
      out.push_back(ch);
    }
    return out;
  }
  if (c == '{' || c == '[') {
    const size_t end = BalancedEnd(json, pos);
    if (end == std::string_view::npos) return {};
    // Strips the outer brackets. For [1,2] at pos 0, end is 5 and the substring is (1, 3), that is
    // 1,2.
    return std::string(json.substr(pos + 1, end - pos - 2));
  }
  // Both words are matched as prefixes, so null and any other word fall through to the empty
  // result.
  if (StartsWith(json, pos, "true")) return "true";
  if (StartsWith(json, pos, "false")) return "false";
  if (IsNumberChar(c)) return std::string(json.substr(pos, NumberRunEnd(json, pos) - pos));
  return {};
}

std::string JsonCursor::NextElement() {
  const std::string_view rest = Rest();
  if (rest.empty()) return {};
  // Anything before the first bracket, such as a comma or spaces, is skipped. Example: for
  // ,{"a":1}x the element is {"a":1} and Rest becomes x.
  const size_t start = rest.find_first_of("{[");
  if (start == std::string_view::npos) {
    pos_ = text_.size();
    return {};
  }
  const size_t end = BalancedEnd(rest, start);
  if (end == std::string_view::npos) {
    // Unbalanced tail: a partial element, but only when something was dropped in front of it;
    // the tail itself stays in the text.
    if (start == 0) return {};
    pos_ += start;
    return std::string(Rest());
  }
  pos_ += end;
  return std::string(rest.substr(start, end - start));
}

bool JsonCursor::NextPair(std::string& key, std::string& value) {
  key.clear();
  value.clear();
  std::string_view rest = Rest();
  // rest always views the tail of text_, so its length gives the offset.
  auto cut = [this, &rest] { pos_ = text_.size() - rest.size(); };

  const size_t first_quote = rest.find('"');
  if (first_quote != std::string_view::npos) rest.remove_prefix(first_quote + 1);
  const size_t key_end = rest.find('"');
  bool found = false;
  if (key_end != std::string_view::npos) {
    key.assign(rest.substr(0, key_end));
    // The closing quote and the one character after it: the colon of a compact pair.
    rest.remove_prefix(std::min(key_end + 2, rest.size()));

    // A '\0' matches no branch, so a key at the very end gives found false with the key already
    // set.
    const char c = rest.empty() ? '\0' : rest.front();
    if (c == '"') {
      size_t i = 1;
      bool closed = false;
      while (i < rest.size()) {
        const char ch = rest[i];
        if (ch == '"') {
          closed = true;
          break;
        }
        // A backslash takes the next character literally: backslash-n yields n, unlike in
        // JsonGetValue.
        if (ch == '\\') {
          if (i + 1 >= rest.size()) break;
          ++i;
        }
        value.push_back(rest[i]);
        ++i;
      }
      if (!closed) {
        // Cut short by the end of the text: keep what was consumed before the value.
        rest.remove_prefix(1);
        cut();
        return false;
      }
      rest.remove_prefix(i + 1);
      found = true;
    } else if (c == '{' || c == '[') {
      const size_t end = BalancedEnd(rest, 0);
      if (end != std::string_view::npos) {
        value.assign(rest.substr(1, end - 2));
        rest.remove_prefix(end);
        found = true;
      }
    } else if (rest.starts_with("true")) {
      value = "true";
      rest.remove_prefix(4);
      found = true;
    } else if (rest.starts_with("false")) {
      value = "false";
      rest.remove_prefix(5);
      found = true;
    } else if (IsNumberChar(c)) {
      const size_t end = NumberRunEnd(rest, 0);
      value.assign(rest.substr(0, end));
      rest.remove_prefix(end);
      found = true;
    }
  }
  // One comma is consumed, so the next call starts at the next key. For "a":1,"b":2 the call gives
  // a and 1 and leaves "b":2.
  if (!rest.empty() && rest.front() == ',') rest.remove_prefix(1);
  cut();
  return found;
}

std::string JsonNextElement(std::string& text) {
  JsonCursor cursor(text);
  std::string element = cursor.NextElement();
  // The element is an owned string, so it stays valid after the text the cursor viewed is erased.
  text.erase(0, cursor.Offset());
  return element;
}

bool JsonNextPair(std::string& text, std::string& key, std::string& value) {
  JsonCursor cursor(text);
  const bool found = cursor.NextPair(key, value);
  text.erase(0, cursor.Offset());
  return found;
}

}  // namespace ab
