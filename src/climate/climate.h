// The climate log: every zone's temperature, target and heating, one row a
// minute per zone, kept in SQLite so the dashboard can look back further
// than the hub's own 24 hours. Minutes older than the retention are folded
// into quarter-hour rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"

namespace emberly::climate {

/// One zone's state at one poll, as the hub's live data gives it.
struct Reading {
  int64_t deviceId = 0;
  bool hasDeviceId = false;  // the hub named one: devices without are known by name
  std::string zone;
  std::optional<double> temp;  // ACTUAL_TEMP
  std::optional<double> set;   // SET_TEMP
  bool heating = false;        // HEAT_ON
  bool standby = false;
  bool hold = false;
  bool offline = false;
  bool lowBattery = false;
  bool thermostat = true;  // false for time clocks, plugs and the like
};

/// The devices of a whole status snapshot (its "live" member); anything
/// that does not decode gives no readings.
std::vector<Reading> ReadingsOfStatus(std::string_view statusJson);

enum Flag : int { kStandby = 1, kHold = 2, kOffline = 4, kLowBattery = 8 };

inline constexpr int64_t kMinute = 60;
inline constexpr int64_t kQuarter = 900;

/// A stored row: one minute (span 60, n 1: the means of the minute's polls,
/// heating when at least half of them were) or a folded quarter hour (span
/// 900, n the minutes folded into it, means and summed heating).
struct Row {
  int64_t t = 0;  // Unix seconds: the start of its minute or quarter
  int64_t device = 0;
  int span = kMinute;
  int n = 1;
  std::optional<double> temp;
  std::optional<double> set;
  int heat = 0;  // minutes heating
  int flags = 0;  // any minute's Flag bits
};

/// A downsampled point: the start of its step, means, minutes heating.
struct Point {
  int64_t t = 0;
  std::optional<double> temp;
  std::optional<double> set;
  int64_t heat = 0;
};

/// An alert as the climate database keeps it; times in Unix ms.
struct AlertRow {
  int64_t id = 0;
  std::string kind;
  std::string zone;  // empty for the hub's own
  std::string text;
  int64_t since = 0;
  std::optional<int64_t> ended;  // none while active
};

/// Minutes heating per local day for one zone.
struct ZoneDays {
  std::string zone;
  std::vector<int64_t> minutes;  // one per day of DayHeating::days
};
struct DayHeating {
  std::vector<std::string> days;    // local dates "YYYY-MM-DD"
  std::vector<int64_t> dayStarts;   // local midnights, Unix seconds
  std::vector<ZoneDays> zones;      // in order of name
};

struct Options {
  std::string path;  // the database file
  Logger* logger = nullptr;
  std::function<int64_t()> now{};  // Unix seconds; the system clock when unset
  int64_t keepMinutes = 14 * 86400;  // seconds of minute rows kept unfolded
  int64_t compactEvery = 3600;       // seconds between compactions
  int64_t foldChunk = 86400;         // seconds folded per transaction
  int64_t pollFoldChunk = 3600;      // the same for rows an earlier version stored per poll
};

/// The local midnights from the day holding from up to the one after the
/// day holding to - 1, in the process's time zone.
std::vector<int64_t> LocalDayStarts(int64_t from, int64_t to);
/// "YYYY-MM-DD HH:MM:SS" in local time.
std::string LocalTimeText(int64_t t);

/// The step used when none is asked for: the smallest of a fixed ladder
/// that keeps the range within kMaxPoints.
inline constexpr int64_t kMaxPoints = 1000;
int64_t ChooseStep(int64_t from, int64_t to);

class Log {
 public:
  /// Opens or creates the database. A corrupt file, or one from a newer
  /// version, is moved aside and a fresh one started; an error means the
  /// log cannot be kept at all (it has then been logged).
  static Result<std::unique_ptr<Log>> Open(Options opt);
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  /// One poll's readings at t (Unix seconds), folded into each zone's row
  /// of the minute holding t, in one transaction. A failed poll (no
  /// readings) changes nothing.
  Status Write(int64_t t, const std::vector<Reading>& readings);
  /// Folds minutes older than the retention, one chunk per transaction,
  /// when compactEvery has passed since the last time; more() is asked
  /// between chunks and stops the work when it says false. A file from the
  /// version that stored a row per poll has those rows folded into minutes
  /// first (once, logged when done; until then no quarter is folded).
  Status MaybeCompact(const std::function<bool()>& more = {});

  /// The rows of a zone with from <= t < to, oldest first; the first limit
  /// of them when limit >= 0. Nothing is held between calls, so a long read
  /// goes in batches, each from the last one's t + 1.
  Result<std::vector<Row>> Rows(std::string_view zone, int64_t from, int64_t to,
                                int64_t limit = -1);
  /// The zone's rows averaged per step (aligned to multiples of step).
  Result<std::vector<Point>> Series(std::string_view zone, int64_t from, int64_t to,
                                    int64_t step);
  /// Minutes heating per zone (or only the named one) per local day.
  Result<DayHeating> HeatingByDay(int64_t from, int64_t to, std::string_view zone = {});

  /// Stores a new alert; its id.
  Result<int64_t> AddAlert(const AlertRow& alert);
  /// Marks an alert ended at t; only the newest keepEnded ended ones are kept.
  Status EndAlert(int64_t id, int64_t t, int64_t keepEnded);
  /// The active alerts and the newest recent ended ones, newest first.
  Result<std::vector<AlertRow>> Alerts(int64_t recent);

  /// Logs "climate: <what>: <message>" the first time each kind is seen.
  void Report(std::string_view kind, const Error& err);

 private:
  struct Impl;
  explicit Log(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Runs the writes and compactions on a thread of its own, so a poll hands
/// its readings over and goes on; a queue that fills up drops the oldest.
class Recorder {
 public:
  explicit Recorder(std::unique_ptr<Log> log, size_t queueLimit = 64);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  /// Queues one poll's status (the whole snapshot JSON) taken at t.
  void Offer(int64_t t, std::shared_ptr<const std::string> statusJson);
  /// Waits until everything offered so far has been written (for tests).
  void Flush();
  Log& log() { return *log_; }

 private:
  struct Queue;
  std::unique_ptr<Log> log_;
  std::unique_ptr<Queue> q_;
};

}  // namespace emberly::climate
