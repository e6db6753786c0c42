// The cached status snapshot: the eight reads fetched together, kept for a
// lifetime, one fetch at a time shared by every caller waiting for it.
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

  /// The snapshot: the stored one while younger than the lifetime unless
  /// forced, else a fresh fetch. Blocks; a fetch this caller starts runs on
  /// this thread.
  Result<StatusPtr> Get(bool force);
  /// The same without blocking: done is called exactly once, inline when
  /// the answer is at hand, else from the thread that ran the fetch.
  void GetAsync(bool force, Done done);
  /// Marks the stored snapshot stale; callers already waiting keep theirs.
  void Invalidate();
  /// The last snapshot fetched, however old; null before the first.
  StatusPtr Latest();

 private:
  // One fetch of the eight status commands, without the cache. Only the
  // live data is essential: another read that fails keeps its last value.
  Result<StatusPtr> Fetch();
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

  std::mutex mu_;  // guards the members below
  std::optional<MonoTime> at_;  // none yet, or invalidated
  StatusPtr data_;
  bool pending_ = false;  // a fetch is running
  // Callers of the running fetch; the first one started it.
  std::vector<Done> waiters_;

  // Last member: joined first on destruction. One thread is enough, as only
  // one fetch runs at a time.
  boost::asio::thread_pool fetcher_{1};
};

}  // namespace emberly::server
