// The one seam between Emberly and the operating system. Everything here has
// a POSIX implementation (linux/) and a Windows one (windows/); no other code
// includes an OS header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/os_time.h"  // ToLocal and ToUtc, implemented here

namespace emberly::platform {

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

/// Number of threads the process runs now (0 when unknown).
int ThreadCount();

/// Allocator settings for a long-running program with many mostly idle
/// threads: few heaps, free memory handed back sooner. Call first thing in
/// main, before any thread starts.
void TuneMemory();

/// Hands back what only start-up needed: free heap memory, and the pages of
/// program and library code and read-only data the process has mapped
/// (clean copies of files; whatever runs later maps its pages again).
void ReleaseStartupMemory();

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
/// Paths travel as UTF-8 text. A std::string handed to std::filesystem or
/// fopen is read in the ANSI code page on Windows, so every file name goes
/// through these.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

/// fopen for a UTF-8 path; null with errno set on failure.
std::FILE* OpenFile(const std::string& path, const char* mode);

/// Moves from over to, replacing it in one step. Windows refuses while
/// anyone has to open, so there the move is retried for a short while.
Status RenameOver(const std::string& from, const std::string& to);

/// The command line as UTF-8, program name first.
std::vector<std::string> Arguments(int argc, char** argv);

/// Console mode of a windowed program: writes standard error and output to
/// the console of the program that started it, when there is one and they
/// are not redirected already. Does nothing where programs always have one.
void UseParentConsole();

/// Starts noticing stop requests: from then on a request is kept for
/// WaitForStopRequest instead of ending the process, so one that comes while
/// the program is still starting stops it cleanly. Called again, does nothing.
void CatchStopRequests();

/// Blocks until the user or the system asks the program to end: an
/// interrupt or terminate signal here, Ctrl-C, Ctrl-Break or closing the
/// console on Windows. Returns at once for a request caught earlier.
void WaitForStopRequest();

/// Tells the service manager that started the program, when one did and
/// asked to be told (systemd's NOTIFY_SOCKET), a state such as "READY=1"
/// or "STOPPING=1". Does nothing otherwise; false when telling failed.
bool NotifyServiceManager(std::string_view state);

/// True when standard error is the system journal's stream (it stamps each
/// line itself, so log lines sent there need no time of their own).
bool StderrIsJournal();

/// Listener options set before bind. On Windows this claims the port
/// exclusively, so a second instance cannot share it.
void PrepareListener(std::uintptr_t nativeSocket);

}  // namespace emberly::platform
