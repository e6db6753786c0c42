// Host figures on Linux: /proc and /sys for counters and facts, a few system
// calls for the rest.
#include <glob.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/hostinfo.h"

#include "base/strings.h"
#include "platform/linux/hostinfo_linux.h"

namespace emberly::platform {

namespace {

// Returns an empty string when the file cannot be opened, so callers treat empty text as absent.
// Binary mode keeps NUL bytes and line ends as they are.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything after the first NUL is dropped. With no NUL, find gives npos and substr keeps the
// whole text.
std::string Trimmed(std::string_view s) {
  // Device-tree texts end in a NUL byte.
  return std::string(str::Trim(s.substr(0, s.find('\0'))));
}

template <typename T>
bool ParseNumber(std::string_view s, T& out) {
  // Text after the number is not checked, so "45000\n" or "45000x" both give 45000.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p != s.data();
}

// One "Key:   value kB" line of /proc/meminfo, in bytes.
std::optional<uint64_t> MeminfoBytes(const std::string& text, std::string_view key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The key must be followed directly by ':', so "MemTotal" does not match a line starting
    // "MemTotalX:".
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
        line[key.size()] != ':')
      continue;
    std::istringstream fields(line.substr(key.size() + 1));
    uint64_t n = 0;
    std::string unit;
    // A matching line with no number ends the search with no value instead of trying later lines.
    if (!(fields >> n)) return std::nullopt;
    fields >> unit;
    // "MemTotal: 16384 kB" gives 16777216. A line with no unit returns the number as it stands.
    return unit == "kB" ? n * 1024 : n;
  }
  return std::nullopt;
}

// A value of an os-release file, quotes removed.
std::string OsReleaseValue(const std::string& text, std::string_view key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
        line[key.size()] != '=')
      continue;
    std::string v = Trimmed(std::string_view(line).substr(key.size() + 1));
    // One pair of matching quotes is removed, so PRETTY_NAME="Debian 12" gives Debian 12.
    // Unmatched quotes are kept.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    // Trimmed again for spaces that were inside the quotes.
    return Trimmed(v);
  }
  return {};
}

}  // namespace

std::optional<CpuTimes> SystemCpuTimes() {
  std::ifstream in("/proc/stat");
  std::string label;
  // Only the aggregate first line, labelled exactly "cpu", is read. The per-processor "cpu0" lines
  // come after it.
  if (!(in >> label) || label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal; guest time is already
  // part of user, so the fields after steal are left alone.
  uint64_t f[8] = {};
  for (uint64_t& v : f)
    if (!(in >> v)) return std::nullopt;
  CpuTimes t;
  // Idle counts iowait as well. For fields 100 5 50 800 20 0 3 0, idle is 820 and total is 978.
  t.idle = f[3] + f[4];
  for (uint64_t v : f) t.total += v;
  return t;
}

std::optional<double> ProcessCpuSeconds() {
  rusage ru{};
  if (getrusage(RUSAGE_SELF, &ru) != 0) return std::nullopt;
  // 2 s and 500000 µs give 2.5.
  auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
  return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

int LogicalProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask can allow fewer processors than are online. The online count is used only
  // when the mask cannot be read or is empty, and 1 is the last resort.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

std::optional<MemoryStatus> PhysicalMemory() {
  std::string text = ReadFile("/proc/meminfo");
  auto total = MeminfoBytes(text, "MemTotal");
  auto avail = MeminfoBytes(text, "MemAvailable");
  // Both lines are required. A meminfo without MemAvailable gives no status at all.
  if (!total || !avail) return std::nullopt;
  return MemoryStatus{*total, *avail};
}

std::optional<uint64_t> ProcessResidentBytes() {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  // The second field of statm is resident pages. The first, total size, is read only to reach it.
  if (!(in >> size >> resident)) return std::nullopt;
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return std::nullopt;
  // 2500 pages of 4096 bytes give 10240000.
  return resident * uint64_t(page);
}

std::optional<DiskSpace> DiskSpaceAt(const std::string& path) {
  struct statvfs st{};
  if (statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // Block counts are in f_frsize units, and f_bsize is used only when that is zero. f_bavail
  // leaves out blocks reserved for the superuser, which is why it fills freeToUser.
  uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  return DiskSpace{uint64_t(st.f_blocks) * unit, uint64_t(st.f_bavail) * unit};
}

std::string SystemRoot() { return "/"; }

std::optional<int64_t> MillisSinceBoot() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::nullopt;
  // Nanoseconds are truncated, not rounded, to whole milliseconds.
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string HostName() {
  char buf[256] = {};
  // One byte is kept back, and the buffer starts zeroed, so a truncated name still ends in NUL.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::vector<std::string> OwnDomainsAt(const std::string& root, const std::string& host) {
  std::vector<std::string> out;
  // Domains are stored lower-cased with one trailing dot removed. Empty domains and repeats are
  // skipped, and first-seen order is kept.
  auto add = [&out](std::string_view d) {
    if (d.ends_with('.')) d.remove_suffix(1);
    std::string lower = str::Lower(d);
    if (!lower.empty() && std::find(out.begin(), out.end(), lower) == out.end())
      out.push_back(std::move(lower));
  };
  // The short name is the host up to its first dot, or the whole host when it has none.
  const std::string shortName = str::Lower(host.substr(0, host.find('.')));
  auto eachLine = [](const std::string& text, auto fn) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      // Everything from '#' on is a comment. Remaining words are split on whitespace, and blank
      // lines never reach fn.
      line = line.substr(0, line.find('#'));
      std::istringstream words(line);
      std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
      if (!w.empty()) fn(w);
    }
  };
  // The full name: a hosts line that lists the short name beside a longer one.
  if (!shortName.empty()) {
    eachLine(ReadFile(root + "/etc/hosts"), [&](const std::vector<std::string>& w) {
      bool listed = false;
      for (size_t i = 1; i < w.size(); ++i) listed = listed || str::Lower(w[i]) == shortName;
      if (!listed) return;
      for (size_t i = 1; i < w.size(); ++i)
        if (str::StartsWith(str::Lower(w[i]), shortName + ".")) add(std::string_view(w[i]).substr(shortName.size() + 1));
    });
  }
  eachLine(ReadFile(root + "/etc/resolv.conf"), [&](const std::vector<std::string>& w) {
    // Every word after "domain" or "search" is a domain. These come after the one found in the
    // hosts file.
    if (w[0] != "domain" && w[0] != "search") return;
    for (size_t i = 1; i < w.size(); ++i) add(w[i]);
  });
  return out;
}

std::vector<std::string> OwnDomains() { return OwnDomainsAt("", HostName()); }

std::string MachineModelAt(const std::string& root) {
  std::string vendor = Trimmed(ReadFile(root + "/sys/class/dmi/id/sys_vendor"));
  std::string product = Trimmed(ReadFile(root + "/sys/class/dmi/id/product_name"));
  // Joining before trimming means that if one part is missing, no stray space is left. If both are
  // missing, the result is empty.
  std::string model = Trimmed(vendor + " " + product);
  if (!model.empty()) return model;
  // Boards without firmware tables (a Raspberry Pi) name themselves here.
  return Trimmed(ReadFile(root + "/proc/device-tree/model"));
}

std::string MachineModel() { return MachineModelAt(""); }

std::string OsName() {
  // The file under /etc is tried first. A missing or empty file moves on to the next one.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::string text = ReadFile(path);
    if (text.empty()) continue;
    std::string name = OsReleaseValue(text, "PRETTY_NAME");
    if (name.empty()) name = OsReleaseValue(text, "NAME");
    if (!name.empty()) return name;
  }
  utsname u{};
  // Falls back to uname's system name, then to the fixed "Linux".
  if (uname(&u) == 0 && u.sysname[0]) return u.sysname;
  return "Linux";
}

