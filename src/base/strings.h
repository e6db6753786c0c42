// Small text helpers shared by every module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emberly::str {

std::string_view Trim(std::string_view s);
std::string Lower(std::string_view s);
/// ASCII case-insensitive equality, the way member names are matched.
bool EqualFold(std::string_view a, std::string_view b);
bool StartsWith(std::string_view s, std::string_view prefix);
bool Contains(std::string_view s, std::string_view part);
std::vector<std::string> Split(std::string_view s, char sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
/// Leading part of at most n bytes (a plain byte cut).
std::string Clip(std::string_view s, size_t n);

/// A system message made to read as part of a log line: its first letter
/// lower-cased, unless it starts an acronym ("DNS", "TCP").
std::string LowerFirst(std::string s);

/// Text safe between HTML tags and inside quoted attribute values.
std::string HtmlEscape(std::string_view s);
/// Percent-encodes every byte except the unreserved ones (letters, digits,
/// "-_.~") and those in keep; spaceAsPlus writes a space as '+' (forms).
std::string PercentEscape(std::string_view s, std::string_view keep = {},
                          bool spaceAsPlus = false);
/// Appends the low `digits` hex digits of v, most significant first.
void AppendHex(std::string& out, uint64_t v, int digits, bool upper = false);

/// "host:port", with an IPv6 literal in brackets.
std::string JoinHostPort(std::string_view host, int port);
/// Splits "host:port" or "[v6]:port"; the port must be all digits.
bool SplitHostPort(std::string_view address, std::string* host, std::string* port);

/// A strict dotted quad ("192.168.1.20"): four decimal parts of 0-255
/// without leading zeros. Shorthands such as "127.1" or "0x7f.1", which
/// some resolvers accept, are refused.
std::optional<std::array<uint8_t, 4>> ParseIPv4(std::string_view s);
/// The dotted-quad text of four address bytes.
std::string Dotted(const uint8_t* b);

/// Length of the well-formed UTF-8 sequence at s[i] (1 for ASCII), or 0
/// when it is cut short, overlong, a surrogate or beyond U+10FFFF. The
/// code point goes to *rune when asked for.
size_t Utf8Sequence(std::string_view s, size_t i, char32_t* rune = nullptr);

}  // namespace emberly::str
