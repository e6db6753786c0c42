// The configuration file "config.json" and the per-user data folder where
// every file of the program lives.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace emberly::config {

/// Limits on config.json, like those on request bodies, so a huge or deeply
/// nested file fails fast and in little memory.
inline constexpr size_t kMaxFileBytes = size_t(1) << 20;
inline constexpr int kMaxDepth = 1000;

/// The defaults, in one place: a new record starts with them, and a
/// duration of 0 in the file stands for them (see the accessors below).
inline constexpr int64_t kDefaultHubPort = 4242;
inline constexpr int64_t kDefaultListenPort = 8484;
inline constexpr int64_t kDefaultStatusCacheMs = 4000;
inline constexpr int64_t kDefaultHubTimeoutMs = 15000;
inline constexpr int64_t kDefaultHistoryPollMs = 60000;
inline constexpr int64_t kDefaultHistoryHeartbeatMs = 600000;

/// The "alerts" object: the cold threshold, the delays (minutes, fractions
/// allowed), the kinds turned off and the webhook.
struct AlertsConfig {
  double coldBelow = 8;  // °C
  double hubMinutes = 5;
  double offlineMinutes = 10;
  double coldMinutes = 15;
  double notWarmingMinutes = 90;
  std::vector<std::string> off;
  std::string webhook;  // an http:// URL or empty
  bool given = false;  // the file had the object: Save writes it back

  bool operator==(const AlertsConfig&) const = default;
};

struct Config {
  std::string hubHost;
  int64_t hubPort = kDefaultHubPort;
  std::string listenHost = "0.0.0.0";
  int64_t listenPort = kDefaultListenPort;
  int64_t statusCacheMs = kDefaultStatusCacheMs;
  int64_t hubTimeoutMs = kDefaultHubTimeoutMs;
  int64_t historyPollMs = kDefaultHistoryPollMs;
  int64_t historyHeartbeatMs = kDefaultHistoryHeartbeatMs;
  std::string mdnsName;
  std::optional<std::vector<int64_t>> extraPorts;  // absent: written as null
  /// Extra names the dashboard answers to (a router's DNS name, say);
  /// written only when there are some.
  std::vector<std::string> allowedHosts;
  AlertsConfig alerts;

  /// The durations in force, a 0 read as the default. The heartbeat's 0
  /// means "keep every sample" to the history store, which takes the
  /// field itself; the dashboard is told the default then.
  std::chrono::milliseconds StatusCache() const { return OrDefault(statusCacheMs, kDefaultStatusCacheMs); }
  std::chrono::milliseconds HubTimeout() const { return OrDefault(hubTimeoutMs, kDefaultHubTimeoutMs); }
  std::chrono::milliseconds HistoryPoll() const { return OrDefault(historyPollMs, kDefaultHistoryPollMs); }
  std::chrono::milliseconds HistoryHeartbeat() const {
    return OrDefault(historyHeartbeatMs, kDefaultHistoryHeartbeatMs);
  }

  /// Writes the whole record to path atomically (temporary file, flush,
  /// rename over), so a crash never leaves a half-written file.
  Status Save();
  /// The file's exact text for this record.
  std::string Serialize() const;

  std::string path;  // full path of config.json, set by Load

  /// What Load could not take from the file as written, one log line each.
  /// The log opens after loading, so whoever opens it prints these.
  std::vector<std::string> notes;
  /// Set by Load when the file was unreadable or had values it did not use:
  /// the next Save first moves the user's text aside instead of losing it.
  bool keepOriginal = false;
  /// Receives log lines from Save (the file moved aside); may be empty.
  std::function<void(const std::string&)> log;

 private:
  static std::chrono::milliseconds OrDefault(int64_t ms, int64_t def) {
    return std::chrono::milliseconds(ms > 0 ? ms : def);
  }

  // Serialises Save; a copied record gets a lock of its own.
  struct SaveLock {
    std::mutex mu;
    SaveLock() = default;
    SaveLock(const SaveLock&) {}
    SaveLock& operator=(const SaveLock&) { return *this; }
  };
  SaveLock lock_;
};

/// The data folder: $NEOHUB_DATA as given, else $LOCALAPPDATA or the user's
/// configuration folder joined with "neoHub". Created when missing.
std::string Dir();

/// Defaults, then the file's values, then three repairs and the range
/// limits. Never fails and never writes the file; what it could not use is
/// in notes.
Config Load();

/// Parses a file's text into cfg. Text that is not one JSON object within
/// the limits above fails (the message says where) and changes nothing;
/// otherwise values of the wrong type are skipped and numbers out of range
/// are brought into range, each with a note for the log.
Result<std::vector<std::string>> Apply(Config& cfg, std::string_view text);

}  // namespace emberly::config
