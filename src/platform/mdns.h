// Multicast DNS service registration through the system's responder (the
// Avahi daemon on Linux, linux/mdns_avahi.cc), so the program never runs a
// second responder on port 5353 beside it.
#pragma once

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

/// Registers the service and its host name, waiting (a few seconds at
/// most) until the responder has taken them.
Result<std::unique_ptr<MdnsRegistration>> RegisterMdns(const MdnsService& service);

}  // namespace emberly::platform
