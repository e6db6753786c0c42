// Folding: minute rows older than the retention become one quarter-hour row
// per zone (mean temperature and target over the minutes that had one,
// minutes heating summed, flags of any minute). The folded edge is kept in
// the meta table so each run starts where the last one stopped. A file
// from the version that stored a row per poll has those rows folded into
// minutes first, the same way.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "climate/climate.h"
#include "climate/log_impl.h"

namespace emberly::climate {

namespace {

constexpr const char* kFoldedTo = "folded_to";
constexpr const char* kPollsFoldedTo = "polls_folded_to";

}  // namespace

Status Log::Impl::FoldChunk(int64_t lo, int64_t hi, int64_t step, const char* key) {
  std::vector<int64_t> zones;
  allZonesW.Reset();
  for (;;) {
    auto row = allZonesW.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    zones.push_back(allZonesW.Int(0));
  }
  if (auto s = writer.Exec("BEGIN IMMEDIATE"); !s) return s;
  auto fold = [&]() -> Status {
    for (int64_t zone : zones) {
      std::map<int64_t, Fold> folds;
      minuteRows.Reset();
      minuteRows.Bind(1, zone).Bind(2, lo).Bind(3, hi);
      for (;;) {
        auto row = minuteRows.Step();
        if (!row) return Fail(row.error());
        if (!*row) break;
        folds[FloorTo(minuteRows.Int(0), step)].Add(minuteRows.Int(1), minuteRows.Real(2),
                                                     minuteRows.Real(3), int(minuteRows.Int(4)),
                                                     int(minuteRows.Int(5)));
        if (step == kMinute) ++pollRowsRead;
      }
      if (folds.empty()) continue;
      deleteMinutes.Reset();
      if (auto s = deleteMinutes.Bind(1, zone).Bind(2, lo).Bind(3, hi).Run(); !s) return s;
      for (const auto& [t, f] : folds) {
        if (step == kMinute) {
          if (auto s = PutRow(zone, t, f); !s) return s;
          ++minuteRowsMade;
          continue;
        }
        insertFolded.Reset();
        insertFolded.Bind(1, zone).Bind(2, t).Bind(3, f.device).Bind(4, int64_t(f.n));
        insertFolded.Bind(5, f.Temp()).Bind(6, f.Set()).Bind(7, int64_t(f.heat));
        insertFolded.Bind(8, int64_t(f.flags));
        if (auto s = insertFolded.Run(); !s) return s;
      }
    }
    setMeta.Reset();
    if (auto s = setMeta.Bind(1, std::string_view(key)).Bind(2, hi).Run(); !s) return s;
    return writer.Exec("COMMIT");
  };
  Status s = fold();
  if (!s) (void)writer.Exec("ROLLBACK");
  return s;
}

Result<std::optional<int64_t>> Log::Impl::FoldStart(const char* key, int64_t step) {
  getMeta.Reset();
  auto row = getMeta.Bind(1, std::string_view(key)).Step();
  if (!row) return Fail(row.error());
  std::optional<int64_t> from;
  if (*row) from = getMeta.Int(0);
  getMeta.Reset();
  if (from) return from;
  // First run: the oldest minute, found once with a full scan.
  oldestMinute.Reset();
  auto oldest = oldestMinute.Step();
  if (!oldest) return Fail(oldest.error());
  if (*oldest && !oldestMinute.Null(0)) from = FloorTo(oldestMinute.Int(0), step);
  oldestMinute.Reset();
  return from;
}

Status Log::Impl::FoldPollRows(const std::function<bool()>& more) {
  auto from = FoldStart(kPollsFoldedTo, kMinute);
  if (!from) return Fail(from.error());
  const int64_t chunk = std::max<int64_t>(kMinute, FloorTo(opt.pollFoldChunk, kMinute));
  for (int64_t lo = from->value_or(*pollRowsEnd); lo < *pollRowsEnd;) {
    if (more && !more()) return {};
    const int64_t hi = std::min(*pollRowsEnd, lo + chunk);
    Status s = FoldChunk(lo, hi, kMinute, kPollsFoldedTo);
    // The minutes held for the next polls may have been folded anew.
    minutes.clear();
    if (!s) return s;
    lo = hi;
  }
  if (auto s = fixQuarters.Run(); !s) return s;
  if (auto s = writer.Exec(kMarkVersion); !s) return s;
  pollRowsEnd.reset();
  if (opt.logger) {
    opt.logger->Print("climate: folded " + std::to_string(pollRowsRead) +
                      " rows stored per poll into " + std::to_string(minuteRowsMade) +
                      " minute rows");
  }
  return {};
}

Status Log::MaybeCompact(const std::function<bool()>& more) {
  Impl& m = *impl_;
  std::lock_guard lock(m.writeMu);
  // Rows stored per poll are folded into minutes before any quarter is.
  if (m.pollRowsEnd) {
    if (auto s = m.FoldPollRows(more); !s || m.pollRowsEnd) return s;
  }
  const int64_t now = m.Now();
  if (m.lastCompact != INT64_MIN && now - m.lastCompact < m.opt.compactEvery) return {};
  m.lastCompact = now;
  // Quarters are folded whole: the edge is the start of a quarter.
  const int64_t cutoff = FloorTo(now - m.opt.keepMinutes, kQuarter);
  auto from = m.FoldStart(kFoldedTo, kQuarter);
  if (!from) return Fail(from.error());
  if (!*from) return {};
  const int64_t chunk = std::max<int64_t>(kQuarter, FloorTo(m.opt.foldChunk, kQuarter));
  for (int64_t lo = **from; lo < cutoff;) {
    if (more && !more()) {
      m.lastCompact = INT64_MIN;  // polls came first; carry on after them
      break;
    }
    const int64_t hi = std::min(cutoff, lo + chunk);
    if (auto s = m.FoldChunk(lo, hi, kQuarter, kFoldedTo); !s) return s;
    lo = hi;
  }
  return {};
}

}  // namespace emberly::climate
