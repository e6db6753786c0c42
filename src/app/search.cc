#include "app/search.h"

#include <thread>

#include "base/clock.h"

namespace emberly::app {

using Clock = std::chrono::steady_clock;

Searcher::Searcher(config::Config& cfg, hub::Hub& hub, Logger& log, SearchOptions opt)
    : cfg_(cfg), hub_(hub), log_(log), opt_(std::move(opt)) {
  if (!opt_.find)
    opt_.find = [](const discover::ContextPtr& ctx, const std::string& host, int port) {
      return discover::Find(ctx, host, port);
    };
}

void Searcher::DiscoveryLoop(const discover::ContextPtr& ctx) {
  {
    std::lock_guard lock(kickMu_);
    ctxEnded_ = false;
  }
  int hook = ctx->OnDone([this] {
    std::lock_guard lock(kickMu_);
    ctxEnded_ = true;
    kickCv_.notify_all();
  });

  SearchOnce(ctx);

  // A ticker: ticks fall due at start + k * period; those that come due
  // while the loop is busy collapse into the one taken next.
  const auto period = opt_.healthPeriod;
  const auto start = Clock::now();
  auto nextTick = start + period;
  for (;;) {
    bool kicked = false;
    {
      std::unique_lock lock(kickMu_);
      for (;;) {
        if (ctxEnded_ || ctx->Done()) break;
        if (kickPending_) {
          kickPending_ = false;
          kicked = true;
          break;
        }
        auto now = Clock::now();
        if (now >= nextTick) break;
        auto wake = nextTick;
        if (auto d = ctx->Deadline(); d && *d < wake) wake = *d;
        kickCv_.wait_until(lock, wake);
      }
    }
    if (ctx->Done()) break;
    if (kicked) {
      SearchOnce(ctx);
      continue;
    }
    // The tick: the next one is the first still to come.
    auto now = Clock::now();
    nextTick += period * ((now - nextTick) / period + 1);
    Check(ctx);
  }
  ctx->RemoveOnDone(hook);
}

void Searcher::Check(const discover::ContextPtr& ctx) {
  std::string host = hub_.Host();
  if (host.empty()) {
    SearchOnce(ctx);
    return;
  }
  if (opt_.probe(host, int(cfg_.HubPort), opt_.healthLimit).found) return;
  log_.Print("hub at " + host + " not answering; searching again");
  SearchOnce(ctx);
}

void Searcher::SearchOnce(const discover::ContextPtr& ctx) {
  {
    std::lock_guard lock(mu_);
    searching_ = true;
  }
  auto limited = discover::Context::WithTimeout(ctx, opt_.searchLimit);
  auto found = opt_.find(limited, cfg_.HubHost, int(cfg_.HubPort));
  limited->Cancel();

  std::unique_lock lock(mu_);
  searching_ = false;
  if (!found) {
    lastErr_ = found.error().message;
    lock.unlock();
    log_.Print("discovery: " + found.error().message);
    return;
  }
  lastErr_.clear();
  firmware_ = found->Firmware;
  lastFound_ = std::chrono::system_clock::now();
  lock.unlock();

  if (found->IP == hub_.Host()) return;
  log_.Print("discovery: hub at " + found->IP + " (firmware " + found->Firmware + ")");
  hub_.SetHost(found->IP);
  cfg_.HubHost = found->IP;
  if (auto saved = cfg_.Save(); !saved) log_.Print("config save: " + saved.error().message);
}

void Searcher::Rediscover() {
  std::lock_guard lock(kickMu_);
  kickPending_ = true;
  kickCv_.notify_all();
}

void Searcher::WaitForHub(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (hub_.Host().empty() && Clock::now() < deadline) std::this_thread::sleep_for(opt_.waitStep);
}

HubState Searcher::HubInfo() {
  std::lock_guard lock(mu_);
  HubState info;
  info.host = hub_.Host();
  info.port = int(cfg_.HubPort);
  info.firmware = firmware_;
  info.searching = searching_;
  info.lastError = lastErr_;
  if (lastFound_ != std::chrono::system_clock::time_point{}) info.lastFound = clock::Rfc3339Local(lastFound_);
  return info;
}

}  // namespace emberly::app
