// JSON as Emberly writes and reads it, in one place:
//  - output is compact; records keep declaration order (the Writer emits
//    members in call order), tables come out in ascending name order (the
//    Value DOM keeps object members sorted);
//  - "<", ">", "&", U+2028 and U+2029 are escaped in every text;
//  - numbers in shortest form, integral values without a fraction;
//  - hub replies are embedded verbatim as validated, compacted Raw values;
//  - reading matches member names exactly first, then ignoring letter case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace emberly::json {

/// The DOM for values read from outside (request bodies, config, history).
using Value = nlohmann::json;

/// A validated JSON text, compacted and escaped, ready to embed as it is.
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};

/// Parses one JSON text; the error carries the decoder's message.
Result<Value> Parse(std::string_view text);

/// Where nesting first goes deeper than maxDepth (the offset of that
/// bracket), found without building anything, so a flood of brackets is
/// refused before the decoder spends memory on it. Brackets inside strings
/// do not count.
std::optional<size_t> NestingPast(std::string_view text, int maxDepth);

/// Checks that text is one JSON value and returns it in embeddable form.
Result<Raw> MakeRaw(std::string_view text);
/// MakeRaw for text the caller has already parsed or checked: no second
/// pass over it.
Raw CompactValid(std::string_view text);

/// True when text is exactly one valid JSON value.
bool Valid(std::string_view text);

/// A JSON string literal with the escapes above.
std::string Quote(std::string_view s);

/// A JSON number: shortest round-trip form, exponent only for very large or
/// very small magnitudes (below 1e-6 or from 1e21 on).
std::string Number(double d);

/// Writes a DOM value by the conventions above.
std::string Dump(const Value& v);

/// Member lookup by name: exact match first, then ignoring letter case.
/// Returns null when v is not an object or has no such member.
const Value* Member(const Value& v, std::string_view name);

/// Any JSON number as a double; nullopt for other kinds.
std::optional<double> AsNumber(const Value& v);

/// A number as messages show it: 36, 4.5, -13, 1e+06, 1e-05.
std::string FormatNumber(double d);

/// A text as messages quote it: double quotes, backslash escapes for
/// controls and invalid bytes.
std::string QuoteText(std::string_view s);

/// Builds compact JSON in call order; commas are placed automatically.
class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view name);
  Writer& String(std::string_view s);
  Writer& Number(double d);
  Writer& Int(int64_t i);
  Writer& Bool(bool b);
  Writer& Null();
  Writer& Embed(const Raw& raw);
  Writer& Dom(const Value& v);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Separate();
  std::string out_;
  bool needComma_ = false;
};

}  // namespace emberly::json
