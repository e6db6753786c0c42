// Alerts: what the house needs the owner for (a hub that stopped answering,
// a thermostat offline or running low, a cold room, heating that does not
// warm, a wrong hub clock), worked out from each history poll. Each alert
// starts once its condition has held for its delay and ends after two polls
// without it, so a value hovering at a threshold does not flap.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/kinds.h"
#include "base/error.h"
#include "base/log.h"

namespace emberly::alerts {

/// The hub clock counts as wrong beyond this many seconds either way.
inline constexpr double kClockSlackSeconds = 300;
/// How far below its target a heating zone must be, and how much it must
/// rise over the not-warming window, in °C.
inline constexpr double kNotWarmingBelow = 1.0;
inline constexpr double kNotWarmingRise = 0.3;
/// Ended alerts kept for the list.
inline constexpr size_t kRecentKept = 100;

struct Settings {
  double coldBelow = 8;  // °C
  // Delays in minutes; fractions allowed.
  double hubMinutes = 5;
  double offlineMinutes = 10;
  double coldMinutes = 15;
  double notWarmingMinutes = 90;
  std::set<std::string> off;  // kinds never raised
  std::string webhook;  // http:// URL; empty: none
};

struct Alert {
  int64_t id = 0;
  std::string kind;
  std::string zone;  // empty for the hub's own
  std::string text;
  int64_t since = 0;  // Unix ms
  std::optional<int64_t> ended;  // Unix ms; none while active
};

/// One zone as a poll saw it.
struct ZoneState {
  std::string name;
  bool thermostat = true;
  std::optional<double> temp;    // none: no reading
  std::optional<double> target;  // none: a placeholder or none given
  bool heating = false;
  bool standby = false;
  bool offline = false;
  bool lowBattery = false;
};

/// One history poll: at t (Unix ms), either the hub's state or the failure.
struct Poll {
  int64_t t = 0;
  bool ok = false;
  bool apiOff = false;  // failed because the hub's local API is turned off
  std::vector<ZoneState> zones;
  std::optional<double> hubUtc;  // the hub's clock, Unix seconds
};

/// The poll of a fetched status snapshot (the whole JSON text).
Poll PollOfStatus(int64_t t, std::string_view statusJson, std::optional<double> hubUtc);
/// The poll of a failed fetch with its error text.
Poll FailedPoll(int64_t t, std::string_view error);

/// Where alerts outlive the process; the engine works without one.
class Store {
 public:
  virtual ~Store() = default;
  /// The active alerts and up to recent ended ones.
  virtual Result<std::vector<Alert>> Load(size_t recent) = 0;
  /// Stores a new alert; its id.
  virtual Result<int64_t> Add(const Alert& alert) = 0;
  virtual Status End(int64_t id, int64_t ended) = 0;
};

/// Wall-clock "HH:MM" of a Unix ms time, for the texts.
using ClockText = std::function<std::string(int64_t)>;
std::string LocalClockText(int64_t ms);

/// Told of every alert as it starts (ended empty) and as it ends.
using Listener = std::function<void(const Alert&)>;

class Engine {
 public:
  /// store and log may be null; clock defaults to local time.
  Engine(Settings settings, Store* store, Logger* log, ClockText clock = {});
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  /// Picks up the active and recent alerts the store kept.
  void Restore();
  /// Adds a listener; called on the polling thread, outside any lock.
  void Listen(Listener fn);
  /// Works out the alerts after one poll; polls come in order of time.
  void Update(const Poll& poll);

  /// Active alerts, most serious first, then oldest first.
  std::vector<Alert> Active() const;
  /// Ended alerts, newest first, at most kRecentKept.
  std::vector<Alert> Recent() const;
  /// Active alerts per kind, every kind listed.
  std::map<std::string, int> ActiveCounts() const;
  /// {"active": [...], "recent": [...]}.
  std::string Json() const;

  const Settings& settings() const { return settings_; }

 private:
  // What one condition looked like at a poll.
  enum class Seen { kFalse, kTrue, kUnknown };
  struct Condition {
    Seen seen = Seen::kUnknown;
    int64_t delayMs = 0;  // how long it must hold before the alert starts
    std::function<std::string(int64_t since)> text;  // the alert's text
    std::optional<int64_t> since;  // when it began, if not the first poll that saw it
  };
  struct Track {
    std::optional<int64_t> trueSince;  // the condition's start, while it holds
    int falseRun = 0;  // polls in a row without it, while the alert is active
    std::optional<Alert> alert;  // the active alert
  };
  // A zone calling for heat well below its target: since when, and its
  // temperatures over the not-warming window.
  struct Calling {
    int64_t since = 0;
    std::vector<std::pair<int64_t, double>> temps;
  };
  using Key = std::pair<std::string, std::string>;  // kind, zone

  std::map<Key, Condition> Conditions(const Poll& poll);
  Condition NotWarming(const ZoneState& z, int64_t t);
  void Start(const Key& key, Track& track, const Condition& c, int64_t t,
             std::vector<Alert>& news);
  void End(Track& track, int64_t t, std::vector<Alert>& news);
  std::string Clock(int64_t ms) const;

  Settings settings_;
  Store* store_;
  Logger* log_;
  ClockText clock_;

  mutable std::mutex mu_;
  std::map<Key, Track> tracks_;
  std::map<std::string, Calling> calling_;  // by zone
  std::vector<Alert> recent_;  // newest first
  int64_t nextId_ = 1;  // without a store
  std::vector<Listener> listeners_;
};

/// Minutes as "1 h 30 min", "45 min", "2 h".
std::string DurationText(int64_t ms);

}  // namespace emberly::alerts
