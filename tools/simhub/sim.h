// The simulated neoHub: its state, the faults it has been told to show,
// and the record of every command it received. Thread-safe; the wire and
// control servers share one Sim.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "faults.h"
#include "replay.h"
#include "json/json.h"
#include "state.h"

namespace emberly::simhub {

/// Wall clock in Unix milliseconds; injectable so tests are deterministic.
using WallClock = std::function<int64_t()>;

struct SimOptions {
  int zones = 6;
  std::string firmware = "2134";
  uint64_t seed = 1;
  bool specShapes = false;  // the documented reply forms instead of real hubs' ones
  Faults faults;            // in force from the start (until Reset)
  WallClock clock;          // system clock when empty
  size_t recordCap = 10000;  // oldest received commands are dropped beyond
  Replay replay;  // reads answered from a capture; the rest as simulated
};

/// One command as it arrived: the exact bytes before the 0x00.
struct Received {
  int64_t atMs = 0;
  std::string text;
};

/// What the wire does with one received command.
struct Exchange {
  int64_t delayMs = 0;
  ReplyMode mode = ReplyMode::kNormal;
  std::string reply;  // the bytes to send before the terminator
  bool terminator = true;
  bool stall = false;  // half the reply, then silence until the client leaves
};

class Sim {
 public:
  explicit Sim(SimOptions opt);

  /// The hub's reply to one command text. Not recorded; wire faults (delay,
  /// close, garbage, error, terminator) do not apply, state faults do.
  std::string Handle(std::string_view text);

  /// A command arriving over the wire: records it, consults the faults and
  /// runs it unless a fault answers instead.
  Exchange Receive(std::string_view text);

  /// Counts a new connection (reported by STATISTICS).
  void Connected();

  /// Advances simulated time (temperatures, holds, readings).
  void Tick(double seconds);

  /// Faults off, state as at power-on, record cleared.
  void Reset();

  Faults GetFaults() const;
  void SetFaults(const Faults& faults);
  /// Applies a JSON patch (see ApplyFaultsJson); returns the result.
  Result<Faults> PatchFaults(const json::Value& patch);

  /// Called with the new value whenever the "down" fault changes.
  void OnDownChanged(std::function<void(bool)> fn);

  std::vector<Received> Commands() const;
  void ClearCommands();

  /// Everything a test may want to look at, as one JSON object.
  json::Value StateJson();

  double SimSeconds() const;
  int64_t NowMs() const;

 private:
  Env MakeEnv() const;
  // Zones leaving the offline set re-join with an empty buffer.
  void TakeFaults(Faults next, std::unique_lock<std::mutex>& lock);
  void AfterCommand(std::string_view text, std::string_view reply);

  mutable std::mutex mu_;
  SimOptions opt_;
  HubState state_;
  Faults faults_;
  std::deque<Received> commands_;
  uint64_t connections_ = 0;
  uint64_t commandCount_ = 0;
  std::function<void(bool)> onDown_;
};

}  // namespace emberly::simhub
