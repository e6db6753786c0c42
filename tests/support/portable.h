// Environment, temporary folders and the process id for tests that run on
// Linux and, under wine, on Windows. Header-only, so tests that need nothing
// else from the support library stay free of its POSIX parts.
#pragma once

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace emberly::testing {

inline void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  // Both the C runtime's copy and the process environment that
  // GetEnvironmentVariableW reads.
  std::filesystem::path n = platform::PathFromUtf8(name), v = platform::PathFromUtf8(value);
  _wputenv_s(n.c_str(), v.c_str());
  SetEnvironmentVariableW(n.c_str(), v.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void UnsetEnv(const std::string& name) {
#ifdef _WIN32
  std::filesystem::path n = platform::PathFromUtf8(name);
  _wputenv_s(n.c_str(), L"");
  SetEnvironmentVariableW(n.c_str(), nullptr);
#else
  unsetenv(name.c_str());
#endif
}

inline int ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return int(getpid());
#endif
}

/// A new empty folder under the system's temporary folder, as UTF-8.
inline std::string MakeTempDir(const std::string& stem) {
  static std::atomic<int> serial{0};
  auto base = std::filesystem::temp_directory_path();
  auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    auto dir = base / platform::PathFromUtf8(stem + "-" + std::to_string(ProcessId()) + "-" +
                                             std::to_string(tick) + "-" +
                                             std::to_string(serial++));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) return platform::PathToUtf8(dir);
  }
}

}  // namespace emberly::testing
