/*
 * Lists network interfaces with their IPv4 and IPv6 addresses from getifaddrs. Each interface
 * appears once, keyed by name, and collects every address entry for that name. Its index and flags
 * come from the first entry seen. The result is ordered by interface index, keeping list order
 * among equal indexes.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/netif.h"

namespace emberly::platform {

namespace {

// The mask's family field is not always filled in: the address's decides.
int PrefixOf(const sockaddr* mask, int family) {
  // No mask gives -1, meaning the prefix is unknown.
  if (mask == nullptr) return -1;
  size_t len = family == AF_INET ? 4 : 16;
  const auto* bytes = family == AF_INET
      ? reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr)
      : reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
  int bits = 0;
  for (size_t i = 0; i < len; ++i) bits += std::popcount(bytes[i]);
  return bits;
}

}  // namespace

Result<std::vector<InterfaceInfo>> ListInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return Fail(std::string("route ip+net: ") + std::strerror(errno));
  std::vector<InterfaceInfo> out;
  // Finds the record for this name or appends a new one. The reference stays valid only until the
  // next emplace_back, so it is used before the loop moves on.
  auto entry = [&](const ifaddrs* i) -> InterfaceInfo& {
    for (auto& known : out)
      if (known.name == i->ifa_name) return known;
    InterfaceInfo& info = out.emplace_back();
    info.name = i->ifa_name;
    info.index = int(if_nametoindex(i->ifa_name));
    info.up = (i->ifa_flags & IFF_UP) != 0;
    info.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    info.multicast = (i->ifa_flags & IFF_MULTICAST) != 0;
    return info;
  };
  // getifaddrs lists link entries first, then IPv4, then IPv6, so the
  // addresses of one interface arrive in family order.
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    InterfaceInfo& info = entry(i);
    // Entries without an address still create the interface record above.
    if (i->ifa_addr == nullptr) continue;
    InterfaceAddress a;
    if (i->ifa_addr->sa_family == AF_INET) {
      a.v4 = true;
      std::memcpy(a.bytes.data(),
                  &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
      a.prefix = PrefixOf(i->ifa_netmask, AF_INET);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      std::memcpy(a.bytes.data(),
                  &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
      a.prefix = PrefixOf(i->ifa_netmask, AF_INET6);
    } else {
      // Families other than IPv4 and IPv6, such as link-layer entries, add no address.
      continue;
    }
    info.addresses.push_back(a);
  }
  freeifaddrs(list);
  // A stable sort keeps the address order gathered above within an interface.
  std::stable_sort(out.begin(), out.end(),
                   [](const InterfaceInfo& a, const InterfaceInfo& b) { return a.index < b.index; });
  return out;
}

}  // namespace emberly::platform
