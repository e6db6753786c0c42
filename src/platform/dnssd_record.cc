#include <charconv>

#include "platform/mdns.h"

namespace emberly::platform {

namespace {

bool ParseIPv4(const std::string& text, std::array<unsigned char, 4>& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0 && (p == end || *p++ != '.')) return false;
    if (p == end || *p < '0' || *p > '9') return false;
    unsigned v = 0;
    auto [next, ec] = std::from_chars(p, end, v);
    if (ec != std::errc() || v > 255 || next - p > 3) return false;
    out[i] = static_cast<unsigned char>(v);
    p = next;
  }
  return p == end;
}

std::string WithoutDot(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

Result<DnsSdRecord> DnsSdRecordFor(const MdnsService& s) {
  DnsSdRecord r;
  bool found = false;
  for (const auto& a : s.addresses)
    if ((found = ParseIPv4(a, r.ipv4))) break;
  if (!found) return Fail("no IPv4 address to advertise");
  std::string domain = WithoutDot(s.domain);
  r.instance = s.instance + "." + s.type + "." + domain;
  r.host = s.host + "." + domain;
  r.port = s.port;
  for (const auto& entry : s.txt) {
    size_t eq = entry.find('=');
    r.keys.push_back(entry.substr(0, eq));
    r.values.push_back(eq == std::string::npos ? "" : entry.substr(eq + 1));
  }
  return r;
}

}  // namespace emberly::platform
