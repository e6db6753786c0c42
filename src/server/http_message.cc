// The request and reply values and the URL decoding they rest on.
#include <algorithm>

#include "base/strings.h"
#include "server/http_internal.h"

namespace emberly::server {

namespace {

// -1 marks a character that is not a hex digit, so the caller can reject the escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> Unescape(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // An escape needs two characters after '%': in "a%4" the '%' at index 1 has only one after
      // it, so the whole string is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // The two digits make one byte: "%2F" gives 2*16+15 = 47.
      out += char(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && query) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// A malformed escape leaves the text as it came, so callers always get a string.
std::string UrlDecode(std::string_view s, bool query) {
  auto out = Unescape(s, query);
  return out ? *out : std::string(s);
}

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (str::EqualFold(k, name)) return v;
  return "";
}

std::optional<std::string> Request::Query(std::string_view name) const {
  if (query.empty()) return std::nullopt;
  for (const std::string& part : str::Split(query, '&')) {
    if (part.empty()) continue;
    size_t eq = part.find('=');
    // With no '=', substr(0, npos) takes the whole part as the key.
    auto key = Unescape(std::string_view(part).substr(0, eq), true);
    if (!key || *key != name) continue;
    // A bare key, as in "?force", counts as present with an empty value.
    if (eq == std::string::npos) return std::string();
    auto value = Unescape(std::string_view(part).substr(eq + 1), true);
    // A value with a malformed escape is skipped, so a later part of the same name may still
    // match.
    if (value) return *value;
  }
  return std::nullopt;
}

void Response::Set(std::string_view name, std::string value) {
  // Erasing first leaves one header per name, whatever its letter case, and the new one goes last.
  std::erase_if(headers, [&](const auto& h) { return str::EqualFold(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

bool Response::Has(std::string_view name) const {
  for (const auto& h : headers)
    if (str::EqualFold(h.first, name)) return true;
  return false;
}

std::string Response::Get(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (str::EqualFold(k, name)) return v;
  return "";
}

}  // namespace emberly::server
