#include <winsock2.h>
#include <windows.h>
#include <mstcpip.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <condition_variable>
#include <cstdlib>
#include <io.h>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace emberly::platform {

using win::Narrow;
using win::Widen;

LocalTime ToLocal(std::time_t t) {
  LocalTime out;
  localtime_s(&out.tm, &t);
  // msvcrt's tm has no offset field: read the local fields back as UTC.
  std::tm copy = out.tm;
  std::time_t asUtc = _mkgmtime(&copy);
  if (asUtc != -1) out.offsetSeconds = long(asUtc - t);
  TIME_ZONE_INFORMATION tz{};
  if (GetTimeZoneInformation(&tz) != TIME_ZONE_ID_INVALID)
    out.zone = Narrow(out.tm.tm_isdst > 0 ? tz.DaylightName : tz.StandardName);
  return out;
}

std::tm ToUtc(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

std::string Getenv(const char* name) {
  std::wstring wname = Widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return Narrow(value);
}

std::string UserConfigDir() { return Getenv("APPDATA"); }

void OpenBrowser(const std::string& url) {
  std::wstring cmd = L"rundll32 url.dll,FileProtocolHandler " + Widen(url);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                     nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

bool SyncFile(std::FILE* f) {
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
}

void SetFileMode(const std::string&, int) {}

// Sockets are not C runtime descriptors here and have no per-process limit
// to raise.
long OpenFileLimit() { return 0; }

FileLimit RaiseOpenFileLimit(long) { return {}; }

// Windows sets the probe count itself (10); idle time and interval suffice.
bool SetKeepAliveTimes(std::intptr_t socket, int idleSeconds, int intervalSeconds, int) {
  tcp_keepalive ka{};
  ka.onoff = 1;
  ka.keepalivetime = ULONG(idleSeconds) * 1000;
  ka.keepaliveinterval = ULONG(intervalSeconds) * 1000;
  DWORD got = 0;
  return WSAIoctl(SOCKET(socket), SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &got,
                  nullptr, nullptr) == 0;
}

void TuneMemory() {}

void ReleaseStartupMemory() {
  // The working set is trimmed; pages come back as they are used.
  SetProcessWorkingSetSize(GetCurrentProcess(), SIZE_T(-1), SIZE_T(-1));
}

int ThreadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  DWORD self = GetCurrentProcessId();
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
    if (e.th32OwnerProcessID == self) ++n;
  CloseHandle(snap);
  return n;
}

// SO_REUSEADDR here would let a second program bind the same port.
void PrepareListener(std::uintptr_t nativeSocket) {
  BOOL one = TRUE;
  setsockopt(SOCKET(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&one), sizeof one);
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return _wfopen(Widen(path).c_str(), Widen(mode).c_str());
}

Status RenameOver(const std::string& from, const std::string& to) {
  std::wstring wfrom = Widen(from), wto = Widen(to);
  DWORD err = 0;
  // A reader holding the target open (an editor, a virus scanner) blocks
  // the move for a moment; give it about a second.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (MoveFileExW(wfrom.c_str(), wto.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    err = GetLastError();
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION &&
        err != ERROR_LOCK_VIOLATION)
      break;
    Sleep(50);
  }
  return Fail("rename " + from + ": " + win::ErrorText(err));
}

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wargv) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(Narrow(wargv[i]));
  LocalFree(wargv);
  return out;
}

namespace {

std::mutex stopMu;
std::condition_variable stopCv;
bool stopAsked = false;

BOOL WINAPI OnConsoleEvent(DWORD type) {
  {
    std::lock_guard lock(stopMu);
    stopAsked = true;
  }
  stopCv.notify_all();
  // After closing, logoff or shutdown the process is ended as soon as this
  // returns: hold on while main shuts down and exits (Windows allows 5 s).
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
    Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void UseParentConsole() {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  bool redirected = err != nullptr && err != INVALID_HANDLE_VALUE;
  // A console of its own, as a console program started without one gets:
  // Ctrl-C and closing it then reach the stop handler.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && !AllocConsole()) return;
  if (redirected) return;
  std::freopen("CONOUT$", "w", stderr);
  std::freopen("CONOUT$", "w", stdout);
}

bool NotifyServiceManager(std::string_view) { return true; }

bool StderrIsJournal() { return false; }

void CatchStopRequests() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void WaitForStopRequest() {
  CatchStopRequests();
  std::unique_lock lock(stopMu);
  stopCv.wait(lock, [] { return stopAsked; });
}

}  // namespace emberly::platform
