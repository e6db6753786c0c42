/*
 * Decides which requests the dashboard answers. HostHeaderName parses a Host header into a
 * normalised name, and HostAllowed checks that name against IP literals, localhost, .local names,
 * the machine's own name and configured extras. SameOrigin compares Sec-Fetch-Site, Origin or
 * Referer with the Host header. It also builds the Content-Security-Policy with a per-reply style
 * nonce, drawn from std::random_device.
 */
#include "server/guard.h"

#include <algorithm>
#include <cstdint>
#include <random>

#include <boost/asio/ip/address.hpp>

#include "base/strings.h"

namespace emberly::server {

namespace {

// A port: one to five decimal digits.
bool IsDigits(std::string_view s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsV6(std::string_view s) {
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(std::string(s), ec);
  return !ec;
}


// Lower case without the trailing dot of a fully qualified name.
std::string NormalName(std::string_view s) {
  // Only one trailing dot is dropped, so "pc.." keeps one.
  if (s.ends_with('.')) s.remove_suffix(1);
  return str::Lower(s);
}

// The host[:port] of an http:// address; nullopt for any other scheme. With
// whole set, nothing may follow the authority (an Origin has no path).
std::optional<std::string_view> HttpAuthority(std::string_view url, bool whole) {
  constexpr std::string_view scheme = "http://";
  // The scheme test ignores case. Any other scheme, https included, gives nullopt, so such an
  // Origin never counts as the same origin.
  if (url.size() < scheme.size() || !str::EqualFold(url.substr(0, scheme.size()), scheme))
    return std::nullopt;
  url.remove_prefix(scheme.size());
  const size_t end = url.find_first_of("/?#");
  // An Origin followed by a path is refused, while a Referer is cut at its first '/', '?' or '#'.
  if (whole && end != std::string_view::npos) return std::nullopt;
  return url.substr(0, end);
}

bool SameAuthority(std::optional<std::string_view> authority, std::string_view host) {
  return authority && !host.empty() && str::EqualFold(*authority, host);
}

}  // namespace

std::optional<std::string> HostHeaderName(std::string_view host) {
  std::string_view name;
  std::string_view rest;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // "[::1]:80" gives name "::1" and rest ":80". The text between the brackets must parse as
    // IPv6.
    name = host.substr(1, close - 1);
    rest = host.substr(close + 1);
    if (!IsV6(name)) return std::nullopt;
  } else {
    const size_t colon = host.find(':');
    name = host.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789.-_") != std::string_view::npos)
      return std::nullopt;
  }
  // Whatever follows the name must be a colon and digits, so "pc:" and "pc:x" are refused.
  if (!rest.empty() && !(rest.starts_with(':') && IsDigits(rest.substr(1))))
    return std::nullopt;
  std::string out = NormalName(name);
  // An empty name is refused, as in ":80".
  if (out.empty()) return std::nullopt;
  return out;
}

bool HostAllowed(std::string_view name, const HostNames& names) {
  if (name.empty()) return false;
  // IP literals pass with no further checks.
  if (str::ParseIPv4(name) || IsV6(name)) return true;
  if (name == "localhost") return true;
  // The length test refuses ".local" standing alone.
  if (name.size() > 6 && name.ends_with(".local")) return true;
  std::string machine = NormalName(names.machine);
  const size_t dot = machine.find('.');
  // With machine "box.corp": "box" passes, "box.lan" passes by home suffix, "box.corp" by its own
  // domain, and "boxer" falls through because its rest does not start with a dot.
  if (!machine.empty() && str::StartsWith(name, machine.substr(0, dot))) {
    // std::min covers dot being npos for a machine name without a domain.
    std::string_view rest = name.substr(std::min(dot, machine.size()));
    if (rest.empty()) return true;
    if (rest.front() == '.') {
      rest.remove_prefix(1);
      for (std::string_view home : kHomeSuffixes)
        if (rest == home) return true;
      // The domain of a full machine name is one of its own.
      if (dot != std::string::npos && rest == std::string_view(machine).substr(dot + 1))
        return true;
      for (const std::string& domain : names.domains)
        if (!domain.empty() && NormalName(domain) == rest) return true;
    }
  }
  // Extra names must match the whole normalised name exactly.
  for (const std::string& extra : names.extra)
    if (!extra.empty() && NormalName(extra) == name) return true;
  return false;
}

bool SameOrigin(const RequestSource& src) {
  // Another port or another name of the same site is still another origin.
  if (!src.fetchSite.empty() && !str::EqualFold(src.fetchSite, "same-origin") &&
      !str::EqualFold(src.fetchSite, "none"))
    return false;
  // Origin takes precedence over Referer. Only when a request carries neither, and passes the
  // fetch-site test, does it count as same-origin.
  if (!src.origin.empty()) return SameAuthority(HttpAuthority(src.origin, true), src.host);
  if (!src.referer.empty()) return SameAuthority(HttpAuthority(src.referer, false), src.host);
  return true;
}

std::string PolicyWithStyleNonce(std::string_view nonce) {
  return std::string(kContentSecurityPolicy) + "; style-src 'self' 'nonce-" +
         std::string(nonce) + "'";
}

std::string NewNonce() {
  static constexpr char b64[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::random_device rd;  // the system's source: a seeded generator is guessable
  uint8_t bytes[18];      // a multiple of 3: no padding needed
  // Each draw fills three bytes from its low 24 bits.
  for (size_t i = 0; i < sizeof bytes; i += 3) {
    const uint32_t r = rd();
    bytes[i] = uint8_t(r);
    bytes[i + 1] = uint8_t(r >> 8);
    bytes[i + 2] = uint8_t(r >> 16);
  }
  std::string out;
  for (size_t i = 0; i < sizeof bytes; i += 3) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    // Three bytes make four 6-bit groups, so 18 bytes give a 24-character nonce.
    for (int shift = 18; shift >= 0; shift -= 6) out += b64[(v >> shift) & 63];
  }
  return out;
}

}  // namespace emberly::server
