#include "server/status_cache.h"

#include <exception>
#include <future>
#include <string>

#include <boost/asio/post.hpp>

#include "hub/client.h"

namespace emberly::server {

StatusCache::StatusCache(hub::Client* hub, Duration lifetime, std::function<MonoTime()> now,
                         Logger* log)
    : hub_(hub),
      lifetime_(lifetime),
      now_(std::move(now)),
      log_(log),
      lastGood_(std::size(kStatusCommands)),
      loggedAt_(std::size(kStatusCommands)) {}

StatusCache::~StatusCache() { fetcher_.join(); }

MonoTime StatusCache::Now() const {
  return now_ ? now_() : std::chrono::steady_clock::now();
}

StatusPtr StatusCache::FreshLocked(bool force) const {
  if (force || !data_ || !at_ || Now() - *at_ >= lifetime_) return nullptr;
  return data_;
}

Result<StatusPtr> StatusCache::Fetch() {
  if (!hub_) return Fail(hub::kNoHub, ErrorKind::kNoHub);
  std::vector<json::Raw> replies;
  replies.reserve(std::size(kStatusCommands));
  std::optional<Error> silent;  // a hub that timed out: the rest would too
  for (size_t i = 0; i < std::size(kStatusCommands); ++i) {
    const char* command = kStatusCommands[i].second;
    Result<json::Raw> raw = silent ? Result<json::Raw>(Fail(*silent)) : [&]() -> Result<json::Raw> {
      auto reply = hub_->SendText("{\"" + std::string(command) + "\":0}", hub::Priority::kRead);
      if (!reply) return Fail(reply.error());
      return json::MakeRaw(*reply);
    }();
    if (raw) {
      lastGood_[i] = *raw;
      replies.push_back(std::move(*raw));
      continue;
    }
    // Without the live data there is nothing to show: the last snapshot stays.
    if (i == 0) return Fail(raw.error());
    const ErrorKind kind = raw.error().kind;
    if (kind == ErrorKind::kDeadlineExceeded || kind == ErrorKind::kCanceled ||
        kind == ErrorKind::kNoHub)
      silent = raw.error();
    replies.push_back(Fallback(i, raw.error()));
  }
  return BuildStatus(replies, std::chrono::system_clock::now());
}

json::Raw StatusCache::Fallback(size_t i, const Error& error) {
  const char* command = kStatusCommands[i].second;
  const MonoTime now = Now();
  if (log_ && (!loggedAt_[i] || now - *loggedAt_[i] >= std::chrono::minutes(1))) {
    loggedAt_[i] = now;
    log_->Print(std::string("status: ") + command + " failed (" +
                (lastGood_[i] ? "last reply kept" : "left out") + "): " + error.message);
  }
  if (lastGood_[i]) return *lastGood_[i];
  // The shape a hub's own error reply has, so the page reads both alike.
  json::Writer w;
  w.BeginObject().Key("error").String(error.message).EndObject();
  return json::Raw{w.Take()};
}

void StatusCache::RunFetch() {
  // Whatever happens, pending_ is cleared and every waiter hears back:
  // a throw left here would leave them all waiting for good.
  Result<StatusPtr> outcome = Fail("hub unreachable");
  try {
    outcome = Fetch();
  } catch (const std::exception& e) {
    outcome = Fail(e.what());
  }
  std::vector<Done> waiters;
  StatusPtr stored;
  {
    std::lock_guard lock(mu_);
    pending_ = false;
    waiters.swap(waiters_);
    if (outcome) {
      data_ = *outcome;
      at_ = Now();
    }
    stored = data_;
  }
  for (size_t i = 0; i < waiters.size(); ++i) {
    try {
      if (i == 0 || outcome) {
        waiters[i](outcome);  // the first is the caller that started the fetch
      } else if (stored) {
        waiters[i](stored);
      } else {
        waiters[i](Fail("hub unreachable"));
      }
    } catch (const std::exception&) {
      // One caller's failure to take its answer must not cost the others theirs.
    }
  }
}

void StatusCache::GetAsync(bool force, Done done) {
  std::unique_lock lock(mu_);
  if (StatusPtr fresh = FreshLocked(force)) {
    lock.unlock();
    done(std::move(fresh));
    return;
  }
  waiters_.push_back(std::move(done));
  if (pending_) return;
  pending_ = true;
  lock.unlock();
  boost::asio::post(fetcher_, [this] { RunFetch(); });
}

Result<StatusPtr> StatusCache::Get(bool force) {
  // Mirrors GetAsync, but a fetch this caller starts runs right here.
  std::promise<Result<StatusPtr>> promise;
  auto result = promise.get_future();
  std::unique_lock lock(mu_);
  if (StatusPtr fresh = FreshLocked(force)) return fresh;
  waiters_.push_back([&promise](Result<StatusPtr> r) { promise.set_value(std::move(r)); });
  if (pending_) {
    lock.unlock();
    return result.get();
  }
  pending_ = true;
  lock.unlock();
  RunFetch();
  return result.get();
}

void StatusCache::Invalidate() {
  std::lock_guard lock(mu_);
  at_.reset();
}

StatusPtr StatusCache::Latest() {
  std::lock_guard lock(mu_);
  return data_;
}

}  // namespace emberly::server
