// The inside of Log, shared by its source files: one connection for the
// writer thread and one for the readers, so a long query never holds up a
// poll's write (WAL lets them run side by side).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "climate/climate.h"
#include "climate/sqlite.h"

namespace emberly::climate {

struct Log::Impl {
  Options opt;
  std::mutex reportMu;
  std::set<std::string> reported;  // kinds of failure logged so far

  std::mutex writeMu;  // the writer connection and its statements
  sql::Db writer;
  sql::Stmt insertSample, insertZone, zoneIdW, allZonesW, minuteRows, deleteMinutes,
      insertFolded, getMeta, setMeta, oldestMinute;
  std::map<std::string, int64_t> zoneIds;
  int64_t lastCompact = INT64_MIN;

  std::mutex readMu;  // the reader connection and its statements
  sql::Db reader;
  sql::Stmt zoneIdR, allZonesR, rows, series, heatRows, anyRow;

  int64_t now() const;
  Status setUp(sql::Db& db, bool create, int* rc);
  Status prepare();
  Result<int64_t> zoneId(const std::string& name);
  /// The zone's id for the readers; none for a name never stored.
  Result<std::optional<int64_t>> readerZoneId(std::string_view zone);
  /// Folds [lo, hi) of every zone in one transaction.
  Status foldChunk(int64_t lo, int64_t hi);
};

}  // namespace emberly::climate
