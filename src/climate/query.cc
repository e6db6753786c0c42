// Reading the log back: raw rows, averaged steps and heating per local day.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/clock.h"
#include "climate/climate.h"
#include "climate/log_impl.h"

namespace emberly::climate {

// A read-only lookup: an unknown name gives an empty optional rather than an error, and no zone is
// created. Callers hold readMu.
Result<std::optional<int64_t>> Log::Impl::ReaderZoneId(std::string_view zone) {
  zoneIdR.Reset();
  auto row = zoneIdR.Bind(1, zone).Step();
  if (!row) return Fail(row.error());
  std::optional<int64_t> id;
  if (*row) id = zoneIdR.Int(0);
  zoneIdR.Reset();
  return id;
}

Result<std::vector<Row>> Log::Rows(std::string_view zone, int64_t from, int64_t to,
                                   int64_t limit) {
  Impl& m = *impl_;
  std::lock_guard lock(m.readMu);
  std::vector<Row> out;
  auto id = m.ReaderZoneId(zone);
  if (!id) return Fail(id.error());
  // A zone never stored yields an empty list, not a failure.
  if (!*id) return out;
  m.rows.Reset();
  // Rows come in time order within [from, to), with at most limit of them.
  m.rows.Bind(1, **id).Bind(2, from).Bind(3, to).Bind(4, limit);
  for (;;) {
    auto row = m.rows.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    Row r;
    r.t = m.rows.Int(0);
    r.device = m.rows.Int(1);
    r.span = int(m.rows.Int(2));
    r.n = int(m.rows.Int(3));
    r.temp = m.rows.Real(4);
    r.set = m.rows.Real(5);
    r.heat = int(m.rows.Int(6));
    r.flags = int(m.rows.Int(7));
    out.push_back(r);
  }
  m.rows.Reset();
  return out;
}

Result<std::vector<Point>> Log::Series(std::string_view zone, int64_t from, int64_t to,
                                       int64_t step) {
  Impl& m = *impl_;
  std::lock_guard lock(m.readMu);
  std::vector<Point> out;
  auto id = m.ReaderZoneId(zone);
  if (!id) return Fail(id.error());
  // A step of 0 or less returns nothing, which keeps the modulo below from dividing by zero.
  if (!*id || step <= 0) return out;
  // Rows come in time order (the key), so steps close one after another:
  // no sort, one pass. Folded rows weigh as the minutes they hold.
  struct Acc {
    double temp = 0, set = 0;
    int64_t nTemp = 0, nSet = 0;
  } acc;
  auto close = [&out, &acc] {
    if (out.empty()) return;
    if (acc.nTemp) out.back().temp = acc.temp / double(acc.nTemp);
    if (acc.nSet) out.back().set = acc.set / double(acc.nSet);
    acc = Acc{};
  };
  m.series.Reset();
  m.series.Bind(1, **id).Bind(2, from).Bind(3, to);
  for (;;) {
    auto row = m.series.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    const int64_t t = m.series.Int(0);
    // This floors to the step even below zero. t = 125, step 60 gives 120. t = -30 gives -30 -
    // ((-30 + 60) % 60) = -60.
    const int64_t bucket = t - ((t % step) + step) % step;
    if (out.empty() || out.back().t != bucket) {
      close();
      out.push_back({bucket, std::nullopt, std::nullopt, 0});
    }
    const int64_t n = m.series.Int(1);
    // Values are weighted by n. A quarter of n 15 at 20 and a minute at 22 in one bucket give (300
    // + 22) / 16 = 20.125. heat adds heating minutes as stored.
    if (auto v = m.series.Real(2)) acc.temp += *v * double(n), acc.nTemp += n;
    if (auto v = m.series.Real(3)) acc.set += *v * double(n), acc.nSet += n;
    out.back().heat += m.series.Int(4);
  }
  close();
  m.series.Reset();
  return out;
}

Result<DayHeating> Log::HeatingByDay(int64_t from, int64_t to, std::string_view zone) {
  DayHeating out;
  // The day starts run from the local midnight at or before from to the first one at or after to.
  // The N starts bound N - 1 days, and each day gets a label below.
  out.dayStarts = LocalDayStarts(from, to);
  for (size_t i = 0; i + 1 < out.dayStarts.size(); ++i) {
    auto p = clock::Local(clock::FromUnixMillis(out.dayStarts[i] * 1000));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    out.days.push_back(buf);
  }
  const int64_t lo = out.dayStarts.front(), hi = out.dayStarts.back();

  Impl& m = *impl_;
  std::lock_guard lock(m.readMu);
  std::vector<std::pair<int64_t, std::string>> zones;
  m.allZonesR.Reset();
  for (;;) {
    auto row = m.allZonesR.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    std::string name = m.allZonesR.Text(1);
    // An empty zone selects every zone, in name order.
    if (zone.empty() || name == zone) zones.emplace_back(m.allZonesR.Int(0), std::move(name));
  }
  for (const auto& [id, name] : zones) {
    m.anyRow.Reset();
    // Zones with no row in the widened range are left out rather than listed with all zeros.
    auto any = m.anyRow.Bind(1, id).Bind(2, lo).Bind(3, hi).Step();
    if (!any) return Fail(any.error());
    m.anyRow.Reset();
    if (!*any) continue;
    ZoneDays zd{name, std::vector<int64_t>(out.days.size(), 0)};
    m.heatRows.Reset();
    m.heatRows.Bind(1, id).Bind(2, lo).Bind(3, hi);
    for (;;) {
      auto row = m.heatRows.Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      const int64_t t = m.heatRows.Int(0);
      auto it = std::upper_bound(out.dayStarts.begin(), out.dayStarts.end(), t);
      // upper_bound finds the first start after t, and the one before it is t's day. Because lo <=
      // t < hi, the index always falls on a real day.
      zd.minutes[size_t(it - out.dayStarts.begin() - 1)] += m.heatRows.Int(1);
    }
    m.heatRows.Reset();
    out.zones.push_back(std::move(zd));
  }
  return out;
}

}  // namespace emberly::climate
