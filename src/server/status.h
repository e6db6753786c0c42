// The status snapshot: the hub's replies to eight read commands in one JSON
// object, plus the two subsets of it the history poller reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "json/json.h"

namespace emberly::server {

/// Status key and hub command, in the order they are sent (each with 0).
inline constexpr std::pair<const char*, const char*> kStatusCommands[] = {
    {"live", "GET_LIVE_DATA"},  {"system", "GET_SYSTEM"},
    {"engineers", "GET_ENGINEERS"}, {"profiles", "GET_PROFILES"},
    {"holiday", "GET_HOLIDAY"},  {"firmware", "FIRMWARE"},
    {"zones", "GET_ZONES"},      {"serials", "DEVICES_SN"},
};

/// A set of the reads above, one bit per index.
using ReadSet = unsigned;
inline constexpr ReadSet kReadLive = 1u << 0, kReadSystem = 1u << 1,
                         kReadEngineers = 1u << 2, kReadProfiles = 1u << 3,
                         kReadHoliday = 1u << 4, kReadFirmware = 1u << 5,
                         kReadZones = 1u << 6, kReadSerials = 1u << 7, kAllReads = 0xffu;

/// What the live data says of the data behind read index (its TIMESTAMP_*
/// members, or the holiday's): when this changes, that read is due again.
/// Empty for reads the live data says nothing of.
std::string ChangeMark(size_t index, const json::Value& live);

struct LiveDevice {
  std::string zoneName;  // ZONE_NAME
  int64_t deviceId = 0;  // DEVICE_ID
  bool offline = false;  // OFFLINE
  bool lowBattery = false;  // LOW_BATTERY
};

/// What the poller needs of GET_LIVE_DATA.
struct LiveData {
  std::vector<LiveDevice> devices;  // "devices"
};

/// What the poller needs of GET_SYSTEM.
struct SystemData {
  std::string ntpOn;  // NTP_ON
  // UTC: the hub's clock, Unix seconds; absent when the reply has no positive
  // number there (an error object, a clock never set).
  std::optional<double> utc;
};

/// One fetched snapshot; never changed once built, so it is shared freely.
struct StatusSnapshot {
  std::string body;  // the JSON object and one line feed, ready to send
  std::string gzip;  // body as a gzip member, made once with the snapshot
  std::string fetchedAt;  // RFC 3339 UTC
  int64_t serverTime = 0;  // the same moment, Unix ms
  LiveData live;
  SystemData system;
};
using StatusPtr = std::shared_ptr<const StatusSnapshot>;

/// Members that do not decode are left empty; nothing here fails.
LiveData DecodeLive(std::string_view reply);
SystemData DecodeSystem(std::string_view reply);

/// Builds the snapshot from the eight replies (valid JSON texts, in the
/// order of kStatusCommands) and the moment the fetch finished.
StatusPtr BuildStatus(const std::vector<json::Raw>& replies, clock::SysTime at);

}  // namespace emberly::server
