/*
 * Builds the host report served as JSON. When startSampling is set, the constructor starts a
 * thread whose Run loop calls SampleRound every period. Each round diffs system CPU times and
 * process CPU seconds against the previous round's readings. It stores the two rounded percentages
 * under mu_. Snapshot() copies those two figures under the same lock and gathers everything else
 * fresh from platform calls and the Settings callbacks, and WriteJson turns it into one object.
 * The free helpers below classify interfaces, format addresses, build dashboard URLs and measure
 * the data folder for Snapshot().
 */
#include "hostinfo/collector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/strings.h"
#include "base/ticker.h"
#include "platform/platform.h"

namespace emberly::hostinfo {

namespace {

void WriteOpt(json::Writer& w, const std::optional<double>& v) {
  if (v) {
    w.Number(*v);
  } else {
    w.Null();
  }
}

// Values above INT64_MAX cannot go through Int, so they are written as raw decimal digits; 2^63,
// for example, comes out as 9223372036854775808 rather than a rounded double.
void WriteU64(json::Writer& w, uint64_t v) {
  if (v <= uint64_t(std::numeric_limits<int64_t>::max())) {
    w.Int(int64_t(v));
  } else {
    w.Embed(json::Raw{std::to_string(v)});  // the DOM would round it through a double
  }
}

void WriteOpt(json::Writer& w, const std::optional<uint64_t>& v) {
  if (v) {
    WriteU64(w, *v);
  } else {
    w.Null();
  }
}

void WriteTexts(json::Writer& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const std::string& s : list) w.String(s);
  w.EndArray();
}

void WriteNonEmpty(json::Writer& w, std::string_view key, const std::string& v) {
  if (!v.empty()) w.Key(key).String(v);
}

// The ::ffff:a.b.c.d form: ten zero bytes, then 0xff 0xff, with the IPv4 address in bytes 12 to
// 15, which is where AddressText reads it.
bool IsMappedV4(const platform::InterfaceAddress& a) {
  for (int i = 0; i < 10; ++i)
    if (a.bytes[i] != 0) return false;
  return a.bytes[10] == 0xff && a.bytes[11] == 0xff;
}

// fe80::/10: first byte 0xfe, and the top two bits of the second byte are 10.
bool IsLinkLocalV6(const platform::InterfaceAddress& a) {
  return a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80;
}


}  // namespace

void Snapshot::WriteJson(json::Writer& w) const {
  w.BeginObject();

  w.Key("machine").BeginObject();
  w.Key("name").String(machine.name);
  WriteNonEmpty(w, "model", machine.model);
  w.Key("os").String(machine.os);
  WriteNonEmpty(w, "kernel", machine.kernel);
  w.Key("architecture").String(machine.architecture);
  WriteNonEmpty(w, "processor", machine.processor);
  w.Key("cores").Int(machine.cores);
  w.Key("upSince").Int(machine.upSince);
  w.Key("timeZone").String(machine.timeZone);
  w.Key("now").Int(machine.now);
  w.EndObject();

  w.Key("live").BeginObject();
  w.Key("cpuPercent");
  WriteOpt(w, live.cpuPercent);
  w.Key("temperatureCelsius");
  WriteOpt(w, live.temperatureCelsius);
  w.Key("memoryTotal");
  WriteOpt(w, live.memoryTotal);
  w.Key("memoryAvailable");
  WriteOpt(w, live.memoryAvailable);
  w.Key("diskTotal");
  WriteOpt(w, live.diskTotal);
  w.Key("diskFree");
  WriteOpt(w, live.diskFree);
  WriteNonEmpty(w, "diskName", live.diskName);
  w.EndObject();

  w.Key("app").BeginObject();
  w.Key("version").String(app.version);
  w.Key("runtime").String(app.runtime);
  w.Key("started").Int(app.started);
  w.Key("memory");
  WriteOpt(w, app.memory);
  w.Key("cpuPercent");
  WriteOpt(w, app.cpuPercent);
  w.Key("goroutines").Int(app.threads);
  w.Key("data").String(app.data);
  w.Key("dataSize");
  WriteU64(w, app.dataSize);
  WriteNonEmpty(w, "hubHost", app.hubHost);
  w.EndObject();

  w.Key("network").BeginObject();
  w.Key("interfaces").BeginArray();
  for (const Interface& i : network.interfaces) {
    w.BeginObject();
    w.Key("name").String(i.name);
    w.Key("kind").String(i.kind);
    w.Key("addresses");
    WriteTexts(w, i.addresses);
    w.EndObject();
  }
  w.EndArray();
  w.Key("urls");
  WriteTexts(w, network.urls);
  w.Key("port").Int(network.port);
  w.EndObject();

  w.EndObject();
}

std::string Snapshot::Json() const {
  json::Writer w;
  WriteJson(w);
  return w.Take();
}

