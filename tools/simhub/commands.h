// The hub's command interface: one single-member JSON object in, one JSON
// reply out. Reads describe the state; writes change it and answer
// {"result": text}; anything wrong answers {"error": text}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "faults.h"
#include "json/json.h"
#include "state.h"

namespace emberly::simhub {

/// What a command sees beyond the state: the wall clock and the faults that
/// change what the hub reports (offline zones, skew, NTP).
struct Env {
  int64_t wallMs = 0;
  const Faults* faults = nullptr;
  uint64_t connections = 0;
  uint64_t commands = 0;
};

/// Runs one command text (the bytes before the 0x00) and returns the reply.
std::string Execute(HubState& s, const Env& env, std::string_view text);

/// Runs one already-decoded command; the reply as a DOM value.
json::Value RunCommand(HubState& s, const Env& env, std::string_view name,
                       const json::Value& arg);

/// The command a text names: its one member's name, or "" when the text is
/// not a single-member JSON object.
std::string CommandName(std::string_view text);

/// Per zone index: offline under the faults.
std::vector<bool> OfflineFlags(const HubState& s, const Faults& faults);

/// Whether a holiday is in force at a hub UTC moment.
bool HolidayActive(const HubState& s, double utc);

}  // namespace emberly::simhub
