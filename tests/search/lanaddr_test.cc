/*
 * Checks how LanAddresses picks and orders the computer's private IPv4 addresses. It first uses
 * interface lists built with Iface and served by Lister, then real veth interfaces in a private
 * network namespace. The ranking cases show the rules: the hub's network comes first, judged with
 * each interface's own prefix; 192.x comes ahead of other private ranges; virtual adapters come
 * last; and equal scores keep the system's order. Companion checks cover IsVirtualAdapter's name
 * words, the filtering in UpInterfaces and the joining in AddressListText, and show that a failing
 * lister makes both listing functions return empty lists.
 */
#include "app/lanaddr.h"

#include <gtest/gtest.h>

#include "fake_netif.h"
#include "net_fixture.h"
#include "support.h"

namespace emberly::app {
namespace {

using platform::InterfaceAddress;
using platform::InterfaceInfo;

using testing::Iface;
using testing::Lister;
using testing::V4;
using testing::V6;

// One ranking scenario: the name printed when it fails, the hub host as configured (empty, a name
// or a literal), the interfaces in the order the system reports them, and the addresses expected,
// best first.
struct RankCase {
  const char* name;
  std::string hub;
  std::vector<InterfaceInfo> ifaces;
  std::vector<std::string> want;
};

TEST(LanAddresses, Ranking) {
  std::array<uint8_t, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 4, 4};
  std::array<uint8_t, 16> ula{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::vector<RankCase> cases = {
      // 110 for the hub's network; the tunnel (0) before the virtual switch (-50).
      {"hub network first, virtual adapters last",
       "192.168.1.20",
       {Iface("eth0", {V4(192, 168, 1, 5, 24)}), Iface("vethernet0", {V4(172, 20, 16, 1, 20)}),
        Iface("wg-tunnel", {V4(10, 8, 0, 2, 24)})},
       {"192.168.1.5", "10.8.0.2", "172.20.16.1"}},
      {"without a hub 192.x outranks an earlier 10.x",
       "",
       {Iface("eth0", {V4(10, 0, 0, 3, 24)}), Iface("wlan0", {V4(192, 168, 0, 7, 24)})},
       {"192.168.0.7", "10.0.0.3"}},
      {"the hub's network is judged with the interface's real prefix",
       "172.20.20.1",
       {Iface("wlan0", {V4(192, 168, 0, 7, 24)}), Iface("eth0", {V4(172, 20, 16, 1, 20)})},
       {"172.20.16.1", "192.168.0.7"}},
      {"a /24 view of the same hub address would not match",
       "172.20.20.1",
       {Iface("wlan0", {V4(192, 168, 0, 7, 24)}), Iface("eth0", {V4(172, 20, 16, 1, 24)})},
       {"192.168.0.7", "172.20.16.1"}},
      {"a hub given by name scores nothing",
       "neohub.lan",
       {Iface("eth0", {V4(10, 0, 0, 3, 24)}), Iface("wlan0", {V4(192, 168, 0, 7, 24)})},
       {"192.168.0.7", "10.0.0.3"}},
      {"a mapped IPv6 hub literal counts as IPv4",
       "::ffff:10.0.0.9",
       {Iface("wlan0", {V4(192, 168, 0, 7, 24)}), Iface("eth0", {V4(10, 0, 0, 3, 24)})},
       {"10.0.0.3", "192.168.0.7"}},
      {"a virtual 192.x on the hub's network still wins",
       "192.168.56.10",
       {Iface("eth0", {V4(192, 168, 1, 5, 24)}), Iface("virtualbox0", {V4(192, 168, 56, 1, 24)})},
       {"192.168.56.1", "192.168.1.5"}},
      {"public, link-local and IPv6 never; a mapped address yes",
       "",
       {Iface("eth0", {V4(8, 8, 8, 8, 24), V4(169, 254, 1, 1, 16), V6(ula, 64), V6(mapped, 120)})},
       {"192.168.4.4"}},
      {"down, loopback and prefix-less addresses are left out",
       "",
       {Iface("eth0", {V4(192, 168, 1, 5, 24)}, /*up=*/false),
        Iface("lo", {V4(10, 0, 0, 1, 8)}, true, /*loopback=*/true),
        Iface("eth1", {V4(10, 1, 1, 1, -1), V4(10, 2, 2, 2, 24)})},
       {"10.2.2.2"}},
      {"nothing is de-duplicated; equal scores keep the system's order",
       "",
       {Iface("eth0", {V4(10, 0, 0, 3, 24), V4(172, 16, 0, 3, 24)}),
        Iface("eth1", {V4(10, 0, 0, 3, 24)})},
       {"10.0.0.3", "172.16.0.3", "10.0.0.3"}},
  };
  // Each case's name is streamed into the failure message so the failing scenario is named.
  for (const auto& c : cases) EXPECT_EQ(LanAddresses(c.hub, Lister(c.ifaces)), c.want) << c.name;

  // A lister that fails makes both functions return an empty list rather than an error.
  auto broken = [] { return emberly::Result<std::vector<InterfaceInfo>>(Fail("no netlink")); };
  EXPECT_TRUE(LanAddresses("192.168.1.20", broken).empty());
  EXPECT_TRUE(UpInterfaces(broken).empty());
}

// Matching ignores case: lowercase and capitalised spellings of the same words both count.
TEST(LanAddresses, VirtualAdapterWords) {
  for (const char* name : {"wireguard0", "tailscale0", "virtualbox0", "vethernet0", "vmnet-vmware",
                           "tun-vpn", "VirtualBox Host-Only Network", "vEthernet (Default Switch)",
                           "WireGuard Tunnel"})
    EXPECT_TRUE(IsVirtualAdapter(name)) << name;
  // veth pairs and bare tunnels carry none of the words.
  for (const char* name : {"eth0", "wlan0", "veth1a2b", "wg-tunnel", "Wi-Fi", "tun0"})
    EXPECT_FALSE(IsVirtualAdapter(name)) << name;
}

TEST(LanAddresses, UpInterfacesAndTheListText) {
  // Lister order is kept, and only eth0 and wlan0 survive: lo is loopback, down0 is down and
  // nomcast has its last flag cleared.
  auto up = UpInterfaces(Lister({Iface("eth0", {}), Iface("lo", {}, true, true),
                                 Iface("down0", {}, false), Iface("nomcast", {}, true, false, false),
                                 Iface("wlan0", {})}));
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0].name, "eth0");
  EXPECT_EQ(up[1].name, "wlan0");
  EXPECT_EQ(AddressListText({"192.168.1.5", "10.0.0.4"}), "192.168.1.5,10.0.0.4,");
  EXPECT_EQ(AddressListText({}), "");
}