Collector::Collector(Settings s) : s_(std::move(s)) {
  if (s_.startSampling) {
    // The thread starts inside the constructor body, so its first SampleRound can run before the
    // constructor returns; s_ is already initialised by then.
    sampler_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
}

Collector::~Collector() = default;  // the jthread asks the sampler to stop and joins it

void Collector::Run(std::stop_token stop) {
  Ticker ticker(s_.period, Ticker::Clock::now());
  Wakeup sleep;  // only stops and times wake it
  // The first round only records readings, since prev_.have is still false. Percentages therefore
  // appear after the second round, one period later.
  SampleRound();
  // The loop ends only when WaitUntil reports a stop request. Each other wake passes the current
  // time to the ticker before sampling, so the ticker can work out the next due time.
  while (sleep.WaitUntil(stop, ticker.Due()) != Wakeup::Why::kStop) {
    ticker.Take(Ticker::Clock::now());
    SampleRound();
  }
}

void Collector::SampleRound() {
  const auto times = s_.probes.cpuTimes();
  const auto seconds = s_.probes.processCpuSeconds();
  const auto now = s_.probes.mono();
  const double elapsed = std::chrono::duration<double>(now - prev_.at).count();
  const int cores = std::max(1, s_.probes.cores());
  {
    std::lock_guard lock(mu_);
    // The check that total grew guards the division and skips a counter that went back; cpu_ then
    // keeps its last value. Example: idle grew by 300 out of a total growth of 1000, giving (1 -
    // 0.3) * 100 = 70.0.
    if (prev_.have && times && times->total > prev_.total) {
      double idleGrowth = double(times->idle) - double(prev_.idle);
      double totalGrowth = double(times->total - prev_.total);
      cpu_ = Round1((1 - idleGrowth / totalGrowth) * 100);
    }
    if (prev_.have && seconds && elapsed > 0) {
      // Process CPU seconds over wall seconds, divided by cores so that all cores busy reads 100.
      // Example: 1.5 s over 2 s on 4 cores is 18.75, and Round1 makes it 18.8. A negative result
      // is clamped to 0.
      double v = Round1((*seconds - prev_.processSeconds) * 100 / elapsed / cores);
      processCPU_ = v < 0 ? 0 : v;
    }
  }
  // A failed reading counts as zero for the next round.
  prev_.have = true;
  prev_.at = now;
  prev_.idle = times ? times->idle : 0;
  prev_.total = times ? times->total : 0;
  prev_.processSeconds = seconds ? *seconds : 0;
}

hostinfo::Snapshot Collector::Snapshot() const {
  hostinfo::Snapshot snap;
  {
    std::lock_guard lock(mu_);
    snap.live.cpuPercent = cpu_;
    snap.app.cpuPercent = processCPU_;
  }
  // Time comes from s_.now, so a test can fix it; now and upSince derive from this single reading.
  const clock::SysTime now = s_.now();
  const int64_t nowMs = clock::UnixMillis(now);

  Machine& m = snap.machine;
  m.name = platform::HostName();
  m.timeZone = clock::Local(now).zoneAbbrev;
  m.model = platform::MachineModel();
  m.os = platform::OsName();
  m.kernel = platform::KernelRelease();
  m.architecture = platform::MachineArchitecture();
  m.processor = platform::ProcessorName();
  m.cores = platform::LogicalProcessors();
  // When the time since boot cannot be read, upSince equals now.
  m.upSince = nowMs - platform::MillisSinceBoot().value_or(0);
  m.now = nowMs;

  Live& l = snap.live;
  l.temperatureCelsius = platform::TemperatureCelsius();
  if (auto mem = platform::PhysicalMemory()) {
    l.memoryTotal = mem->total;
    l.memoryAvailable = mem->available;
  }
  const std::string root = DiskRoot(s_.dataDir);
  if (auto disk = platform::DiskSpaceAt(root)) {
    l.diskTotal = disk->total;
    l.diskFree = disk->freeToUser;
    l.diskName = root;
  }

  App& a = snap.app;
  a.version = s_.version;
  a.runtime = RuntimeName();
  a.started = clock::UnixMillis(s_.started);
  a.memory = platform::ProcessResidentBytes();
  a.threads = std::max(1, platform::ThreadCount());
  a.data = s_.dataDir;
  a.dataSize = DirSize(s_.dataDir);
  if (s_.hubHost) a.hubHost = s_.hubHost();

  Network& n = snap.network;
  if (auto all = platform::ListInterfaces()) n.interfaces = InterfacesFrom(*all);
  n.urls = DashboardURLs(s_.nameUrl,
                         s_.lanIps ? s_.lanIps() : std::vector<std::string>{}, s_.port);
  n.port = s_.port;
  return snap;
}

double Round1(double x) { return std::trunc(x * 10 + 0.5) / 10; }

std::string KindOf(std::string_view name) {
  const std::string n = str::Lower(name);
  auto has = [&](std::string_view part) { return str::Contains(n, part); };
  auto starts = [&](std::string_view prefix) { return str::StartsWith(n, prefix); };
  // Checks run in order on the lower-cased name. For example, "vEthernet (WSL)" contains
  // "ethernet", but the vethernet exclusion keeps it out of Wired, and it ends as Virtual.
  if (starts("wl") || has("wi-fi") || has("wifi") || has("wireless")) return "Wi-Fi";
  if (starts("eth") || starts("en") || (has("ethernet") && !has("vethernet"))) return "Wired";
  if (has("vpn") || has("wireguard") || has("tailscale") || starts("tun") || starts("wg"))
    return "VPN";
  if (starts("docker") || starts("br-") || starts("veth") || has("virtual") ||
      has("vethernet"))
    return "Virtual";
  return "Network";
}

std::string AddressText(const platform::InterfaceAddress& a) {
  if (a.v4) return str::Dotted(a.bytes.data());
  if (IsMappedV4(a)) return str::Dotted(a.bytes.data() + 12);
  uint16_t g[8];
  // Each group is two bytes, high byte first.
  for (int i = 0; i < 8; ++i) g[i] = uint16_t(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
  // The longest run of zero groups (the first on a tie) becomes "::", but
  // never a single group.
  int bestAt = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) {
      bestAt = i;
      bestLen = j - i;
    }
    i = j;
  }
  // A lone zero group stays "0". Example: for 2001:db8:0:0:1:0:0:1, both zero runs have length 2
  // and the strict > keeps the first, giving 2001:db8::1:0:0:1.
  if (bestLen < 2) bestAt = -1;
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == bestAt) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    // No colon after "::" or at the start. A run at index 0 thus yields "::1" rather than ":::1".
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}

