// The one seam between Emberly and the operating system. Everything here has
// a POSIX implementation (linux/) and a Windows one (windows/); no other code
// includes an OS header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace emberly::platform {

struct LocalTime {
  std::tm tm{};
  long offsetSeconds = 0;  // east of UTC
  std::string zone;        // abbreviation, such as "CET"
};

LocalTime ToLocal(std::time_t t);
std::tm ToUtc(std::time_t t);

/// The value of an environment variable; empty when unset.
std::string Getenv(const char* name);

/// The user's configuration folder ($XDG_CONFIG_HOME or ~/.config here,
/// the roaming application-data folder on Windows); empty when unknown.
std::string UserConfigDir();

/// Opens an address in the default browser without waiting; errors ignored.
void OpenBrowser(const std::string& url);

/// Flushes a written file to the disk; false on failure.
bool SyncFile(std::FILE* f);

/// Sets permission bits where the system has them (a no-op on Windows).
void SetFileMode(const std::string& path, int mode);

/// Whether listeners set SO_REUSEADDR: on POSIX it only allows rebinding
/// over TIME_WAIT; on Windows it would let two listeners share a port.
bool ReuseAddressOnListen();

/// Number of threads the process runs now (0 when unknown).
int ThreadCount();

struct FileLimit {
  long before = 0;  // soft limit found at start; 0 when the system has none
  long now = 0;     // soft limit in force after raising
};

/// Raises the soft limit on open descriptors towards the hard one, at most
/// to ceiling, so a flood of connections meets the server's own cap rather
/// than the system's. Both fields are 0 where the system sets no such limit.
FileLimit RaiseOpenFileLimit(long ceiling);

/// The soft limit on open descriptors in force; 0 when there is none.
long OpenFileLimit();

/// Keepalive timing for a connected TCP socket (native handle), so a peer
/// that vanished without a word is noticed; false where it cannot be set.
bool SetKeepAliveTimes(std::intptr_t socket, int idleSeconds, int intervalSeconds,
                       int probes);

}  // namespace emberly::platform
