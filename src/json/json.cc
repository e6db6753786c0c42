#include "json/json.h"

#include <charconv>
#include <cmath>

#include "base/strings.h"

namespace emberly::json {

namespace {

void AppendU(std::string& out, unsigned v) {
  out += "\\u";
  str::AppendHex(out, v, 4);
}

// Appends the inside of a JSON string literal for s (no quotes).
void AppendEscaped(std::string& out, std::string_view s) {
  // The index is advanced by hand because one character may span several bytes.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': case '>': case '&': AppendU(out, c); break;
        default:
          if (c < 0x20) AppendU(out, c); else out += char(c);
      }
      ++i;
      continue;
    }
    char32_t r;
    size_t n = str::Utf8Sequence(s, i, &r);
    if (n == 0) {
      out += "\\ufffd";  // invalid byte
      ++i;
    } else if (r == 0x2028 || r == 0x2029) {
      AppendU(out, unsigned(r));
      i += n;
    } else {
      // Other valid multibyte sequences are copied unchanged rather than escaped.
      out.append(s.substr(i, n));
      i += n;
    }
  }
}

void DumpTo(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    // Discarded and binary values are written as null, so every Value type yields some text.
    case Value::value_t::discarded:
      out += "null";
      break;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      // All three number kinds are widened to double and formatted by Number, which writes
      // non-finite values as null.
      out += Number(*AsNumber(v));
      break;
    case Value::value_t::string:
      out += Quote(v.get_ref<const std::string&>());
      break;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        DumpTo(out, e);
      }
      out += ']';
      break;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        out += Quote(k);
        out += ':';
        DumpTo(out, e);
      }
      out += '}';
      break;
    }
    case Value::value_t::binary:
      out += "null";
      break;
  }
}

// Strips the library's "[json.exception.x.y] " tag from a parse message.
std::string CleanMessage(std::string_view what) {
  // Only strips a tag that starts the message and ends with "] "; any other message is kept whole.
  if (!what.empty() && what.front() == '[') {
    size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

Result<Value> Parse(std::string_view text) {
  try {
    // Only the library's own exceptions become a failed Result; any other exception propagates.
    return Value::parse(text.begin(), text.end());
  } catch (const Value::exception& e) {
    return Fail(CleanMessage(e.what()));
  }
}

bool Valid(std::string_view text) {
  return Value::accept(text.begin(), text.end());
}

Result<Raw> MakeRaw(std::string_view text) {
  // The check runs first without exceptions, and Parse runs again only to get a message. If that
  // parse succeeds anyway, the error falls back to "invalid JSON".
  if (!Valid(text)) {
    auto parsed = Parse(text);
    return Fail(parsed ? std::string("invalid JSON") : parsed.error().message);
  }
  return CompactValid(text);
}

Raw CompactValid(std::string_view text) {
  // Compact and escape in one pass; the text is known to be valid.
  Raw raw;
  raw.text.reserve(text.size());
  // Relies on valid input: string literals are found by quotes alone, and whitespace is dropped
  // only outside them.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c != '"') {
      raw.text += c;
      continue;
    }
    // Copy the string literal, keeping its escapes and adding ours.
    raw.text += '"';
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      unsigned char d = text[i];
      // An escape is copied as a pair, so an escaped quote does not end the literal.
      if (d == '\\') {
        raw.text += text[i];
        raw.text += text[++i];
      } else if (d == '<' || d == '>' || d == '&') {
        AppendU(raw.text, d);
      } else if (d == 0xE2 && i + 2 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                  static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
        // The UTF-8 bytes E2 80 A8 give 0x2000 + 0xA8 - 0x80 = 0x2028, and E2 80 A9 gives 0x2029.
        // The two continuation bytes are skipped.
        AppendU(raw.text, 0x2000u + static_cast<unsigned char>(text[i + 2]) - 0x80u);
        i += 2;
      } else {
        raw.text += char(d);
      }
    }
    raw.text += '"';
  }
  return raw;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  AppendEscaped(out, s);
  out += '"';
  return out;
}

