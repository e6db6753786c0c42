// The host report: facts and live figures about the machine and this program,
// built fresh for every request. Only the two processor figures need history,
// so a sampling thread measures them every two seconds and keeps the latest.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "json/json.h"
#include "platform/hostinfo.h"
#include "platform/netif.h"

namespace emberly::hostinfo {

struct Machine {
  std::string name;
  std::string model;  // left out when empty
  std::string os;
  std::string kernel;  // left out when empty
  std::string architecture;
  std::string processor;  // left out when empty
  int cores = 0;
  int64_t upSince = 0;  // Unix ms
  std::string timeZone;
  int64_t now = 0;  // Unix ms
};

struct Live {
  std::optional<double> cpuPercent;
  std::optional<double> temperatureCelsius;
  std::optional<uint64_t> memoryTotal;
  std::optional<uint64_t> memoryAvailable;
  std::optional<uint64_t> diskTotal;
  std::optional<uint64_t> diskFree;
  std::string diskName;  // left out when empty
};

struct App {
  std::string version;
  std::string runtime;
  int64_t started = 0;  // Unix ms
  std::optional<uint64_t> memory;
  std::optional<double> cpuPercent;
  int threads = 1;  // live threads
  std::string data;
  uint64_t dataSize = 0;
  std::string hubHost;  // left out when empty
};

struct Interface {
  std::string name;
  std::string kind;
  std::vector<std::string> addresses;  // never empty
};

struct Network {
  std::vector<Interface> interfaces;
  std::vector<std::string> urls;
  int port = 0;
};

/// The host report, served as it is at GET /api/host.
struct Snapshot {
  Machine machine;
  Live live;
  App app;
  Network network;

  /// One JSON object; absent figures are null, empty lists [].
  void WriteJson(json::Writer& w) const;
  std::string Json() const;
};

/// The processor readings the sampler takes, replaceable in tests.
struct Probes {
  std::function<std::optional<platform::CpuTimes>()> cpuTimes = platform::SystemCpuTimes;
  std::function<std::optional<double>()> processCpuSeconds = platform::ProcessCpuSeconds;
  std::function<int()> cores = platform::LogicalProcessors;
  std::function<std::chrono::steady_clock::time_point()> mono = std::chrono::steady_clock::now;
};

struct Settings {
  clock::SysTime started = std::chrono::system_clock::now();
  std::string version;
  std::string dataDir;
  int port = 0;
  std::string nameUrl;  // may be empty
  std::function<std::string()> hubHost;                 // optional
  std::function<std::vector<std::string>()> lanIps;     // optional, best first

  // Seams; the defaults are the production ones.
  std::chrono::milliseconds period{2000};
  bool startSampling = true;  // false: the caller drives SampleRound
  Probes probes;
  std::function<clock::SysTime()> now = std::chrono::system_clock::now;
};

class Collector {
 public:
  /// Starts the sampling thread at once (unless startSampling is false).
  explicit Collector(Settings s);
  /// Stops the sampling thread.
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  /// A fresh report; never fails: what cannot be read is absent, empty or 0.
  hostinfo::Snapshot Snapshot() const;
  /// The report as one JSON value: what the server's host option wants.
  void WriteJson(json::Writer& w) const { Snapshot().WriteJson(w); }
  /// The same as a function, for server Options::host.
  std::function<void(json::Writer&)> HostFunc() const {
    return [this](json::Writer& w) { WriteJson(w); };
  }

  /// One sampling round; the sampling thread runs one every period.
  void SampleRound();

  const Settings& settings() const { return s_; }

 private:
  void Run(std::stop_token stop);

  Settings s_;

  mutable std::mutex mu_;
  std::optional<double> cpu_;
  std::optional<double> processCPU_;

  // The previous round's readings: only the sampling side touches them.
  struct Previous {
    bool have = false;
    std::chrono::steady_clock::time_point at;
    uint64_t idle = 0;
    uint64_t total = 0;
    double processSeconds = 0;
  } prev_;

  std::jthread sampler_;  // last: stops before the rest goes
};

/// Rounds to one decimal, halves away from zero for positive figures.
double Round1(double x);

/// "Wi-Fi", "Wired", "VPN", "Virtual" or "Network" for an interface name.
std::string KindOf(std::string_view name);

/// The usable interfaces: up, not loopback, with at least one address;
/// IPv4 texts first (in reverse order), then the others, link-local IPv6
/// addresses left out.
std::vector<Interface> InterfacesFrom(const std::vector<platform::InterfaceInfo>& all);

/// An address in its usual text form (dotted IPv4, also for IPv4-mapped
/// IPv6; compressed lower-case IPv6 otherwise).
std::string AddressText(const platform::InterfaceAddress& a);

/// The dashboard addresses: the name address first, then "http://IP:PORT/"
/// per LAN address; no port part for port 0 or 80.
std::vector<std::string> DashboardURLs(const std::string& nameURL,
                                       const std::vector<std::string>& lanIPs, int port);

/// The path whose volume is measured for a data folder.
std::string DiskRoot(const std::string& folder);

/// Bytes in the files directly inside folder; 0 when it cannot be listed.
uint64_t DirSize(const std::string& folder);

/// The compiler and its version, then the system and architecture built for:
/// "g++ 12.2.0 (linux/amd64)".
std::string RuntimeName();

}  // namespace emberly::hostinfo
