// Who may talk to the dashboard. A page on another site can make a visitor's
// browser send requests here, and by rebinding its own DNS name to this PC
// it can even make them look same-origin; so every request must name a host
// the dashboard is really reached by, and changes must come from a page of
// this very origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emberly::server {

/// Names the dashboard answers to besides IP literals, "localhost" and
/// names under ".local".
struct HostNames {
  std::string machine;             // this PC's host name; empty when unknown
  std::vector<std::string> extra;  // the advertised name, config allowedHosts
  /// DNS domains this PC itself belongs to (of its full name, the search
  /// list); the machine's name is answered to under these.
  std::vector<std::string> domains{};
};

/// Home-network suffixes routers hand out, under which the machine's name
/// is answered to as well.
inline constexpr std::string_view kHomeSuffixes[] = {"local", "lan", "home", "home.arpa",
                                                     "internal", "localdomain"};

/// The name in a Host header: the port cut off, an IPv6 literal's brackets
/// removed, lower case, one trailing dot dropped. nullopt when malformed.
std::optional<std::string> HostHeaderName(std::string_view host);

/// True when the name (as HostHeaderName gives it) is one of ours. The
/// machine's name counts alone or under a home suffix or one of its own
/// domains only: any other domain could be a stranger's DNS name rebound
/// to this PC, and many machine names (a Pi's "raspberrypi") are guessable.
bool HostAllowed(std::string_view name, const HostNames& names);

/// The headers of a state-changing request that say where it came from.
struct RequestSource {
  std::string_view origin;     // Origin; empty when absent
  std::string_view referer;    // Referer; empty when absent
  std::string_view fetchSite;  // Sec-Fetch-Site; empty when absent
  std::string_view host;       // Host
};

/// True when a browser sent the request from a page of this origin, or when
/// no header says a browser sent it at all (scripts, curl).
bool SameOrigin(const RequestSource& src);

/// Content-Security-Policy of every reply: only this origin's own files;
/// no inline script, no framing.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'";

/// The same, letting through the one inline style sheet carrying nonce.
std::string PolicyWithStyleNonce(std::string_view nonce);

/// A fresh unguessable nonce for one reply (base64 of 18 random bytes).
std::string NewNonce();

}  // namespace emberly::server
