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
      loggedAt_(std::size(kStatusCommands)),
      readAt_(std::size(kStatusCommands)),
      markAt_(std::size(kStatusCommands)) {}

StatusCache::~StatusCache() { fetcher_.join(); }

MonoTime StatusCache::Now() const {
  return now_ ? now_() : std::chrono::steady_clock::now();
}

StatusPtr StatusCache::FreshLocked(bool force) const {
  if (force || !data_ || !at_ || Now() - *at_ >= lifetime_) return nullptr;
  return data_;
}

ReadSet StatusCache::Due(const json::Value& live, ReadSet asked) const {
  const MonoTime now = Now();
  ReadSet due = asked;
  for (size_t i = 1; i < std::size(kStatusCommands); ++i) {
    const ReadSet bit = 1u << i;
    const Duration maxAge = bit == kReadFirmware ? Duration(kFirmwareRereadAfter)
                                                 : Duration(kRereadAfter);
    // readAt_ is empty while a read has never succeeded or its last one failed.
    if (!readAt_[i] || now - *readAt_[i] >= maxAge || ChangeMark(i, live) != markAt_[i])
      due |= bit;
  }
  return due;
}

Result<StatusPtr> StatusCache::Fetch() {
  if (!hub_) return Fail(hub::kNoHub, ErrorKind::kNoHub);
  const size_t count = std::size(kStatusCommands);
  auto send = [&](size_t i) -> Result<json::Raw> {
    auto reply = hub_->SendText("{\"" + std::string(kStatusCommands[i].second) + "\":0}",
                                hub::Priority::kRead);
    if (!reply) return Fail(reply.error());
    return json::MakeRaw(*reply);
  };
  // Without the live data there is nothing to show: the last snapshot stays.
  Result<json::Raw> liveRaw = send(0);
  if (!liveRaw) return Fail(liveRaw.error());
  lastGood_[0] = *liveRaw;
  readAt_[0] = Now();
  json::Value live = json::Parse(liveRaw->text).value_or(json::Value::object());

  ReadSet asked;
  {
    std::lock_guard lock(mu_);
    asked = asked_;
    asked_ = 0;
  }
  const ReadSet due = Due(live, asked);

  std::vector<json::Raw> replies;
  replies.reserve(count);
  replies.push_back(std::move(*liveRaw));
  std::optional<Error> silent;  // a hub that timed out: the rest would too
  for (size_t i = 1; i < count; ++i) {
    if (!(due & (1u << i))) {
      replies.push_back(*lastGood_[i]);
      continue;
    }
    Result<json::Raw> raw = silent ? Result<json::Raw>(Fail(*silent)) : send(i);
    if (raw) {
      lastGood_[i] = *raw;
      readAt_[i] = Now();
      markAt_[i] = ChangeMark(i, live);
      replies.push_back(std::move(*raw));
      continue;
    }
    // Due again next time, whatever the marks say.
    readAt_[i].reset();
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
  for (;;) {
    {
      std::lock_guard lock(mu_);
      fetchGen_ = gen_;
    }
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
    bool again = false;
    {
      std::lock_guard lock(mu_);
      waiters.swap(waiters_);
      if (outcome) {
        data_ = *outcome;
        // A change made while it ran may be missing from it: stale at once.
        if (fetchGen_ == gen_) {
          at_ = Now();
        } else {
          at_.reset();
        }
      }
      stored = data_;
      fetchGen_.reset();
      if (later_.empty()) {
        pending_ = false;
      } else {
        waiters_.swap(later_);
        again = true;
      }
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
    if (!again) return;
  }
}

bool StatusCache::JoinLocked(Want want, ReadSet also, Done done) {
  if (want == Want::kFull) also |= kAllReads;
  asked_ |= also;
  // A fresh snapshot asked for after a change must not be one whose live
  // data was read before it: such callers wait for the fetch after.
  if (pending_ && want != Want::kCached && fetchGen_ && *fetchGen_ != gen_) {
    later_.push_back(std::move(done));
    return false;
  }
  waiters_.push_back(std::move(done));
  if (pending_) return false;
  pending_ = true;
  return true;
}

void StatusCache::GetAsync(Want want, Done done) {
  std::unique_lock lock(mu_);
  if (StatusPtr fresh = FreshLocked(want != Want::kCached)) {
    lock.unlock();
    done(std::move(fresh));
    return;
  }
  if (!JoinLocked(want, 0, std::move(done))) return;
  lock.unlock();
  boost::asio::post(fetcher_, [this] { RunFetch(); });
}

Result<StatusPtr> StatusCache::Get(Want want, ReadSet also) {
  // Mirrors GetAsync, but a fetch this caller starts runs right here.
  std::promise<Result<StatusPtr>> promise;
  auto result = promise.get_future();
  std::unique_lock lock(mu_);
  if (StatusPtr fresh = FreshLocked(want != Want::kCached)) return fresh;
  const bool start =
      JoinLocked(want, also, [&promise](Result<StatusPtr> r) { promise.set_value(std::move(r)); });
  lock.unlock();
  if (start) RunFetch();
  return result.get();
}

void StatusCache::Invalidate(ReadSet reads) {
  std::lock_guard lock(mu_);
  ++gen_;
  at_.reset();
  asked_ |= reads & ~kReadLive;
}

StatusPtr StatusCache::Latest() {
  std::lock_guard lock(mu_);
  return data_;
}

}  // namespace emberly::server
