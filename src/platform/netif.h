// Network interfaces as the system lists them: the one place that asks the
// operating system, so discovery and the LAN address ranking can run on a
// fake list in tests. Linux reads getifaddrs (linux/netif_linux.cc); the
// Windows build will read GetAdaptersAddresses behind the same declaration.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace emberly::platform {

struct InterfaceAddress {
  bool v4 = false;                  // false: IPv6
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four bytes
  int prefix = -1;                  // network prefix length; -1 when none
};

struct InterfaceInfo {
  std::string name;
  int index = 0;
  bool up = false;
  bool loopback = false;
  bool multicast = false;
  std::vector<InterfaceAddress> addresses;  // in the system's order
};

/// Every interface in the system's order (by interface index here), with
/// its unicast addresses.
Result<std::vector<InterfaceInfo>> ListInterfaces();

}  // namespace emberly::platform
