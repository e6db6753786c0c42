// Which of the computer's IPv4 addresses a phone on the home network should
// use to reach the dashboard, best first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "discover/discover.h"
#include "platform/netif.h"

namespace emberly::app {

/// The private IPv4 addresses of the up, non-loopback interfaces, ranked:
/// +100 on the hub's own network (hubHost an IP literal; the interface's
/// real prefix), +10 for 192.x, -50 on a virtual adapter; ties keep the
/// system's order. Empty when the interfaces cannot be listed.
std::vector<std::string> LanAddresses(
    const std::string& hubHost,
    const discover::InterfaceLister& interfaces = platform::ListInterfaces);

/// Up, non-loopback, multicast-capable interfaces in the system's order;
/// empty when they cannot be listed.
std::vector<platform::InterfaceInfo> UpInterfaces(
    const discover::InterfaceLister& interfaces = platform::ListInterfaces);

/// A VPN, tunnel or virtual-machine adapter, judged by its name.
bool IsVirtualAdapter(std::string_view name);

/// Each address followed by a comma: the text that tells a change.
std::string AddressListText(const std::vector<std::string>& addresses);

}  // namespace emberly::app
