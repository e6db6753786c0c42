// Multicast DNS service registration through the system's responder (the
// Avahi daemon on Linux, linux/mdns_avahi.cc), so the program never runs a
// second responder on port 5353 beside it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace emberly::platform {

/// A service announced for a host name of its own with given addresses.
struct MdnsService {
  std::string instance;                // "neoHub"
  std::string type;                    // "_http._tcp"
  std::string domain;                  // "local."
  std::string host;                    // host name without the domain
  int port = 0;
  std::vector<std::string> addresses;  // IPv4, dotted decimal
  std::vector<std::string> txt;        // "key=value" entries
  std::vector<int> interfaces;         // interface indexes; empty: all
};

/// A live registration; destroying it withdraws the announcement.
class MdnsRegistration {
 public:
  virtual ~MdnsRegistration() = default;
  /// False once the responder has dropped the registration (the daemon
  /// went away, or a name conflict was lost).
  virtual bool Running() const = 0;
};

/// Whether this system can register services at all; the reason when not
/// (an older Windows without the DNS-SD functions).
Status MdnsAvailable();

/// A service as the Windows DNS-SD API takes it: one instance, one IPv4
/// address. The first (best ranked) address is the one advertised: a second
/// registration of the same instance and host name would conflict with the
/// first, and a phone uses the first answer it gets anyway.
struct DnsSdRecord {
  std::string instance;  // "neoHub._http._tcp.local"
  std::string host;      // "name.local"
  std::array<unsigned char, 4> ipv4{};
  int port = 0;
  std::vector<std::string> keys, values;  // from "key=value" TXT entries
};

/// Fails when the service has no IPv4 address to offer.
Result<DnsSdRecord> DnsSdRecordFor(const MdnsService& service);

/// Registers the service and its host name, waiting (a few seconds at
/// most) until the responder has taken them.
Result<std::unique_ptr<MdnsRegistration>> RegisterMdns(const MdnsService& service);

}  // namespace emberly::platform
