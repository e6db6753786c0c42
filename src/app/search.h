// The hub search loop and the hub state: keeps the hub client pointed at the
// hub, checks once a minute that it still answers (an exchange the hub
// answered within the minute counts), searches again when it does not or
// when asked, and remembers a new address in the configuration.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/log.h"
#include "base/ticker.h"
#include "config/config.h"
#include "discover/discover.h"
#include "hub/hub.h"
#include "hub/search_state.h"

namespace emberly::app {

/// The search state as the hub tab and the tray show it.
using HubState = hub::SearchState;

using FindFn = std::function<emberly::Result<discover::Result>(
    const discover::Limit& limit, const std::string& host, int port)>;

/// The knobs of the loop; the defaults are the production values.
struct SearchOptions {
  std::chrono::milliseconds healthPeriod{60000};
  std::chrono::milliseconds healthLimit{3000};
  std::chrono::milliseconds retryAfter{10000};  // a check that timed out is tried again
  std::chrono::milliseconds searchLimit{90000};
  std::chrono::milliseconds waitStep{250};  // of WaitForHub
  FindFn find;           // empty: discover::Find with its defaults
  discover::ProbeFn probe = hub::Probe;  // the health check
};

class Searcher {
 public:
  /// cfg and hub outlive the searcher; only its loop writes cfg.hubHost.
  Searcher(config::Config& cfg, hub::Client& hub, Logger& log, SearchOptions opt = {});
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  /// Searches at once, then at every request and whenever the hub stops
  /// answering a health check; returns once stop is requested.
  void DiscoveryLoop(std::stop_token stop);
  /// Asks the loop for a search; never waits. A request while another is
  /// pending is dropped.
  void Rediscover();
  /// Returns when the hub client has a host, the limit has passed or stop
  /// is requested.
  void WaitForHub(std::chrono::milliseconds limit, std::stop_token stop = {});
  /// Takes the state lock, then (inside it) the hub client's.
  HubState HubInfo();

  /// One search with the 90-second limit: records the outcome, and moves
  /// the client and the configuration to a hub found elsewhere.
  void SearchOnce(std::stop_token stop);

  /// The health check of one tick: nothing when the hub answered within
  /// the period; a probe, tried again after a while when it timed out; a
  /// search when the hub does not answer.
  void Check(std::stop_token stop);

 private:
  config::Config& cfg_;
  hub::Client& hub_;
  Logger& log_;
  SearchOptions opt_;

  std::mutex mu_;  // guards the four fields below; taken before the hub's lock
  bool searching_ = false;
  std::string firmware_;
  std::string lastErr_;
  std::chrono::system_clock::time_point lastFound_{};

  Wakeup wake_;  // the one-slot request queue
};

}  // namespace emberly::app
