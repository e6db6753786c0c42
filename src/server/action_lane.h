// The one lane user changes take to the hub. The hub answers one exchange at
// a time, so changes wait here in order; the wait is bounded in length and
// in time, and a change nobody waits for any more never reaches the hub:
// a change sent long after its user gave up would alter the house behind
// their back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/log.h"

namespace emberly::server {

class ActionLane {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    size_t capacity = 32;  // changes waiting or running at most
    // Two, so the next change already waits at the hub when one finishes:
    // changes go before queued reads only if they are there to go first.
    int workers = 2;
    std::chrono::milliseconds maxWait = std::chrono::seconds(30);
    Logger* logger = nullptr;
    std::function<Clock::time_point()> now{};  // seam; the steady clock when unset
  };

  /// Why a job is not run.
  enum class Drop {
    kNone,      // run it now
    kGone,      // its caller disconnected
    kStale,     // it waited longer than maxWait
    kStopping,  // the lane is shutting down
  };
  /// Called once, on a lane thread, with kNone when it is this job's turn,
  /// or with the reason it is dropped. A running job asks wanted() once the
  /// hub is free for it: false means it was dropped after all (its caller
  /// left while it waited at the hub) and must send nothing.
  using Job = std::function<void(Drop why, const std::function<bool()>& wanted)>;

  struct Counts {
    uint64_t refused = 0;  // turned away at the door: the lane was full
    uint64_t dropped = 0;  // queued, but never sent
  };

  explicit ActionLane(Options opt);
  /// Jobs still waiting are called with kStopping, so every caller gets a reply.
  ~ActionLane();
  ActionLane(const ActionLane&) = delete;
  ActionLane& operator=(const ActionLane&) = delete;

  /// Queues job; false (job untouched) when capacity changes wait already.
  /// gone tells whether the caller has left; it may be empty.
  bool Enter(std::function<bool()> gone, Job job);

  Counts counts();

 private:
  struct Entry {
    Clock::time_point since;
    std::function<bool()> gone;
    Job job;
  };

  void Loop(std::stop_token stop);
  Drop Verdict(const Entry& e);
  void NoteDrop(Drop why);  // needs mu_
  void EndBurstIfIdle(std::unique_lock<std::mutex>& lock);
  Clock::time_point Now() const { return opt_.now ? opt_.now() : Clock::now(); }

  const Options opt_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Entry> queue_;
  int running_ = 0;  // jobs being run
  Counts counts_;
  // Drops since the lane was last empty, reported in one line when it empties.
  uint64_t burstGone_ = 0, burstStale_ = 0;
  std::stop_source stop_;
  std::vector<std::jthread> threads_;  // last: they start once the rest exists
};

}  // namespace emberly::server
