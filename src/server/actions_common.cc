// The pieces every action handler is built from: argument checks, the hub
// command shape and reply checks, and the two handler makers.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "base/strings.h"
#include "hub/client.h"
#include "server/actions_internal.h"

namespace emberly::server {

namespace {


// The code point at the front (or back) of s when it is Unicode white space,
// with its length in bytes; 0 when it is not.
size_t SpaceAt(std::string_view s, bool back) {
  // An empty string has nothing left to trim, so the result 0 ends both loops in TrimSpace.
  if (s.empty()) return 0;
  unsigned char c = back ? s.back() : s.front();
  // Space and the range tab through carriage return (tab, LF, VT, FF, CR) are each one byte in
  // UTF-8.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Multi-byte spaces: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
  // U+2029, U+202F, U+205F, U+3000.
  static constexpr std::string_view kSpaces[] = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002",
      "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
      "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f",
      "\u3000"};
  for (std::string_view sp : kSpaces) {
    if (back ? s.ends_with(sp) : s.starts_with(sp)) return sp.size();
  }
  return 0;
}

// A decimal number: optional sign, digits with an optional point, optional
// exponent. No hex, no inf or nan: the hub gets finite numbers only.
std::optional<double> ParseDecimal(std::string_view s) {
  size_t i = 0, n = s.size();
  bool neg = false;
  // The sign is consumed here and applied at the end, and from_chars only sees the text after it.
  // std::from_chars rejects a leading '+', so this is what lets "+5" through.
  if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // digits counts both sides of the point, so "5." and ".5" pass but "." alone and "" fail below.
  size_t start = i, digits = 0;
  auto isDigit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  while (isDigit(i)) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (isDigit(i)) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  // An exponent needs at least one digit after its optional sign, so "1e" and "1e+" fail.
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!isDigit(i)) return std::nullopt;
    while (isDigit(i)) ++i;
  }
  // Any leftover byte rejects the text: "12abc", "0x1" (stops at 'x') and "1,5" all fail. "inf"
  // and "nan" already failed for having no digits.
  if (i != n) return std::nullopt;
  double d = 0;
  auto res = std::from_chars(s.data() + start, s.data() + n, d,
                             std::chars_format::general);
  // When the value is out of range, from_chars leaves d unchanged, so strtod is used to tell the
  // cases apart. "1e-400" becomes 0 and is accepted, while "1e400" becomes infinity and is
  // refused.
  if (res.ec == std::errc::result_out_of_range) {
    // Too small underflows to zero (or a subnormal); too large is no number.
    std::string copy(s.substr(start));
    d = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(d)) return std::nullopt;
  } else if (res.ec != std::errc() || res.ptr != s.data() + n) {
    return std::nullopt;
  }
  // The sign is applied after parsing, so "-0" gives negative zero.
  return neg ? -d : d;
}

// The hub's "error" member as message text.
std::string ErrorText(const json::Value& e) {
  if (e.is_string()) return e.get<std::string>();
  if (e.is_boolean()) return e.get<bool>() ? "true" : "false";
  // Numbers use the same formatting as range errors; arrays, objects and null fall through to the
  // dumped JSON text.
  if (auto d = json::AsNumber(e)) return json::FormatNumber(*d);
  return json::Dump(e);
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceAt(s, false)) s.remove_prefix(n);
  while (size_t n = SpaceAt(s, true)) s.remove_suffix(n);
  return s;
}

Result<json::Value> Decode(std::string_view text) {
  // The depth check runs before the parser, so an over-deep body fails with this message rather
  // than reaching json::Parse.
  if (json::NestingPast(text, kMaxDepth))
    return Fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  return json::Parse(text);
}

const json::Value* Field(const json::Value& req, std::string_view key) {
  // A request that is not an object yields null for every key, so handlers report missing
  // arguments instead of failing on the type.
  if (!req.is_object()) return nullptr;
  auto it = req.find(key);
  return it == req.end() ? nullptr : &*it;
}

namespace {

// Expect's checks of a reply already decoded; nullopt when it passes.
std::optional<std::string> CheckReply(std::string_view reply, const json::Value& decoded,
                                      Words words) {
  // A present, non-null error wins whatever the result says; "error": null counts as no error.
  if (const json::Value* e = json::Member(decoded, "error"); e && !e->is_null())
    return ErrorText(*e);
  const json::Value* result = json::Member(decoded, "result");
  // The reply passes when there is no result member, when the result is not text, or when no words
  // were given.
  if (!result || !result->is_string() || words.size() == 0) return std::nullopt;
  // The result is lower-cased but the words are not, so words must be written in lower case; for
  // example, "Temperature was set" matches "temperature was set".
  std::string lower = str::Lower(result->get_ref<const std::string&>());
  for (std::string_view w : words)
    if (str::Contains(lower, w)) return std::nullopt;
  // The message carries the whole raw reply so the user sees what the hub said.
  return "unexpected hub reply: " + std::string(reply);
}

}  // namespace

Result<std::string> Expect(Result<std::string> reply, Words words) {
  // A failed send passes through with its own error.
  if (!reply) return reply;
  auto decoded = json::Parse(*reply);
  // A reply that is not JSON passes Expect unchanged. SendRaw, which must embed the reply, refuses
  // it instead.
  if (!decoded) return reply;  // only the members matter; nothing to read
  if (auto why = CheckReply(*reply, *decoded, words)) return Fail(*why);
  return reply;
}

Result<std::string> Send(hub::Client& hub, const json::Value& command,
                         Words words) {
  return Expect(hub.Send(command), words);
}

