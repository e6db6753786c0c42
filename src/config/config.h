// The configuration file "config.json" and the per-user data folder where
// every file of the program lives.
#pragma once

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

struct Config {
  std::string HubHost;
  int64_t HubPort = 4242;
  std::string ListenHost = "0.0.0.0";
  int64_t ListenPort = 8484;
  int64_t StatusCacheMs = 4000;
  int64_t HubTimeoutMs = 15000;
  int64_t HistoryPollMs = 60000;
  int64_t HistoryHeartbeatMs = 600000;
  std::string MdnsName;
  std::optional<std::vector<int64_t>> ExtraPorts;  // absent: written as null
  /// Extra names the dashboard answers to (a router's DNS name, say);
  /// written only when there are some.
  std::vector<std::string> AllowedHosts;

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
