// The cached status snapshot: the eight reads, kept for a lifetime, one
// fetch at a time shared by every caller waiting for it. A fetch reads the
// live data and then only the reads that may have changed since, so that a
// hub polled all day is asked as little as it can be.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "base/error.h"
#include "base/log.h"
#include "json/json.h"
#include "server/status.h"

namespace emberly::hub {
class Client;
}

namespace emberly::server {

using Duration = std::chrono::milliseconds;
using MonoTime = std::chrono::steady_clock::time_point;

/// How fresh a snapshot a caller asks for.
enum class Want {
  kCached,  // the stored one while younger than the lifetime
  kFresh,   // a fetch now: the live data and the reads that are due
  kFull,    // a fetch now of all eight
};

/// A read other than the live data is due again after this long at most.
inline constexpr std::chrono::minutes kRereadAfter{10};
inline constexpr std::chrono::minutes kFirmwareRereadAfter{60};

class StatusCache {
 public:
  using Done = std::function<void(Result<StatusPtr>)>;

  /// hub may be null: every fetch then fails as "no hub found yet". now is
  /// the monotonic clock the lifetime is measured on (the steady clock when
  /// empty).
  /// log, when given, hears of reads that fail (once a minute per read).
  StatusCache(hub::Client* hub, Duration lifetime, std::function<MonoTime()> now = {},
              Logger* log = nullptr);
  /// Waits for a fetch under way, so every caller hears back.
  ~StatusCache();
  StatusCache(const StatusCache&) = delete;
  StatusCache& operator=(const StatusCache&) = delete;

  /// The snapshot as wanted; also names reads to repeat in this fetch even
  /// when not due. Blocks; a fetch this caller starts runs on this thread.
  /// Joining a fetch under way, a caller's reads are added to it while it
  /// still reads the live data, else to the next one.
  Result<StatusPtr> Get(Want want, ReadSet also = 0);
  Result<StatusPtr> Get(bool force) { return Get(force ? Want::kFresh : Want::kCached); }
  /// The same without blocking: done is called exactly once, inline when
  /// the answer is at hand, else from the thread that ran the fetch.
  void GetAsync(Want want, Done done);
  void GetAsync(bool force, Done done) {
    GetAsync(force ? Want::kFresh : Want::kCached, std::move(done));
  }
  /// Marks the stored snapshot stale and the reads named due at the next
  /// fetch; callers already waiting keep theirs.
  void Invalidate(ReadSet reads = kAllReads);
  /// The last snapshot fetched, however old; null before the first.
  StatusPtr Latest();

 private:
  // One fetch, without the cache: the live data, then the reads that are
  // due. Only the live data is essential: another read that fails, or is
  // not due, keeps its last value.
  Result<StatusPtr> Fetch();
  // The reads due after this live data, besides those asked for.
  ReadSet Due(const json::Value& live, ReadSet asked) const;
  // Under mu_: adds the caller's wishes and done to the fetch under way, or
  // to the one after it; true when the caller must start a fetch.
  bool JoinLocked(Want want, ReadSet also, Done done);
  // The stand-in for a read that failed: its last reply, else the error.
  json::Raw Fallback(size_t index, const Error& error);
  // Runs a fetch and hands its outcome to every caller waiting for it.
  void RunFetch();
  // Under mu_: the stored snapshot when it may be served without a fetch.
  StatusPtr FreshLocked(bool force) const;
  MonoTime Now() const;

  hub::Client* const hub_;
  const Duration lifetime_;
  const std::function<MonoTime()> now_;
  Logger* const log_;

  // Used by the one fetch running at a time only.
  std::vector<std::optional<json::Raw>> lastGood_;  // by kStatusCommands index
  std::vector<std::optional<MonoTime>> loggedAt_;   // a read's last failure logged
  std::vector<std::optional<MonoTime>> readAt_;     // a read's last success
  std::vector<std::string> markAt_;  // ChangeMark at a read's last success

  std::mutex mu_;  // guards the members below
  std::optional<MonoTime> at_;  // none yet, or invalidated
  StatusPtr data_;
  bool pending_ = false;  // a fetch is running
  ReadSet asked_ = kAllReads;  // reads the next fetch repeats in any case
  // Callers of the running fetch; the first one started it.
  std::vector<Done> waiters_;
  // Callers of the fetch after it, which begins as soon as it ends.
  std::vector<Done> later_;
  uint64_t gen_ = 0;  // counts invalidations
  std::optional<uint64_t> fetchGen_;  // gen_ when the running fetch began

  // Last member: joined first on destruction. One thread is enough, as only
  // one fetch runs at a time.
  boost::asio::thread_pool fetcher_{1};
};

}  // namespace emberly::server
