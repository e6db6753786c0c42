// The inside of Log, shared by its source files: one connection for the
// writer thread and one for the readers, so a long query never holds up a
// poll's write (WAL lets them run side by side).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "climate/climate.h"
#include "climate/sqlite.h"

namespace emberly::climate {

// 2: one row a minute per zone. Files of 1 hold a row per poll, folded
// into minutes in the background after they are opened. 3: alerts.
inline constexpr int kSchemaVersion = 3;
inline constexpr const char* kMarkVersion = "PRAGMA user_version=3";

inline int64_t FloorTo(int64_t t, int64_t step) {
  int64_t q = t / step;
  if (t % step != 0 && t < 0) --q;
  return q * step;
}

/// Polls or rows folded into one row: means over those that had a value,
/// heating counted, the flags of any.
struct Fold {
  int64_t device = 0;
  int n = 0, nTemp = 0, nSet = 0, heat = 0, flags = 0;
  double temp = 0, set = 0;

  void Add(int64_t dev, std::optional<double> t, std::optional<double> s, int h, int f) {
    device = dev;
    ++n;
    if (t) temp += *t, ++nTemp;
    if (s) set += *s, ++nSet;
    heat += h;
    flags |= f;
  }
  std::optional<double> Temp() const { return nTemp ? std::optional(temp / nTemp) : std::nullopt; }
  std::optional<double> Set() const { return nSet ? std::optional(set / nSet) : std::nullopt; }
  /// A minute heats when at least half of its polls did.
  int MinuteHeat() const { return 2 * heat >= n ? 1 : 0; }
};

struct Log::Impl {
  Options opt;
  std::mutex reportMu;
  std::set<std::string> reported;  // kinds of failure logged so far

  std::mutex writeMu;  // the writer connection and its statements
  sql::Db writer;
  sql::Stmt putMinute, minuteRow, insertZone, zoneIdW, allZonesW, minuteRows, deleteMinutes,
      insertFolded, getMeta, setMeta, oldestMinute, fixQuarters, addAlert, endAlert,
      trimAlerts, alerts;
  std::map<std::string, int64_t> zoneIds;
  // Each zone's minute so far, by zone id: a poll in the same minute folds in.
  struct Minute {
    int64_t t = INT64_MIN;
    Fold polls;
  };
  std::map<int64_t, Minute> minutes;
  int64_t lastCompact = INT64_MIN;
  // Set while rows an earlier version stored per poll wait to be folded
  // into minutes: the end of what it can have written.
  std::optional<int64_t> pollRowsEnd;
  int64_t pollRowsRead = 0, minuteRowsMade = 0;

  std::mutex readMu;  // the reader connection and its statements
  sql::Db reader;
  sql::Stmt zoneIdR, allZonesR, rows, series, heatRows, anyRow;

  int64_t Now() const;
  Status SetUp(sql::Db& db, bool create, int* rc);
  Status Prepare();
  Result<int64_t> ZoneId(const std::string& name);
  /// The zone's id for the readers; none for a name never stored.
  Result<std::optional<int64_t>> ReaderZoneId(std::string_view zone);
  Status PutRow(int64_t zone, int64_t t, const Fold& f);
  Status WritePoll(int64_t minute, const std::vector<Reading>& readings,
                   std::map<int64_t, Minute>& next);
  /// Folds the minute rows of [lo, hi) of every zone into rows of step
  /// (kQuarter, or kMinute for rows stored per poll) in one transaction,
  /// and notes hi as done under the meta key.
  Status FoldChunk(int64_t lo, int64_t hi, int64_t step, const char* key);
  /// Starts a fold where the meta key says, else at the oldest minute row.
  Result<std::optional<int64_t>> FoldStart(const char* key, int64_t step);
  /// Folds the rows stored per poll, a chunk at a time while more() says so.
  Status FoldPollRows(const std::function<bool()>& more);
};

}  // namespace emberly::climate
