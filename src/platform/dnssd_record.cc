/*
 * Builds a DnsSdRecord from an MdnsService: the first address that parses as IPv4, full instance
 * and host names on the domain without its trailing dot, the port, and each TXT entry split at its
 * first '=' into parallel key and value lists.
 */
#include <algorithm>

#include "platform/mdns.h"

#include "base/strings.h"

namespace emberly::platform {

namespace {

std::string WithoutDot(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

Result<DnsSdRecord> DnsSdRecordFor(const MdnsService& s) {
  DnsSdRecord r;
  bool found = false;
  for (const auto& a : s.addresses) {
    if (auto ip = str::ParseIPv4(a)) {
      std::copy(ip->begin(), ip->end(), r.ipv4.begin());
      found = true;
      break;
    }
  }
  // An empty address list also ends here.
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
