// UTF-8 at every seam, UTF-16 at every Windows call.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/strings.h"

namespace emberly::platform::win {

// Sizes the output with a first call that returns the UTF-16 unit count, then converts into a
// buffer of exactly that size; a count of zero or less gives an empty string. Empty input returns
// early without calling the system.
inline std::wstring Widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}

// Mirrors Widen in the other direction: one call to measure the UTF-8 byte count, one to fill it.
inline std::string Narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

/// The system's text for an error code, without the trailing line break.
inline std::string ErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // n counts characters without the terminator; FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system
  // allocate buf, which LocalFree releases.
  std::string out = n ? Narrow(std::wstring_view(buf, n)) : std::string();
  if (buf) LocalFree(buf);
  // Strips the system's trailing period, spaces and line break so the text reads inside a longer
  // message: "Access is denied.\r\n" becomes "Access is denied".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.' ||
                          out.back() == ' '))
    out.pop_back();
  // A code with no system text still yields something readable, such as "error 1234".
  if (out.empty()) out = "error " + std::to_string(code);
  return str::LowerFirst(std::move(out));
}

}  // namespace emberly::platform::win
