/*
 * Ranks the machine's private IPv4 addresses for reaching the dashboard, and filters interfaces
 * for multicast use. LanAddresses gets the interfaces from the given lister. It scores each
 * private address by whether it shares the hub's network, starts with 192 or sits on a virtual
 * adapter, then sorts by score. UpInterfaces keeps up, non-loopback, multicast interfaces, and
 * AddressListText flattens a ranked list so two lists can be compared.
 */
#include "app/lanaddr.h"

#include <algorithm>
#include <array>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "base/strings.h"

namespace emberly::app {

namespace {

// These are matched as substrings of the lower-cased adapter name, so "Tailscale Tunnel" counts.
constexpr std::array<std::string_view, 6> kVirtualWords{"vpn",     "wireguard", "tailscale",
                                                        "virtual", "vethernet", "vmware"};

// The hub's host as an IPv4 address (a mapped IPv6 literal counts); none
// for an empty host, a name, or another IPv6 address.
std::optional<std::array<uint8_t, 4>> HubIpv4(const std::string& host) {
  if (host.empty()) return std::nullopt;
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  if (addr.is_v4()) return addr.to_v4().to_bytes();
  auto v6 = addr.to_v6();
  if (!v6.is_v4_mapped()) return std::nullopt;
  return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_bytes();
}

// Compares the first prefix bits byte by byte. For prefix 20, byte 2 gets 4 bits: 0xff00>>4 is
// 0x0ff0, which truncates to 0xf0. Byte 3 gets mask 0x00, so 192.168.17.x and 192.168.31.y match.
bool SameNetwork(const std::array<uint8_t, 4>& a, const std::array<uint8_t, 4>& b, int prefix) {
  for (int i = 0; i < 4; ++i) {
    int bits = std::clamp(prefix - 8 * i, 0, 8);
    uint8_t mask = uint8_t(0xff00 >> bits);
    if ((a[size_t(i)] & mask) != (b[size_t(i)] & mask)) return false;
  }
  return true;
}

}  // namespace

bool IsVirtualAdapter(std::string_view name) {
  std::string lower = str::Lower(name);
  return std::any_of(kVirtualWords.begin(), kVirtualWords.end(),
                     [&](std::string_view w) { return str::Contains(lower, w); });
}

std::vector<std::string> LanAddresses(const std::string& hubHost,
                                      const discover::InterfaceLister& interfaces) {
  auto hub = HubIpv4(hubHost);
  auto list = interfaces();
  // When the lister fails, no addresses are offered.
  if (!list) return {};
  struct Cand {
    std::string ip;
    int score;
  };
  std::vector<Cand> cands;
  for (const auto& iface : *list) {
    if (!iface.up || iface.loopback) continue;
    bool isVirtual = IsVirtualAdapter(iface.name);
    for (const auto& addr : iface.addresses) {
      auto v4 = discover::Ipv4Of(addr);
      // Public addresses and addresses without a known prefix are skipped.
      if (!v4 || v4->prefix < 0 || !discover::IsPrivate(v4->ip)) continue;
      int score = 0;
      if (hub && SameNetwork(v4->ip, *hub, v4->prefix)) score += 100;
      if (v4->ip[0] == 192) score += 10;
      if (isVirtual) score -= 50;
      cands.push_back({str::Dotted(v4->ip.data()), score});
    }
  }
  // stable_sort keeps the lister's order among equal scores.
  std::stable_sort(cands.begin(), cands.end(),
                   [](const Cand& a, const Cand& b) { return a.score > b.score; });
  std::vector<std::string> out;
  out.reserve(cands.size());
  for (auto& c : cands) out.push_back(std::move(c.ip));
  return out;
}

std::vector<platform::InterfaceInfo> UpInterfaces(const discover::InterfaceLister& interfaces) {
  auto list = interfaces();
  if (!list) return {};
  std::vector<platform::InterfaceInfo> out;
  for (auto& iface : *list)
    if (iface.up && !iface.loopback && iface.multicast) out.push_back(std::move(iface));
  return out;
}

std::string AddressListText(const std::vector<std::string>& addresses) {
  std::string out;
  for (const auto& a : addresses) out += a + ",";
  return out;
}

}  // namespace emberly::app