TEST(LanAddresses, RealInterfacesOfANamespace) {
  if (!testing::IsolateNetwork()) GTEST_SKIP() << "needs a private network namespace (root)";
  if (auto why = testing::NoVethPairs()) GTEST_SKIP() << why;
  testing::VethPair veth;
  ASSERT_TRUE(veth.ok());
  // v1 is listed first.
  ASSERT_TRUE(veth.Add("v1", "10.77.0.1/16"));
  ASSERT_TRUE(veth.Add("v0", "192.168.77.1/24"));
  ASSERT_TRUE(veth.Add("v0", "203.0.113.9/24"));
  EXPECT_EQ(LanAddresses(""), (std::vector<std::string>{"192.168.77.1", "10.77.0.1"}));
  // 10.77.200.9 lies in v1's /16, not in its /24.
  EXPECT_EQ(LanAddresses("10.77.200.9"), (std::vector<std::string>{"10.77.0.1", "192.168.77.1"}));
  // Without an argument the real interfaces are read; loopback is left out, which leaves the two
  // veth ends with positive system indexes.
  auto up = UpInterfaces();
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0].name, "v1");
  EXPECT_EQ(up[1].name, "v0");
  EXPECT_GT(up[0].index, 0);
}

}  // namespace
}  // namespace emberly::app
