// What the host report asks of the operating system: one plain query per
// figure, each able to fail on its own. Linux answers from /proc, /sys and
// a few system calls (linux/hostinfo_linux.cc); Windows will answer from its
// kernel functions and the registry behind the same declarations. The
// network interfaces come from the shared lister (netif.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emberly::platform {

/// Machine-wide processor time in the system's own unit: idle, and
/// busy plus idle. Only differences between two readings mean anything.
struct CpuTimes {
  uint64_t idle = 0;
  uint64_t total = 0;
};
std::optional<CpuTimes> SystemCpuTimes();

/// Processor seconds used by this process so far (user plus system).
std::optional<double> ProcessCpuSeconds();

/// Logical processors available to this process (at least 1).
int LogicalProcessors();

struct MemoryStatus {
  uint64_t total = 0;      // physical memory, bytes
  uint64_t available = 0;  // what new work can have without swapping, bytes
};
std::optional<MemoryStatus> PhysicalMemory();

/// The process's resident set (the working set on Windows), bytes.
std::optional<uint64_t> ProcessResidentBytes();

struct DiskSpace {
  uint64_t total = 0;       // size of the volume, bytes
  uint64_t freeToUser = 0;  // free bytes this user may fill
};
/// The volume holding path.
std::optional<DiskSpace> DiskSpaceAt(const std::string& path);

/// Where an unknown data folder is measured: "/" here, "C:\" on Windows.
std::string SystemRoot();

/// Milliseconds since the machine started (time asleep included).
std::optional<int64_t> MillisSinceBoot();

/// Texts about the machine; each is empty when it cannot be read.
std::string HostName();
/// The DNS domains this machine belongs to: that of its full name and the
/// search list the system reports. Read from local settings only; never
/// asks a name server.
std::vector<std::string> OwnDomains();
std::string MachineModel();    // maker and product name
std::string OsName();          // distribution or edition, with version
std::string KernelRelease();   // empty where the system has no such thing
std::string ProcessorName();
std::string MachineArchitecture();  // "amd64", "arm64", "arm", ...

/// The hottest thermal sensor, degrees Celsius; none where none is read.
std::optional<double> TemperatureCelsius();

}  // namespace emberly::platform
