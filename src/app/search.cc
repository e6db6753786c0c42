#include "app/search.h"

#include <thread>

#include "base/clock.h"

namespace emberly::app {

using Clock = std::chrono::steady_clock;

Searcher::Searcher(config::Config& cfg, hub::Client& hub, Logger& log, SearchOptions opt)
    : cfg_(cfg), hub_(hub), log_(log), opt_(std::move(opt)) {
  if (!opt_.find)
    opt_.find = [](const discover::Limit& limit, const std::string& host, int port) {
      return discover::Find(limit, host, port);
    };
}

void Searcher::DiscoveryLoop(std::stop_token stop) {
  SearchOnce(stop);
  Ticker ticker(opt_.healthPeriod, Clock::now());
  for (;;) {
    switch (wake_.WaitUntil(stop, ticker.Due())) {
      case Wakeup::Why::kStop:
        return;
      case Wakeup::Why::kKick:
        SearchOnce(stop);
        break;
      case Wakeup::Why::kTime:
        ticker.Take(Clock::now());
        Check(stop);
        break;
    }
  }
}

void Searcher::Check(std::stop_token stop) {
  std::string host = hub_.Host();
  if (host.empty()) {
    SearchOnce(stop);
    return;
  }
  {
    // The hub answered the dashboard lately: no need to ask it again.
    std::lock_guard lock(mu_);
    auto answered = hub_.LastAnswer();
    if (lastErr_.empty() && !firmware_.empty() && answered &&
        Clock::now() - *answered < opt_.healthPeriod)
      return;
  }
  auto probe = opt_.probe(host, int(cfg_.hubPort), opt_.healthLimit, stop);
  if (!probe.found && probe.timedOut) {
    // A busy hub gets one more chance before a sweep floods it further.
    Wakeup sleep;  // only stops and times wake it
    if (sleep.WaitUntil(stop, Clock::now() + opt_.retryAfter) == Wakeup::Why::kStop) return;
    probe = opt_.probe(host, int(cfg_.hubPort), opt_.healthLimit, stop);
  }
  if (probe.found) {
    // A hub that was not up at the last search (it started after this
    // program, say) is reported as found from now on.
    std::unique_lock lock(mu_);
    if (lastErr_.empty() && !firmware_.empty()) return;
    lastErr_.clear();
    firmware_ = probe.firmware;
    lastFound_ = std::chrono::system_clock::now();
    lock.unlock();
    log_.Print("discovery: hub at " + host + " answers (firmware " + probe.firmware + ")");
    return;
  }
  // Said once when the hub goes, not at every check while it stays away.
  bool wasFine;
  {
    std::lock_guard lock(mu_);
    wasFine = lastErr_.empty();
  }
  if (wasFine) log_.Print("hub at " + host + " not answering; searching again");
  SearchOnce(stop);
}

void Searcher::SearchOnce(std::stop_token stop) {
  {
    std::lock_guard lock(mu_);
    searching_ = true;
  }
  auto found = opt_.find(discover::Limit{stop, Clock::now() + opt_.searchLimit}, cfg_.hubHost,
                         int(cfg_.hubPort));

  std::unique_lock lock(mu_);
  searching_ = false;
  if (!found) {
    // One line per change: a hub that stays away does not fill the log.
    const bool changed = lastErr_ != found.error().message;
    lastErr_ = found.error().message;
    lock.unlock();
    if (changed) log_.Print("discovery: " + found.error().message);
    return;
  }
  lastErr_.clear();
  firmware_ = found->firmware;
  lastFound_ = std::chrono::system_clock::now();
  lock.unlock();

  if (found->ip == hub_.Host()) return;
  log_.Print("discovery: hub at " + found->ip + " (firmware " + found->firmware + ")");
  hub_.SetHost(found->ip);
  cfg_.hubHost = found->ip;
  if (auto saved = cfg_.Save(); !saved) log_.Print("config save: " + saved.error().message);
}

void Searcher::Rediscover() { wake_.Kick(); }

void Searcher::WaitForHub(std::chrono::milliseconds limit, std::stop_token stop) {
  auto deadline = Clock::now() + limit;
  Wakeup sleep;  // only stops and times wake it
  while (hub_.Host().empty() && Clock::now() < deadline) {
    if (sleep.WaitUntil(stop, std::min(deadline, Clock::now() + opt_.waitStep)) ==
        Wakeup::Why::kStop)
      return;
  }
}

HubState Searcher::HubInfo() {
  std::lock_guard lock(mu_);
  HubState info;
  info.host = hub_.Host();
  info.port = int(cfg_.hubPort);
  info.firmware = firmware_;
  info.searching = searching_;
  info.lastError = lastErr_;
  if (lastFound_ != std::chrono::system_clock::time_point{}) info.lastFound = clock::Rfc3339Local(lastFound_);
  return info;
}

}  // namespace emberly::app
