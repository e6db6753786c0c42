// Shared pieces of the command handlers: the handler table and argument
// readers that answer the hub's kind of error texts.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"

namespace emberly::simhub::cmd {

struct Ctx {
  HubState& s;
  const Env& env;
  double utc;  // the hub's clock for this command
  std::string_view name;

  bool Offline(const Zone& z) const;
  bool LowBattery(const Zone& z) const;
  int64_t Now() const { return int64_t(utc); }
};

using Handler = std::function<Result<json::Value>(Ctx&, const json::Value&)>;
using Table = std::map<std::string, Handler, std::less<>>;

void AddReads(Table& t);
void AddZoneWrites(Table& t);
void AddHubWrites(Table& t);

/// {"result": text}
json::Value Ok(std::string_view text);

/// "invalid argument to CMD: detail"
Error BadArg(const Ctx& c, std::string_view detail);

/// Zone names: one text or a non-empty list of texts; every one must exist.
/// `second`: the names are the command's second argument (error wording).
Result<std::vector<Zone*>> Zones(Ctx& c, const json::Value& v, bool second = false);

/// A number given as JSON number or numeric text, within [lo, hi].
Result<double> Number(const Ctx& c, const json::Value& v, std::string_view what,
                      double lo, double hi);
/// As Number, but whole.
Result<int> Whole(const Ctx& c, const json::Value& v, std::string_view what,
                  int lo, int hi);
/// Non-empty text.
Result<std::string> Text(const Ctx& c, const json::Value& v, std::string_view what);

/// A list of exactly n elements.
Status Arity(const Ctx& c, const json::Value& v, size_t n);

/// Counts a write on each zone (WRITE_COUNT).
void Touch(const std::vector<Zone*>& zones);

/// Rewrites a week so that it says what the format shows (the weekday row
/// everywhere from Monday to Friday in 5 day / 2 day, and so on).
void Normalize(WeekTable& w, int format);

}  // namespace emberly::simhub::cmd
