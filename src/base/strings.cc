/*
 * Provides byte-level text helpers: trimming, ASCII case folding, splitting and joining, HTML and
 * percent escaping, host:port handling, strict IPv4 parsing and UTF-8 checking. Case handling
 * touches only 'A' to 'Z', so every other byte passes through unchanged. PercentEscape builds on
 * AppendHex, and JoinHostPort and SplitHostPort add and remove brackets around hosts that hold a
 * colon.
 */
#include "base/strings.h"

#include <algorithm>
#include <charconv>

namespace emberly::str {

namespace {
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
}  // namespace

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    // When at is npos, at - start wraps, but substr clamps to the end, so the last piece is the
    // rest: an empty s gives one empty piece and "a,," gives "a", "", "".
    out.emplace_back(s.substr(start, at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string Clip(std::string_view s, size_t n) {
  return std::string(s.substr(0, n));
}

std::string LowerFirst(std::string s) {
  bool upper0 = !s.empty() && s[0] >= 'A' && s[0] <= 'Z';
  bool upper1 = s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z';
  // Only a capital followed by a non-capital is lowered: "Connection" becomes "connection", while
  // "DNS" stays as it is.
  if (upper0 && !upper1) s[0] = LowerAscii(s[0]);
  return s;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string PercentEscape(std::string_view s, std::string_view keep, bool spaceAsPlus) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    // A NUL byte is always escaped, even when keep holds one.
    if (unreserved || (c != 0 && keep.find(char(c)) != std::string_view::npos)) {
      out += char(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      // Any other byte becomes '%' and two upper-case hex digits, so a space without spaceAsPlus
      // gives "%20".
      AppendHex(out, c, 2, true);
    }
  }
  return out;
}

void AppendHex(std::string& out, uint64_t v, int digits, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits above the requested count are dropped: v 0x1ab with digits 2 gives "ab".
  for (int i = digits - 1; i >= 0; --i) out += hex[(v >> (4 * i)) & 15];
}

std::string JoinHostPort(std::string_view host, int port) {
  std::string h(host);
  // Any colon marks an IPv6 literal: ("::1", 80) gives "[::1]:80".
  if (Contains(host, ":")) h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

bool SplitHostPort(std::string_view address, std::string* host, std::string* port) {
  if (address.starts_with('[')) {
    // With a bracket the first "]:" ends the host; "[::1]" alone has none and fails.
    size_t close = address.find("]:");
    if (close == std::string_view::npos) return false;
    *host = address.substr(1, close - 1);
    *port = address.substr(close + 2);
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    *host = address.substr(0, colon);
    *port = address.substr(colon + 1);
    // An unbracketed host that still holds a colon, as in "::1:80", is refused.
    if (Contains(*host, ":")) return false;
  }
  // Host and port are already written here, so they hold the split pieces even when false comes
  // back.
  return !port->empty() && port->find_first_not_of("0123456789") == std::string::npos;
}

std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  const char* p = s.data();
  const char* end = p + s.size();
  for (size_t i = 0; i < 4; ++i) {
    // From the second part on, a '.' must come before the digits.
    if (i > 0 && (p == end || *p++ != '.')) return std::nullopt;
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    unsigned v = 0;
    auto [next, ec] = std::from_chars(p, end, v);
    // Refuses values over 255, more than three digits and a leading zero such as "01"; a lone "0"
    // passes.
    if (ec != std::errc() || v > 255 || next - p > 3 || (*p == '0' && next - p > 1))
      return std::nullopt;
    out[i] = static_cast<uint8_t>(v);
    p = next;
  }
  // Trailing text, such as a fifth part, makes the parse fail.
  if (p != end) return std::nullopt;
  return out;
}

std::string Dotted(const uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

size_t Utf8Sequence(std::string_view s, size_t i, char32_t* rune) {
  if (i >= s.size()) return 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t n;
  char32_t r;
  if (c < 0x80) {
    n = 1, r = c;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(k) & 0x3F);
  }
  // Gives the smallest code point for each length, indexed by n, so overlong forms fail: C0 80
  // decodes to 0, which is below 0x80.
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  if (rune) *rune = r;
  return n;
}

}  // namespace emberly::str
