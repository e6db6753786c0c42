// Interface lists made up for tests of subnet choice and address ranking.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "discover/discover.h"
#include "platform/netif.h"

namespace emberly::testing {

inline platform::InterfaceAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int prefix) {
  platform::InterfaceAddress x;
  x.v4 = true;
  x.bytes = {a, b, c, d};
  x.prefix = prefix;
  return x;
}

// Takes all 16 bytes at once and, unlike V4, never sets v4.
inline platform::InterfaceAddress V6(std::array<uint8_t, 16> bytes, int prefix) {
  platform::InterfaceAddress x;
  x.bytes = bytes;
  x.prefix = prefix;
  return x;
}

// The defaults describe an interface that is up, not loopback and multicast-capable, so a test
// passes only the flags it wants to differ.
inline platform::InterfaceInfo Iface(std::string name,
                                     std::vector<platform::InterfaceAddress> addrs,
                                     bool up = true, bool loopback = false,
                                     bool multicast = true) {
  platform::InterfaceInfo i;
  i.name = std::move(name);
  i.up = up;
  i.loopback = loopback;
  i.multicast = multicast;
  i.addresses = std::move(addrs);
  return i;
}

inline discover::InterfaceLister Lister(std::vector<platform::InterfaceInfo> list) {
  // The list is captured by copy, so every call returns the same interfaces even if the caller's
  // vector later changes.
  return [list] { return emberly::Result<std::vector<platform::InterfaceInfo>>(list); };
}

}  // namespace emberly::testing
