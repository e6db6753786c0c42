// Child processes and the network check on Windows.
#include <windows.h>
#include <iphlpapi.h>

#include <cwctype>
#include <filesystem>

#include "platform/netif.h"
#include "platform/platform.h"
#include "portable.h"
#include "support.h"

namespace emberly::testing {

using namespace std::chrono_literals;

namespace {

// Quoted so that the C runtime's argument parser gives back the same text.
std::wstring Quote(const std::wstring& arg) {
  // Arguments without space, tab or quote pass unchanged; an empty one still becomes a pair of
  // quotes. Backslashes are doubled only before a quote: a\"b becomes "a\\\"b", which parses back
  // to a\"b.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      out.append(slashes + 1, L'\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  out.append(slashes, L'\\');
  return out + L"\"";
}

std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = wchar_t(std::towupper(c));
  return s;
}

// This process's environment with env laid over it, as CreateProcessW wants.
std::wstring EnvironmentBlock(const std::map<std::string, std::string>& env) {
  std::map<std::wstring, std::wstring> merged;  // by upper-cased name
  wchar_t* all = GetEnvironmentStringsW();
  for (wchar_t* p = all; *p; p += wcslen(p) + 1) {
    std::wstring entry = p;
    size_t eq = entry.find(L'=', 1);  // names such as "=C:" start with '='
    if (eq == std::wstring::npos) continue;
    // Names compare without case on Windows, so keys are upper-cased: an override of Path replaces
    // the inherited PATH entry and keeps its own spelling.
    merged[Upper(entry.substr(0, eq))] = entry;
  }
  FreeEnvironmentStringsW(all);
  for (const auto& [k, v] : env) {
    std::wstring name = platform::PathFromUtf8(k).wstring();
    merged[Upper(name)] = name + L"=" + platform::PathFromUtf8(v).wstring();
  }
  std::wstring block;
  // Each entry ends in a NUL and a further NUL ends the block; the map keeps entries sorted by
  // upper-cased name.
  for (const auto& [k, entry] : merged) block += entry + L'\0';
  return block + L'\0';
}

HANDLE OpenForChild(const std::string& path, bool write) {
  // Inheritable, so the child receives the handle through STARTF_USESTDHANDLES; the share modes
  // let the test read the files while the child writes them.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(platform::PathFromUtf8(path).c_str(),
                     write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool IsolateNetwork() {
  static const bool isolated = [] {
    auto list = platform::ListInterfaces();
    if (!list) return false;
    for (const auto& i : *list)
      if (i.up && !i.loopback) return false;
    return true;
  }();
  return isolated;
}

Process::Process(std::vector<std::string> argv, std::map<std::string, std::string> env) {
  dir_ = MakeTempDir("emberly-proc");
  out_ = dir_ + "/stdout";
  err_ = dir_ + "/stderr";
  std::wstring cmd;
  for (const auto& a : argv) cmd += (cmd.empty() ? L"" : L" ") + Quote(platform::PathFromUtf8(a).wstring());
  std::wstring block = EnvironmentBlock(env);
  HANDLE in = OpenForChild("NUL", false), out = OpenForChild(out_, true),
         err = OpenForChild(err_, true);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // A group of its own, so that Ctrl-Break reaches it and not this test.
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, block.data(),
                     nullptr, &si, &pi)) {
    // The process handle stays in handle_ for Running, Kill and the destructor.
    CloseHandle(pi.hThread);
    handle_ = pi.hProcess;
    pid_ = int(pi.dwProcessId);
  } else {
    // 127 matches the POSIX child's exec failure, and with handle_ null Running reports it ended.
    status_ = 127;
  }
  // The child holds its own copies, so these are closed whether or not it started.
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

Process::~Process() {
  if (Running()) {
    Kill();
    Wait(5s);
  }
  if (handle_) CloseHandle(handle_);
  std::error_code ec;
  std::filesystem::remove_all(platform::PathFromUtf8(dir_), ec);
}

void Process::Stop() {
  // CREATE_NEW_PROCESS_GROUP makes the child's id its group id, so the event goes to that group
  // alone.
  if (pid_ > 0) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(pid_));
}
void Process::Interrupt() {
  if (pid_ > 0) GenerateConsoleCtrlEvent(CTRL_C_EVENT, DWORD(pid_));
}
void Process::Kill() {
  // Exit code 137 equals a SIGKILL status on POSIX (128 + 9), so tests check one value on both
  // systems.
  if (handle_) TerminateProcess(static_cast<HANDLE>(handle_), 128 + 9);
}

bool Process::Running() {
  if (status_ != -1 || !handle_) return false;
  if (WaitForSingleObject(static_cast<HANDLE>(handle_), 0) == WAIT_TIMEOUT) return true;
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(handle_), &code);
  status_ = int(code);
  return false;
}

}  // namespace emberly::testing
