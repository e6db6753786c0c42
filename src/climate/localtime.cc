// Time helpers of the climate log that need no database: the step ladder
// and local days.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/clock.h"
#include "climate/climate.h"

namespace emberly::climate {

namespace {

// The ladder of steps offered when none is asked for.
constexpr int64_t kSteps[] = {60,   120,   300,   600,   900,   1800,  3600,
                              7200, 10800, 14400, 21600, 43200, 86400, 172800, 604800};

// Local midnight of the given date; mktime settles the offset in force.
int64_t LocalMidnight(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;
  return int64_t(std::mktime(&tm));
}

}  // namespace

int64_t ChooseStep(int64_t from, int64_t to) {
  const int64_t span = std::max<int64_t>(0, to - from);
  for (int64_t s : kSteps) {
    if ((span + s - 1) / s <= kMaxPoints) return s;
  }
  return std::max<int64_t>(kSteps[std::size(kSteps) - 1], (span + kMaxPoints - 1) / kMaxPoints);
}

std::vector<int64_t> LocalDayStarts(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  auto p = clock::Local(clock::FromUnixMillis(from * 1000));
  int64_t day = LocalMidnight(p.year, p.month, p.day);
  out.push_back(day);
  for (int d = 1; day < to; ++d) {
    // mktime normalises the day past the month's end.
    day = LocalMidnight(p.year, p.month, p.day + d);
    out.push_back(day);
  }
  return out;
}

std::string LocalTimeText(int64_t t) {
  auto p = clock::Local(clock::FromUnixMillis(t * 1000));
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day,
                p.hour, p.minute, p.second);
  return buf;
}

}  // namespace emberly::climate