std::string KernelRelease() {
  utsname u{};
  if (uname(&u) != 0) return {};
  return u.release;
}

std::string ProcessorName() {
  std::istringstream in(ReadFile("/proc/cpuinfo"));
  std::string line;
  std::string fallback;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = Trimmed(std::string_view(line).substr(0, colon));
    std::string value = Trimmed(std::string_view(line).substr(colon + 1));
    if (value.empty()) continue;
    // The first "model name" ends the scan. Of the other keys, only the first non-empty one seen
    // is kept as the fallback.
    if (key == "model name") return value;  // x86 and most others
    // Arm kernels often give only the board or SoC.
    if (fallback.empty() && (key == "Hardware" || key == "cpu model" || key == "uarch"))
      fallback = value;
  }
  // Empty when the cpuinfo file is unreadable or has none of these keys.
  return fallback;
}

std::string MachineArchitecture() {
  utsname u{};
  if (uname(&u) != 0) return {};
  std::string m = u.machine;
  if (m == "x86_64" || m == "amd64") return "amd64";
  if (m == "aarch64" || m == "arm64" || m == "aarch64_be") return "arm64";
  // Checked after the arm64 names, so names such as "armv7l" fall to "arm". An unrecognised
  // machine name is returned unchanged.
  if (m.rfind("arm", 0) == 0) return "arm";
  if (m == "i386" || m == "i486" || m == "i586" || m == "i686") return "386";
  return m;
}

std::optional<double> TemperatureCelsius() { return TemperatureCelsiusAt(""); }

std::optional<double> TemperatureCelsiusAt(const std::string& root) {
  glob_t g{};
  std::string pattern = root + "/sys/class/thermal/thermal_zone*/temp";
  // A non-zero result includes the case where nothing matches. The glob result is freed on this
  // path too.
  if (glob(pattern.c_str(), 0, nullptr, &g) != 0) {
    globfree(&g);
    return std::nullopt;
  }
  std::optional<long> hottest;
  for (size_t i = 0; i < g.gl_pathc; ++i) {
    std::string text = Trimmed(ReadFile(g.gl_pathv[i]));
    long milli = 0;
    if (!ParseNumber(std::string_view(text), milli)) continue;
    // Some sensors report placeholders far outside what a machine can be.
    if (milli <= -40000 || milli >= 150000) continue;
    // The hottest sensor is kept in millidegrees. Unreadable or implausible zones are skipped
    // rather than failing the whole reading.
    if (!hottest || milli > *hottest) hottest = milli;
  }
  globfree(&g);
  if (!hottest) return std::nullopt;
  // 47500 gives 47.5.
  return double(*hottest) / 1000.0;
}

}  // namespace emberly::platform
