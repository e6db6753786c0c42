// Folding: minute rows older than the retention become one quarter-hour row
// per zone (mean temperature and target over the minutes that had one,
// minutes heating summed, flags of any minute). The folded edge is kept in
// the meta table so each run starts where the last one stopped.
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "climate/climate.h"
#include "climate/log_impl.h"

namespace emberly::climate {

namespace {

constexpr const char* kFoldedTo = "folded_to";

struct Acc {
  int64_t device = 0;
  int n = 0, nTemp = 0, nSet = 0, heat = 0, flags = 0;
  double temp = 0, set = 0;
};

int64_t FloorTo(int64_t t, int64_t step) {
  int64_t q = t / step;
  if (t % step != 0 && t < 0) --q;
  return q * step;
}

}  // namespace

Status Log::Impl::foldChunk(int64_t lo, int64_t hi) {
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
      std::map<int64_t, Acc> quarters;
      minuteRows.Reset();
      minuteRows.Bind(1, zone).Bind(2, lo).Bind(3, hi);
      for (;;) {
        auto row = minuteRows.Step();
        if (!row) return Fail(row.error());
        if (!*row) break;
        Acc& a = quarters[FloorTo(minuteRows.Int(0), kQuarter)];
        a.device = minuteRows.Int(1);
        ++a.n;
        if (auto v = minuteRows.Real(2)) a.temp += *v, ++a.nTemp;
        if (auto v = minuteRows.Real(3)) a.set += *v, ++a.nSet;
        a.heat += int(minuteRows.Int(4));
        a.flags |= int(minuteRows.Int(5));
      }
      if (quarters.empty()) continue;
      deleteMinutes.Reset();
      if (auto s = deleteMinutes.Bind(1, zone).Bind(2, lo).Bind(3, hi).Run(); !s) return s;
      for (const auto& [t, a] : quarters) {
        std::optional<double> temp, set;
        if (a.nTemp) temp = a.temp / a.nTemp;
        if (a.nSet) set = a.set / a.nSet;
        insertFolded.Reset();
        insertFolded.Bind(1, zone).Bind(2, t).Bind(3, a.device).Bind(4, int64_t(a.n));
        insertFolded.Bind(5, temp).Bind(6, set).Bind(7, int64_t(a.heat));
        insertFolded.Bind(8, int64_t(a.flags));
        if (auto s = insertFolded.Run(); !s) return s;
      }
    }
    setMeta.Reset();
    if (auto s = setMeta.Bind(1, std::string_view(kFoldedTo)).Bind(2, hi).Run(); !s) return s;
    return writer.Exec("COMMIT");
  };
  Status s = fold();
  if (!s) (void)writer.Exec("ROLLBACK");
  return s;
}

Status Log::MaybeCompact(const std::function<bool()>& more) {
  Impl& m = *impl_;
  std::lock_guard lock(m.writeMu);
  const int64_t now = m.now();
  if (m.lastCompact != INT64_MIN && now - m.lastCompact < m.opt.compactEvery) return {};
  m.lastCompact = now;
  // Quarters are folded whole: the edge is the start of a quarter.
  const int64_t cutoff = FloorTo(now - m.opt.keepMinutes, kQuarter);

  m.getMeta.Reset();
  auto row = m.getMeta.Bind(1, std::string_view(kFoldedTo)).Step();
  if (!row) return Fail(row.error());
  std::optional<int64_t> from;
  if (*row) from = m.getMeta.Int(0);
  m.getMeta.Reset();
  if (!from) {
    // First run: the oldest minute, found once with a full scan.
    m.oldestMinute.Reset();
    auto oldest = m.oldestMinute.Step();
    if (!oldest) return Fail(oldest.error());
    const bool none = !*oldest || m.oldestMinute.Null(0);
    if (!none) from = FloorTo(m.oldestMinute.Int(0), kQuarter);
    m.oldestMinute.Reset();
    if (none) return {};
  }
  const int64_t chunk = std::max<int64_t>(kQuarter, FloorTo(m.opt.foldChunk, kQuarter));
  for (int64_t lo = *from; lo < cutoff;) {
    if (more && !more()) {
      m.lastCompact = INT64_MIN;  // polls came first; carry on after them
      break;
    }
    const int64_t hi = std::min(cutoff, lo + chunk);
    if (auto s = m.foldChunk(lo, hi); !s) return s;
    lo = hi;
  }
  return {};
}

}  // namespace emberly::climate
