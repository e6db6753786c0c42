/*
 * Reads JSON patches into the Faults record, writes it back as JSON, and turns it into a FaultPlan
 * for each command. ApplyFaultsJson sends each member to a reader for its kind: flags,
 * temperature, skew, delay map, error map or name set. It works on a copy and commits only when
 * every member has passed. PlanFor resolves the "*" key, which means every command, against a
 * command's own entries.
 */
#include "faults.h"

#include <cmath>

namespace emberly::simhub {

namespace {

using Names = std::set<std::string>;

// A list of texts, or one text standing for a list of one.
Result<Names> ReadNames(const json::Value& v, std::string_view key) {
  // null gives an empty set, which turns the fault off. "X" gives {"X"}. Duplicates collapse, and
  // empty texts are kept.
  Names out;
  if (v.is_null()) return out;
  if (v.is_string()) {
    out.insert(v.get<std::string>());
    return out;
  }
  if (!v.is_array()) return Fail(std::string(key) + " must be a list of names");
  for (const auto& e : v) {
    if (!e.is_string()) return Fail(std::string(key) + " must be a list of names");
    out.insert(e.get<std::string>());
  }
  return out;
}

// {"CMD": ms} or a bare number meaning every command.
Result<std::map<std::string, int64_t>> ReadDelays(const json::Value& v) {
  std::map<std::string, int64_t> out;
  // Fractions are truncated, so 12.9 becomes 12. 600000 passes and 600001 fails.
  auto ms = [](const json::Value& e) -> std::optional<int64_t> {
    auto n = json::AsNumber(e);
    if (!n || !std::isfinite(*n) || *n < 0 || *n > 600e3) return std::nullopt;
    return int64_t(*n);
  };
  if (v.is_null()) return out;
  // A bare 250 becomes {"*": 250}. Either form replaces the whole delay map.
  if (v.is_number()) {
    auto n = ms(v);
    if (!n) return Fail("delayMs must be 0 to 600000");
    out[std::string(kAllCommands)] = *n;
    return out;
  }
  if (!v.is_object()) return Fail("delayMs must be an object of command: milliseconds");
  for (const auto& [cmd, e] : v.items()) {
    auto n = ms(e);
    if (!n) return Fail("delayMs." + cmd + " must be 0 to 600000");
    out[cmd] = *n;
  }
  return out;
}

// {"CMD": message}, or names that get the default message.
Result<std::map<std::string, std::string>> ReadErrors(const json::Value& v) {
  std::map<std::string, std::string> out;
  // An object maps each command to its own message. Any other value goes through ReadNames, so
  // ["GET"] becomes {"GET": "simulated hub error"} and null clears the map. A bad list reports
  // itself as "error must be a list of names".
  if (v.is_object()) {
    for (const auto& [cmd, e] : v.items()) {
      if (!e.is_string()) return Fail("error." + cmd + " must be a text");
      out[cmd] = e.get<std::string>();
    }
    return out;
  }
  auto names = ReadNames(v, "error");
  if (!names) return Fail(names.error());
  for (const auto& n : *names) out[n] = std::string(kDefaultFaultError);
  return out;
}

Result<bool> ReadBool(const json::Value& v, std::string_view key) {
  // null means off, the same as false.
  if (v.is_null()) return false;
  if (!v.is_boolean()) return Fail(std::string(key) + " must be true or false");
  return v.get<bool>();
}

json::Value NamesJson(const Names& names) {
  json::Value out = json::Value::array();
  for (const auto& n : names) out.push_back(n);
  return out;
}

bool Has(const Names& names, std::string_view cmd) {
  // The "*" entry matches every name, including the "" that PlanFor gets when a text named no
  // command.
  return names.contains(std::string(cmd)) || names.contains(std::string(kAllCommands));
}

}  // namespace

Status ApplyFaultsJson(Faults& faults, const json::Value& patch) {
  if (!patch.is_object()) return Fail("faults must be a JSON object");
  // Every member is applied to this copy, so an early return leaves the caller's faults exactly as
  // they were.
  Faults next = faults;
  for (const auto& [key, v] : patch.items()) {
    if (key == "down") {
      auto b = ReadBool(v, key);
      if (!b) return Fail(b.error());
      next.down = *b;
    } else if (key == "ntpStopped") {
      auto b = ReadBool(v, key);
      if (!b) return Fail(b.error());
      next.ntpStopped = *b;
    } else if (key == "boilerFailed") {
      auto b = ReadBool(v, key);
      if (!b) return Fail(b.error());
      next.boilerFailed = *b;
    } else if (key == "outdoor") {
      // null removes the override. Integers and fractions from -50 to 50 inclusive pass, so 50.5
      // fails.
      auto n = v.is_null() ? std::optional<double>() : json::AsNumber(v);
      if (!v.is_null() && (!n || !std::isfinite(*n) || *n < -50 || *n > 50))
        return Fail("outdoor must be a temperature from -50 to 50");
      next.outdoor = n;
    } else if (key == "clockSkew") {
      // null resets the skew to 0; any finite number is allowed, negative ones too.
      auto n = v.is_null() ? std::optional<double>(0) : json::AsNumber(v);
      if (!n || !std::isfinite(*n)) return Fail("clockSkew must be a number of seconds");
      next.clockSkewSeconds = *n;
    } else if (key == "delayMs") {
      auto d = ReadDelays(v);
      if (!d) return Fail(d.error());
      next.delayMs = std::move(*d);
    } else if (key == "error") {
      auto e = ReadErrors(v);
      if (!e) return Fail(e.error());
      next.error = std::move(*e);
    } else {
      // Any other key must name one of the six name sets; an unknown key fails with the key
      // quoted.
      Names* target = key == "close"          ? &next.close
                      : key == "garbage"      ? &next.garbage
                      : key == "noTerminator" ? &next.noTerminator
                      : key == "stall"        ? &next.stall
                      : key == "offline"      ? &next.offline
                      : key == "lowBattery"   ? &next.lowBattery
                                              : nullptr;
      if (!target) return Fail("unknown fault " + json::QuoteText(key));
      auto names = ReadNames(v, key);
      if (!names) return Fail(names.error());
      *target = std::move(*names);
    }
  }
  faults = std::move(next);
  return {};
}

// Writes every fault under the key ApplyFaultsJson reads it from, with an unset outdoor written as
// null.
json::Value FaultsJson(const Faults& f) {
  json::Value out = json::Value::object();
  out["down"] = f.down;
  json::Value delays = json::Value::object();
  for (const auto& [cmd, ms] : f.delayMs) delays[cmd] = ms;
  out["delayMs"] = delays;
  out["close"] = NamesJson(f.close);
  out["garbage"] = NamesJson(f.garbage);
  out["noTerminator"] = NamesJson(f.noTerminator);
  out["stall"] = NamesJson(f.stall);
  json::Value errors = json::Value::object();
  for (const auto& [cmd, msg] : f.error) errors[cmd] = msg;
  out["error"] = errors;
  out["offline"] = NamesJson(f.offline);
  out["lowBattery"] = NamesJson(f.lowBattery);
  out["clockSkew"] = f.clockSkewSeconds;
  out["ntpStopped"] = f.ntpStopped;
  out["boilerFailed"] = f.boilerFailed;
  out["outdoor"] = f.outdoor ? json::Value(*f.outdoor) : json::Value();
  return out;
}

FaultPlan PlanFor(const Faults& f, std::string_view command) {
  FaultPlan plan;
  // A command's own delay wins over the "*" delay, and without either the delay stays 0.
  if (auto it = f.delayMs.find(std::string(command)); it != f.delayMs.end())
    plan.delayMs = it->second;
  else if (auto all = f.delayMs.find(std::string(kAllCommands)); all != f.delayMs.end())
    plan.delayMs = all->second;

  // The order is by kind before specificity: with close {"*"} and garbage {"X"}, command X still
  // gets kClose. Error alone prefers the command's own message over "*".
  if (Has(f.close, command)) {
    plan.mode = ReplyMode::kClose;
  } else if (Has(f.garbage, command)) {
    plan.mode = ReplyMode::kGarbage;
  } else if (auto it = f.error.find(std::string(command)); it != f.error.end()) {
    plan.mode = ReplyMode::kError, plan.errorText = it->second;
  } else if (auto all = f.error.find(std::string(kAllCommands)); all != f.error.end()) {
    plan.mode = ReplyMode::kError, plan.errorText = all->second;
  }
  // Terminator and stall are decided apart from the mode, so one command can get garbage with no
  // 0x00 and a stall.
  plan.terminator = !Has(f.noTerminator, command);
  plan.stall = Has(f.stall, command);
  return plan;
}

}  // namespace emberly::simhub
