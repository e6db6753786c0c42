/*
 * Lists Windows network adapters through GetAdaptersAddresses in the shared InterfaceInfo form:
 * one entry per adapter in the order the system returns them, carrying only IPv4 and IPv6 unicast
 * addresses with their on-link prefix length.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "platform/netif.h"
#include "platform/windows/wide.h"

namespace emberly::platform {

Result<std::vector<InterfaceInfo>> ListInterfaces() {
  ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the size query and the read: retry a little.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    // On overflow the call writes the size it needs into size, so the next pass enlarges the
    // buffer; after four overflows the error is returned.
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  // Having no adapters at all gives an empty list, not an error.
  if (rc == ERROR_NO_DATA) return std::vector<InterfaceInfo>{};
  if (rc != NO_ERROR) return Fail("route ip+net: " + win::ErrorText(rc));

  std::vector<InterfaceInfo> out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    InterfaceInfo& info = out.emplace_back();
    // Friendly names ("Wi-Fi", "vEthernet (WSL)") are what the ranking of
    // virtual adapters matches on.
    info.name = a->FriendlyName ? win::Narrow(a->FriendlyName) : std::string(a->AdapterName);
    // IfIndex is zero when IPv4 is not enabled on the adapter, so the IPv6 index stands in.
    info.index = int(a->IfIndex ? a->IfIndex : a->Ipv6IfIndex);
    info.up = a->OperStatus == IfOperStatusUp;
    info.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    // The flag marks adapters without multicast, so its absence sets multicast.
    info.multicast = (a->Flags & IP_ADAPTER_NO_MULTICAST) == 0;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa) continue;
      InterfaceAddress addr;
      if (sa->sa_family == AF_INET) {
        addr.v4 = true;
        std::memcpy(addr.bytes.data(),
                    &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
      } else if (sa->sa_family == AF_INET6) {
        std::memcpy(addr.bytes.data(),
                    &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
      } else {
        continue;
      }
      addr.prefix = int(u->OnLinkPrefixLength);
      info.addresses.push_back(addr);
    }
  }
  return out;
}

}  // namespace emberly::platform
