// The configuration file "config.json" and the per-user data folder where
// every file of the program lives.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace emberly::config {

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

/// Defaults, then the file's values, then three repairs. Never fails and
/// never writes the file.
Config Load();

/// Parses a file's text into cfg; bad JSON or wrong types leave fields as
/// they were.
void Apply(Config& cfg, const std::string& text);

}  // namespace emberly::config
