#include "platform/tray.h"

namespace emberly::platform {

std::string RunValueData(const std::string& exePath) { return "\"" + exePath + "\""; }

namespace {

// The escaped form doubles every backslash; a plain path has at least one
// lone separator (a share path starts with a pair, then lone ones follow).
bool Escaped(const std::string& s) {
  bool any = false;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      ++i;
      continue;
    }
    size_t run = s.find_first_not_of('\\', i);
    if (run == std::string::npos) run = s.size();
    if ((run - i) % 2 != 0) return false;
    any = true;
    i = run;
  }
  return any;
}

}  // namespace

std::string RunValuePath(const std::string& data) {
  if (data.empty() || data.front() != '"') return data;
  std::string inner = data.substr(1);
  if (!Escaped(inner.substr(0, inner.rfind('"')))) return inner.substr(0, inner.find('"'));
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '"') break;
    if (c == '\\' && i + 1 < inner.size()) c = inner[++i];
    out += c;
  }
  return out;
}

}  // namespace emberly::platform
