/*
 * Converts system_clock time points to and from Unix milliseconds and formats them as text. Every
 * formatter first reduces the time to whole seconds, then has the platform break it into local or
 * UTC fields. Stamp lays out those fields, and for the local RFC 3339 form Offset adds the zone
 * suffix.
 */
#include "base/clock.h"

#include <cstdio>
#include <ctime>

#include "base/os_time.h"

namespace emberly::clock {

using namespace std::chrono;

int64_t UnixMillis(SysTime t) {
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

int64_t NowMillis() { return UnixMillis(system_clock::now()); }

SysTime FromUnixMillis(int64_t ms) { return SysTime(milliseconds(ms)); }

namespace {

// Floor division so moments before 1970 still land on the right second.
time_t Seconds(SysTime t) {
  // floor rounds toward minus infinity, so -1500 ms gives -2 s, where a plain cast would give -1.
  auto s = floor<seconds>(t);
  return time_t(s.time_since_epoch().count());
}

std::string Offset(long off) {
  if (off == 0) return "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // Leftover seconds of the offset are dropped: -19800 becomes "-05:30", and a local zone at
  // offset 0 also prints "Z".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600,
                (off / 60) % 60);
  return buf;
}

std::string Stamp(const std::tm& tm, const char* dateSep, char mid) {
  char buf[40];
  // tm counts years from 1900 and months from 0, hence the two additions.
  std::snprintf(buf, sizeof buf, "%04d%s%02d%s%02d%c%02d:%02d:%02d",
                tm.tm_year + 1900, dateSep, tm.tm_mon + 1, dateSep,
                tm.tm_mday, mid, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace

LocalParts Local(SysTime t) {
  platform::LocalTime lt = platform::ToLocal(Seconds(t));
  const std::tm& tm = lt.tm;
  return LocalParts{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                    tm.tm_min,         tm.tm_sec,     lt.offsetSeconds,
                    lt.zone};
}

std::string Rfc3339Local(SysTime t) {
  platform::LocalTime lt = platform::ToLocal(Seconds(t));
  return Stamp(lt.tm, "-", 'T') + Offset(lt.offsetSeconds);
}

std::string Rfc3339Utc(SysTime t) {
  return Stamp(platform::ToUtc(Seconds(t)), "-", 'T') + "Z";
}

std::string LogStamp(SysTime t) {
  return Stamp(platform::ToLocal(Seconds(t)).tm, "/", ' ');
}

}  // namespace emberly::clock