std::vector<Interface> InterfacesFrom(const std::vector<platform::InterfaceInfo>& all) {
  std::vector<Interface> out;
  for (const platform::InterfaceInfo& ni : all) {
    if (!ni.up || ni.loopback) continue;
    std::vector<std::string> texts;
    for (const platform::InterfaceAddress& a : ni.addresses) {
      if (a.v4 || IsMappedV4(a)) {
        texts.insert(texts.begin(), AddressText(a));
      } else if (!IsLinkLocalV6(a)) {
        texts.push_back(AddressText(a));
      }
    }
    if (texts.empty()) continue;
    out.push_back(Interface{ni.name, KindOf(ni.name), std::move(texts)});
  }
  return out;
}

std::vector<std::string> DashboardURLs(const std::string& nameURL,
                                       const std::vector<std::string>& lanIPs, int port) {
  std::vector<std::string> out;
  if (!nameURL.empty()) out.push_back(nameURL);
  const std::string portPart = (port == 0 || port == 80) ? "" : ":" + std::to_string(port);
  for (const std::string& ip : lanIPs) out.push_back("http://" + ip + portPart + "/");
  return out;
}

std::string DiskRoot(const std::string& folder) {
  // A drive-letter path such as "C:\data" is measured at "C:\". An empty folder falls back to the
  // system root, and any other path is measured where it is.
  if (folder.size() >= 2 && folder[1] == ':') return folder.substr(0, 2) + "\\";
  if (folder.empty()) return platform::SystemRoot();
  return folder;
}

uint64_t DirSize(const std::string& folder) {
  namespace fs = std::filesystem;
  if (folder.empty()) return 0;
  std::error_code ec;
  fs::directory_iterator it(platform::PathFromUtf8(folder), ec);
  if (ec) return 0;
  uint64_t sum = 0;
  // An increment error ends the walk, and the sum of files counted so far is returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    // Links are not followed: a link to a folder is not entered.
    fs::file_status st = it->symlink_status(e);
    if (e || fs::is_directory(st)) continue;
    // symlink_status describes the link itself, so a link to a file is not a regular file here and
    // adds nothing.
    if (fs::is_regular_file(st)) {
      uintmax_t size = it->file_size(e);
      if (!e) sum += size;
    }
  }
  return sum;
}

// Built from predefined compiler and target macros at compile time, so the text names the build,
// not the machine that runs it.
std::string RuntimeName() {
#if defined(__clang__)
  std::string name = "clang++ " + std::to_string(__clang_major__) + "." +
                     std::to_string(__clang_minor__) + "." +
                     std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  std::string name = "g++ " + std::to_string(__GNUC__) + "." +
                     std::to_string(__GNUC_MINOR__) + "." +
                     std::to_string(__GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
  std::string name = "msvc " + std::to_string(_MSC_FULL_VER);
#else
  std::string name = "c++";
#endif
#if defined(_WIN32)
  const char* os = "windows";
#elif defined(__linux__)
  const char* os = "linux";
#elif defined(__APPLE__)
  const char* os = "darwin";
#else
  const char* os = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  const char* arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  const char* arch = "arm64";
#elif defined(__arm__) || defined(_M_ARM)
  const char* arch = "arm";
#elif defined(__i386__) || defined(_M_IX86)
  const char* arch = "386";
#elif defined(__riscv) && __riscv_xlen == 64
  const char* arch = "riscv64";
#else
  const char* arch = "unknown";
#endif
  return name + " (" + os + "/" + arch + ")";
}

}  // namespace emberly::hostinfo
