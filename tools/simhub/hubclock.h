// The hub's own clock: the wall clock plus whatever the user set with
// SET_DATE/SET_TIME and any injected skew, and the local wall-clock time
// the hub shows (time zone plus automatic daylight saving).
#pragma once

#include <cstdint>
#include <string_view>

namespace emberly::simhub {

struct HubState;

struct Civil {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int weekday = 3;  // 0 = Monday
};

int64_t DaysFromCivil(int year, int month, int day);
Civil CivilFromSeconds(int64_t seconds);
bool ValidDate(int year, int month, int day);

/// Whether summer time is in force at a UTC moment for "UK", "EU" or "NZ".
bool DstActive(std::string_view region, int64_t utcSeconds);

/// The hub's UTC clock in seconds (millisecond precision).
double HubUtc(const HubState& s, int64_t wallMs, double skewSeconds);
/// Whether the hub currently applies summer time.
bool HubDstOn(const HubState& s, double utc);
/// Seconds since the epoch of the hub's local wall-clock time.
int64_t HubLocal(const HubState& s, double utc);

}  // namespace emberly::simhub
