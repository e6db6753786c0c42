// Finding the hub: the known address first, then a sweep of every private
// /24 the computer sits on, asking each host for its firmware version.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "hub/hub.h"
#include "platform/netif.h"

namespace emberly::discover {

using Duration = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kCanceledText = "context canceled";
inline constexpr const char* kDeadlineText = "context deadline exceeded";

/// What ends a search early: a stop request or a deadline.
struct Limit {
  std::stop_token stop;
  Clock::time_point deadline = Clock::time_point::max();

  /// "context deadline exceeded" once the deadline has passed, else
  /// "context canceled" once stopped; nothing while the search may go on.
  std::optional<Error> Ended() const;
  /// Waits until the limit ends or until passes; true when it ended.
  bool WaitUntil(Clock::time_point until) const;
};

inline constexpr const char* kNotFoundText = "no neoHub found on the local network";

/// One successful probe during a sweep.
struct Result {
  std::string ip;
  std::string firmware;
};

/// A probe ends early, finding nothing, once stop is requested.
using ProbeFn = std::function<hub::ProbeResult(const std::string& host, int port, Duration limit,
                                               std::stop_token stop)>;
using InterfaceLister = std::function<emberly::Result<std::vector<platform::InterfaceInfo>>()>;

/// The knobs of a search; the defaults are the production values.
struct Options {
  ProbeFn probe = hub::Probe;
  InterfaceLister interfaces = platform::ListInterfaces;
  int workers = 64;
  Duration hostLimit{1500};  // the given host
  Duration probeLimit{800};  // each address of a sweep
};

/// "no neoHub found on the local network".
Error NotFound();

/// The given host when it answers (returned exactly as given), else the
/// first hub a sweep of the local subnets finds. Fails with NotFound (whose
/// text names the first hub met with its local API off, when there was
/// one: the given host, else the lowest address), or with the limit's
/// error once it has ended between two subnets.
emberly::Result<Result> Find(const Limit& limit, const std::string& host, int port,
                             const Options& opt = {});

/// The private /24 subnets of the up, non-loopback interfaces, as
/// "a.b.c.0/24", de-duplicated, 192.x first; empty when the interfaces
/// cannot be listed.
std::vector<std::string> LocalSubnets(const InterfaceLister& interfaces = platform::ListInterfaces);

/// Probes a.b.c.1 to a.b.c.254 with opt.workers workers; the first answer
/// wins and stops the rest. Returns after every worker has stopped.
/// legacyOff, when given, gets the lowest address seen whose hub has its
/// local API off (left as it is when there is none).
std::optional<Result> Sweep(const Limit& limit, const std::string& subnet, int port,
                            const Options& opt = {}, std::string* legacyOff = nullptr);

/// The IPv4 form of an interface address (IPv4, or IPv4-mapped IPv6) with
/// its IPv4 prefix length (-1 when it has none); nothing for other IPv6.
struct Ipv4Net {
  std::array<uint8_t, 4> ip{};
  int prefix = -1;
};
std::optional<Ipv4Net> Ipv4Of(const platform::InterfaceAddress& a);

/// 10/8, 172.16/12 or 192.168/16.
bool IsPrivate(const std::array<uint8_t, 4>& ip);

}  // namespace emberly::discover
