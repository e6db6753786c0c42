// Host figures on Windows: kernel functions for counters, the registry of
// the machine for its facts.
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <bit>
#include <charconv>

#include "platform/hostinfo.h"

#include "base/strings.h"
#include "platform/windows/os_name.h"
#include "platform/windows/wide.h"

namespace emberly::platform {

namespace {

// FILETIME splits a count of 100-nanosecond units into two 32-bit halves; high 1 and low 5 join to
// 4294967301.
uint64_t Ticks(const FILETIME& ft) {
  return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// A string value under HKEY_LOCAL_MACHINE, trimmed; empty on any failure.
std::string RegString(const wchar_t* path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return {};
  std::wstring value;
  DWORD type = 0, bytes = 0;
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
  if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0) {
    // One spare wide character beyond the reported size leaves room for a terminator the stored
    // value may lack; 10 bytes give 6 characters.
    value.resize(bytes / sizeof(wchar_t) + 1);
    rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                          &bytes);
    // Cut to what the second read returned, or emptied if it failed, then stripped of the trailing
    // nulls REG_SZ data usually carries.
    value.resize(rc == ERROR_SUCCESS ? bytes / sizeof(wchar_t) : 0);
    while (!value.empty() && value.back() == L'\0') value.pop_back();
  }
  RegCloseKey(key);
  return std::string(str::Trim(win::Narrow(value)));
}

}  // namespace

std::optional<CpuTimes> SystemCpuTimes() {
  FILETIME idle, kernel, user;
  if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
  // Kernel time includes the idle time.
  return CpuTimes{Ticks(idle), Ticks(kernel) + Ticks(user)};
}

std::optional<double> ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
    return std::nullopt;
  // Converts 100-nanosecond units to seconds: 25,000,000 ticks of kernel plus user time give 2.5.
  return double(Ticks(kernel) + Ticks(user)) / 1e7;
}

int LogicalProcessors() {
  DWORD_PTR mine = 0, system = 0;
  // Counts the processors in this process's affinity mask, so 1011 in binary gives 3; otherwise it
  // uses the system's count, never below 1.
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) && mine) {
    int n = std::popcount(uint64_t(mine));
    if (n > 0) return n;
  }
  SYSTEM_INFO si{};
  GetSystemInfo(&si);
  return si.dwNumberOfProcessors > 0 ? int(si.dwNumberOfProcessors) : 1;
}

std::optional<MemoryStatus> PhysicalMemory() {
  MEMORYSTATUSEX m{};
  // GlobalMemoryStatusEx requires the structure size to be filled in before the call.
  m.dwLength = sizeof m;
  if (!GlobalMemoryStatusEx(&m)) return std::nullopt;
  return MemoryStatus{m.ullTotalPhys, m.ullAvailPhys};
}

std::optional<uint64_t> ProcessResidentBytes() {
  PROCESS_MEMORY_COUNTERS c{};
  c.cb = sizeof c;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) return std::nullopt;
  return uint64_t(c.WorkingSetSize);
}

std::optional<DiskSpace> DiskSpaceAt(const std::string& path) {
  ULARGE_INTEGER freeToUser{}, total{}, totalFree{};
  if (!GetDiskFreeSpaceExW(win::Widen(path).c_str(), &freeToUser, &total, &totalFree))
    return std::nullopt;
  // Free space is what the calling user may still use, which quotas can make smaller than the
  // volume's total free space.
  return DiskSpace{total.QuadPart, freeToUser.QuadPart};
}

std::string SystemRoot() { return "C:\\"; }

std::optional<int64_t> MillisSinceBoot() { return int64_t(GetTickCount64()); }

std::string HostName() {
  wchar_t buf[256] = {};
  DWORD n = 256;
  // n goes in as the buffer size in characters and comes back as the length written, without the
  // terminator; a failing call, such as one for a longer name, gives an empty string.
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return {};
  return win::Narrow(std::wstring_view(buf, n));
}

std::vector<std::string> OwnDomains() {
  std::vector<std::string> out;
  // Trims, drops one trailing dot and lowercases, and keeps each domain once, so "Corp.Example."
  // and "corp.example" make one entry; empty pieces are dropped.
  auto add = [&out](std::string_view d) {
    d = str::Trim(d);
    if (d.ends_with('.')) d.remove_suffix(1);
    std::string lower = str::Lower(d);
    if (!lower.empty() && std::find(out.begin(), out.end(), lower) == out.end())
      out.push_back(std::move(lower));
  };
  wchar_t buf[256] = {};
  DWORD n = 256;
  if (GetComputerNameExW(ComputerNameDnsDomain, buf, &n)) add(win::Narrow(std::wstring_view(buf, n)));
  // The suffix search list and what DHCP handed out, as the resolver uses them.
  const wchar_t* tcpip = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
  for (const wchar_t* name : {L"Domain", L"DhcpDomain", L"SearchList"}) {
    std::string list = RegString(tcpip, name);
    // Commas and spaces both separate entries; "a.com, b.com" yields a.com, an empty piece between
    // the two separators, and b.com, and add discards the empty one.
    for (size_t at = 0; at <= list.size();) {
      size_t end = std::min(list.find_first_of(", ", at), list.size());
      add(std::string_view(list).substr(at, end - at));
      at = end + 1;
    }
  }
  return out;
}

std::string MachineModel() {
  const wchar_t* bios = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
  // Trimming removes the joining space when either value is missing.
  return std::string(str::Trim(RegString(bios, L"SystemManufacturer") + " " +
                              RegString(bios, L"SystemProductName")));
}

std::string OsName() {
  const wchar_t* cv = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  return win::ComposeOsName(RegString(cv, L"ProductName"), RegString(cv, L"DisplayVersion"),
                            RegString(cv, L"CurrentBuildNumber"));
}

std::string KernelRelease() { return {}; }

std::string ProcessorName() {
  return RegString(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                   L"ProcessorNameString");
}

// Decided when compiling: any target other than arm64 reports amd64.
std::string MachineArchitecture() {
#if defined(__aarch64__)
  return "arm64";
#else
  return "amd64";
#endif
}

std::optional<double> TemperatureCelsius() { return std::nullopt; }

}  // namespace emberly::platform
