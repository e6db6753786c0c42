// The "neoHub" value under the current user's Run key starts the program
// at sign-in, in tray mode (no arguments follow the path).
#include <windows.h>

#include <string>

#include "platform/tray.h"
#include "platform/windows/wide.h"

namespace emberly::platform {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValue[] = L"neoHub";

Result<std::wstring> ExePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return Fail("executable path: " + win::ErrorText(GetLastError()));
    if (n < buf.size()) return buf.substr(0, n);
    buf.resize(buf.size() * 2);  // cut short: long-path aware programs can exceed MAX_PATH
  }
}

}  // namespace

bool AutostartEnabled() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  LONG rc = RegQueryValueExW(key, kValue, nullptr, &type, nullptr, &size);
  std::wstring data;
  if (rc == ERROR_SUCCESS && type == REG_SZ && size >= sizeof(wchar_t)) {
    data.resize(size / sizeof(wchar_t));
    rc = RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                          &size);
    data.resize(size / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ && !RunValuePath(win::Narrow(data)).empty();
}

Status SetAutostart(bool on) {
  HKEY key;
  // Created when missing: a fresh profile may not have the key yet.
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr);
  if (rc != ERROR_SUCCESS) return Fail("autostart: " + win::ErrorText(DWORD(rc)));
  if (on) {
    auto exe = ExePath();
    if (!exe) {
      RegCloseKey(key);
      return Fail(exe.error());
    }
    std::wstring data = win::Widen(RunValueData(win::Narrow(*exe)));
    rc = RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        DWORD((data.size() + 1) * sizeof(wchar_t)));
  } else {
    rc = RegDeleteValueW(key, kValue);
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return Fail("autostart: " + win::ErrorText(DWORD(rc)));
  return {};
}

}  // namespace emberly::platform
