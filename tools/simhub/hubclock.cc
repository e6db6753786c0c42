/*
 * Converts between Unix seconds and civil dates, decides whether summer time is in force under the
 * UK/EU rule or the NZ rule, and builds the hub's UTC clock from the wall clock in milliseconds,
 * the stored offset and the skew. HubLocal adds the zone offset and, when HubDstOn holds at that
 * UTC moment, one more hour. The write commands invert that sum to set the clock.
 */
#include "hubclock.h"

#include <cmath>

#include "state.h"

namespace emberly::simhub {

namespace {

constexpr int64_t kDay = 86400;

// Rounds toward negative infinity, so seconds just before the epoch fall on day -1: FloorDiv(-1,
// 86400) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Midnight UTC of the last Sunday of a month, in seconds.
int64_t LastSunday(int year, int month) {
  int64_t days = DaysFromCivil(year, month, DaysInMonth(year, month));
  // Day 0, 1 January 1970, was a Thursday, which gives (0 + 3) % 7 = 3 with Monday as 0. The outer
  // + 7 keeps days before the epoch non-negative.
  int weekday = int(((days + 3) % 7 + 7) % 7);  // 0 = Monday
  // Steps back (weekday + 1) % 7 days: a Saturday (5) steps back 6 days, and a Sunday (6) stays.
  return (days - (weekday + 1) % 7) * kDay;
}

int64_t FirstSunday(int year, int month) {
  int64_t days = DaysFromCivil(year, month, 1);
  int weekday = int(((days + 3) % 7 + 7) % 7);
  // Steps forward 6 - weekday days, so a first of the month that is a Sunday is itself the result.
  return (days + (6 - weekday)) * kDay;
}

}  // namespace

// Howard Hinnant's civil-from-days arithmetic.
int64_t DaysFromCivil(int year, int month, int day) {
  int64_t y = int64_t(year) - (month <= 2);
  int64_t era = FloorDiv(y, 400);
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Civil CivilFromSeconds(int64_t seconds) {
  int64_t days = FloorDiv(seconds, kDay);
  int64_t rest = seconds - days * kDay;
  Civil c;
  c.hour = int(rest / 3600);
  c.minute = int(rest % 3600 / 60);
  c.second = int(rest % 60);
  c.weekday = int(((days + 3) % 7 + 7) % 7);
  int64_t z = days + 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  c.day = int(doy - (153 * mp + 2) / 5 + 1);
  c.month = int(mp < 10 ? mp + 3 : mp - 9);
  c.year = int(yoe + era * 400 + (c.month <= 2));
  return c;
}

bool ValidDate(int year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool DstActive(std::string_view region, int64_t utcSeconds) {
  int year = CivilFromSeconds(utcSeconds).year;
  if (region == "NZ") {
    // Southern summer: from the last Sunday of September to the first
    // Sunday of April (changes at 14:00 UTC the day before).
    int64_t end = FirstSunday(year, 4) - 10 * 3600;
    // Both limits come from the UTC year of the moment tested. Summer time is in force early in
    // the year before the April change, and late in the year from the September change.
    int64_t start = LastSunday(year, 9) - 10 * 3600;
    return utcSeconds < end || utcSeconds >= start;
  }
  // UK and EU change together at 01:00 UTC.
  int64_t start = LastSunday(year, 3) + 3600;
  int64_t end = LastSunday(year, 10) + 3600;
  return utcSeconds >= start && utcSeconds < end;
}

double HubUtc(const HubState& s, int64_t wallMs, double skewSeconds) {
  return double(wallMs + s.clockOffsetMs) / 1000.0 + skewSeconds;
}

bool HubDstOn(const HubState& s, double utc) {
  return s.dstAuto && DstActive(s.dstRegion, int64_t(std::floor(utc)));
}

int64_t HubLocal(const HubState& s, double utc) {
  // Summer time is judged at the UTC moment, not at the local time.
  double local = utc + s.timeZone * 3600 + (HubDstOn(s, utc) ? 3600 : 0);
  return int64_t(std::floor(local));
}

}  // namespace emberly::simhub