std::string Number(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[64];
  double a = std::fabs(d);
  // Zero, and values with 1e-6 <= |d| < 1e21, use fixed notation; the rest use scientific. Both
  // use the shortest round-trip form, so 0.5 gives "0.5" and 1e21 gives "1e+21".
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, d,
                           exp ? std::chars_format::scientific
                               : std::chars_format::fixed);
  std::string out(buf, res.ptr);
  if (exp) {
    // e-07 becomes e-7, as JSON writers conventionally do.
    size_t n = out.size();
    // Only a negative exponent with a leading zero is trimmed: "1e-07" becomes "1e-7", while
    // "1.5e-10" is left unchanged.
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0')
      out.erase(n - 2, 1);
  }
  return out;
}

std::string Dump(const Value& v) {
  std::string out;
  DumpTo(out, v);
  return out;
}

const Value* Member(const Value& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  // An exact key match wins. Otherwise the first key equal in any case, in iteration order, is
  // returned.
  if (it != v.end()) return &*it;
  for (const auto& [k, e] : v.items())
    if (str::EqualFold(k, name)) return &e;
  return nullptr;
}

std::optional<double> AsNumber(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer:
      return double(v.get<int64_t>());
    case Value::value_t::number_unsigned:
      return double(v.get<uint64_t>());
    case Value::value_t::number_float:
      return v.get<double>();
    default:
      return std::nullopt;
  }
}

std::string FormatNumber(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d,
                           std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  int exp = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (exp < -4 || exp >= 6) return sci;  // shortest %e form: 1e+06
  res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string QuoteText(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    char32_t r;
    size_t n = str::Utf8Sequence(s, i, &r);
    if (n == 0) {
      // A byte that begins no valid sequence is shown as \x and its two hex digits, so raw bytes
      // stay visible.
      out += "\\x";
      str::AppendHex(out, c, 2);
      ++i;
      continue;
    }
    i += n;
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      str::AppendHex(out, r, 2);
    } else if ((r >= 0x80 && r < 0xA0) || r == 0xAD || r == 0x2028 ||
               r == 0x2029 || r == 0xFEFF) {
      out += "\\u";
      str::AppendHex(out, r, 4);
    } else {
      out.append(s.substr(i - n, n));
    }
  }
  out += '"';
  return out;
}

// Any value sets needComma_ so its next sibling gets a comma, while opening brackets and Key clear
// it. For example, BeginObject, Key("a"), Int(1), Key("b") writes {"a":1,"b":.
void Writer::Separate() {
  if (needComma_) out_ += ',';
  needComma_ = true;
}

Writer& Writer::BeginObject() {
  Separate();
  out_ += '{';
  needComma_ = false;
  return *this;
}

Writer& Writer::EndObject() {
  out_ += '}';
  needComma_ = true;
  return *this;
}

Writer& Writer::BeginArray() {
  Separate();
  out_ += '[';
  needComma_ = false;
  return *this;
}

Writer& Writer::EndArray() {
  out_ += ']';
  needComma_ = true;
  return *this;
}

Writer& Writer::Key(std::string_view name) {
  Separate();
  out_ += Quote(name);
  out_ += ':';
  needComma_ = false;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  Separate();
  out_ += Quote(s);
  return *this;
}

Writer& Writer::Number(double d) {
  Separate();
  out_ += json::Number(d);
  return *this;
}

Writer& Writer::Int(int64_t i) {
  Separate();
  out_ += std::to_string(i);
  return *this;
}

Writer& Writer::Bool(bool b) {
  Separate();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  Separate();
  out_ += "null";
  return *this;
}

Writer& Writer::Embed(const Raw& raw) {
  Separate();
  // An empty Raw is embedded as null so the output stays valid JSON.
  out_ += raw.text.empty() ? "null" : raw.text;
  return *this;
}

Writer& Writer::Dom(const Value& v) {
  Separate();
  DumpTo(out_, v);
  return *this;
}

// Returns the index of the first bracket that takes the depth past maxDepth, ignoring brackets
// inside strings. For example, "[[1]]" with maxDepth 1 gives 1. The text is not validated.
std::optional<size_t> NestingPast(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace emberly::json