Result<json::Raw> SendRaw(hub::Client& hub, const json::Value& command, Words words) {
  auto reply = hub.Send(command);
  if (!reply) return Fail(reply.error());
  // Decoded once: the checks read it, and the reply is known to be JSON.
  auto decoded = json::Parse(*reply);
  if (!decoded) return Fail("unexpected hub reply: " + *reply);
  if (auto why = CheckReply(*reply, *decoded, words)) return Fail(*why);
  return json::CompactValid(*reply);
}

Result<double> CheckNum(const json::Value* value, std::string_view key,
                        double min, double max) {
  std::optional<double> d;
  // A JSON number is taken as is, and a text is parsed after trimming. Booleans, null, arrays and
  // objects leave d empty and fail as "must be a number".
  if (value && value->is_number()) {
    d = json::AsNumber(*value);
  } else if (value && value->is_string()) {
    d = ParseDecimal(TrimSpace(value->get_ref<const std::string&>()));
  }
  if (!d) return Fail(std::string(key) + " must be a number");
  // Both bounds are inclusive; with 5..35, the text " 35 " passes and 36 fails with the value and
  // the range in the message.
  if (*d < min || *d > max) {
    return Fail(std::string(key) + " " + json::FormatNumber(*d) + " out of range " +
                json::FormatNumber(min) + ".." + json::FormatNumber(max));
  }
  return *d;
}

Result<double> Num(const json::Value& req, std::string_view key, double min,
                   double max) {
  const json::Value* v = Field(req, key);
  // An absent key reports "required", while a key present as null reaches CheckNum and reports
  // "must be a number".
  if (!v) return Fail(std::string(key) + " required");
  return CheckNum(v, key, min, max);
}

Result<double> NumDefault(const json::Value& req, std::string_view key,
                          double min, double max, double def) {
  const json::Value* v = Field(req, key);
  // Only absent, null or exactly "" give def. "  " is not caught here: it trims to empty in
  // CheckNum, has no digits and fails.
  if (!v || v->is_null() ||
      (v->is_string() && v->get_ref<const std::string&>().empty())) {
    return def;
  }
  return CheckNum(v, key, min, max);
}

Result<std::vector<std::string>> Zones(const json::Value& req) {
  const json::Value* v = Field(req, "zones");
  auto bad = [] { return Fail("zones must be a non-empty array of zone names"); };
  // The names are not trimmed, and duplicates are kept; the first element that is not a non-empty
  // text fails the whole list.
  if (!v || !v->is_array() || v->empty()) return bad();
  std::vector<std::string> names;
  names.reserve(v->size());
  for (const auto& e : *v) {
    if (!e.is_string() || e.get_ref<const std::string&>().empty()) return bad();
    names.push_back(e.get<std::string>());
  }
  return names;
}

bool Truthy(const json::Value* value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  // Any non-zero number is true, including 0.5 and -1.
  if (auto d = json::AsNumber(*value)) return *d != 0;
  if (value->is_string()) {
    const auto& s = value->get_ref<const std::string&>();
    // Matching is exact and case-sensitive: "True", "yes" and " 1" are false.
    return s == "true" || s == "1";
  }
  return false;
}

std::string TextOf(const json::Value* value) {
  return value && value->is_string() ? value->get<std::string>()
                                     : std::string();
}

std::string Trimmed(const json::Value* value) {
  // TrimSpace returns a view into TextOf's temporary string, so it is copied here before that
  // temporary is destroyed.
  return std::string(TrimSpace(TextOf(value)));
}

json::Value ZoneList(const std::vector<std::string>& names) {
  json::Value list = json::Value::array();
  for (const auto& n : names) list.push_back(n);
  return list;
}

ActionFn ZoneValue(std::string key, double min, double max, std::string word,
                   std::string command) {
  // The closure owns moved copies of its parameters, so it holds no references to the caller's
  // strings.
  return [key = std::move(key), min, max, word = std::move(word),
          command = std::move(command)](
             hub::Client& hub, const json::Value& req) -> Result<json::Raw> {
    // The value is read before the zones, so a request with both wrong reports the value error.
    auto value = Num(req, key, min, max);
    if (!value) return Fail(value.error());
    auto names = Zones(req);
    if (!names) return Fail(names.error());
    json::Value c = hub::Command(command, json::Value::array({*value, ZoneList(*names)}));
    // An empty word gives an empty Words list, which skips the result text check.
    if (word.empty()) return SendRaw(hub, c);
    return SendRaw(hub, c, {word});
  };
}

ActionFn OnOffZones(std::string onCommand, std::string word,
                    std::string offCommand) {
  return [onCommand = std::move(onCommand), word = std::move(word),
          offCommand = std::move(offCommand)](
             hub::Client& hub, const json::Value& req) -> Result<json::Raw> {
    auto names = Zones(req);
    if (!names) return Fail(names.error());
    // A missing "on" or any value Truthy rejects selects offCommand.
    const std::string& c = Truthy(Field(req, "on")) ? onCommand : offCommand;
    return SendRaw(hub, hub::Command(c, ZoneList(*names)), {word});
  };
}

Result<json::Raw> AsRaw(const Result<std::string>& reply) {
  if (!reply) return Fail(reply.error());
  auto r = json::MakeRaw(*reply);
  // A reply that MakeRaw cannot turn into raw JSON fails with the reply text in the message.
  if (!r) return Fail("unexpected hub reply: " + *reply);
  return r;
}

Result<json::Raw> AsRawList(const std::vector<std::string>& replies) {
  // Builds the JSON array by joining the raw texts with commas; no replies give "[]". The first
  // reply that is not JSON fails the whole list.
  json::Raw list{"["};
  for (size_t i = 0; i < replies.size(); ++i) {
    auto r = AsRaw(replies[i]);
    if (!r) return r;
    if (i > 0) list.text += ',';
    list.text += r->text;
  }
  list.text += ']';
  return list;
}

}  // namespace emberly::server
