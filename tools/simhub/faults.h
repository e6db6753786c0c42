// Faults the simulated hub can be told to show: slow, broken or missing
// replies per command, unreachable hub, zones dropping off or running low,
// a wrong clock, a stopped time synchronisation, a failed boiler in the cold.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/json.h"

namespace emberly::simhub {

/// The key that makes a per-command fault apply to every command.
inline constexpr std::string_view kAllCommands = "*";
inline constexpr std::string_view kGarbageReply = "simhub: this reply is not JSON";
inline constexpr std::string_view kDefaultFaultError = "simulated hub error";

struct Faults {
  bool down = false;                           // refuse every connection
  std::map<std::string, int64_t> delayMs;      // command (or "*") -> delay
  std::set<std::string> close;                 // read, then close without reply
  std::set<std::string> garbage;               // reply non-JSON text
  std::set<std::string> noTerminator;          // reply, close without 0x00
  std::set<std::string> stall;                 // half the reply, then silence
  std::map<std::string, std::string> error;    // reply {"error": message}
  std::set<std::string> offline;               // zone names
  std::set<std::string> lowBattery;            // zone names
  double clockSkewSeconds = 0;                 // added to the hub's clock
  bool ntpStopped = false;                     // NTP_ON reads "Stopped"
  bool boilerFailed = false;                   // zones call for heat, none comes
  std::optional<double> outdoor;               // °C rooms cool towards; none: the usual

  bool operator==(const Faults&) const = default;
};

/// Applies a JSON object to faults: every member present replaces that fault
/// whole, null switches it off, absent members are left alone. Unknown
/// members or wrong types fail and leave faults unchanged.
Status ApplyFaultsJson(Faults& faults, const json::Value& patch);

/// All faults as one JSON object (the same members ApplyFaultsJson takes).
json::Value FaultsJson(const Faults& faults);

enum class ReplyMode { kNormal, kClose, kGarbage, kError };

/// What the wire does with one command.
struct FaultPlan {
  int64_t delayMs = 0;
  ReplyMode mode = ReplyMode::kNormal;
  std::string errorText;
  bool terminator = true;
  bool stall = false;  // send half the reply and hold the line
};

/// The plan for a command name ("" when the text named none): a fault for
/// that command wins over one for "*"; close beats garbage beats error.
FaultPlan PlanFor(const Faults& faults, std::string_view command);

}  // namespace emberly::simhub
