/*
 * Runs queued jobs in arrival order on a fixed set of worker threads that share one mutex-guarded
 * deque. Enter admits a job unless waiting plus running jobs reach capacity; each worker pops the
 * front entry, judges whether its caller is gone or it waited too long, and calls the job with
 * that verdict. The destructor stops and joins the workers before answering every leftover entry
 * with kStopping. Drops are tallied per burst and logged in one line once the lane is empty and
 * idle.
 */
#include "server/action_lane.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace emberly::server {

ActionLane::ActionLane(Options opt) : opt_(std::move(opt)) {
  // At least one worker starts even when workers is zero or negative.
  for (int i = 0; i < std::max(1, opt_.workers); ++i)
    threads_.emplace_back([this] { Loop(stop_.get_token()); });
}

ActionLane::~ActionLane() {
  {
    std::lock_guard lock(mu_);
    // Requesting stop under mu_ keeps a worker from checking its wait predicate just before the
    // stop and then sleeping through the notify.
    stop_.request_stop();
  }
  changed_.notify_all();
  for (auto& t : threads_) t.join();
  // Every caller still waiting gets its reply.
  for (Entry& e : queue_) e.job(Drop::kStopping, [] { return false; });
}

bool ActionLane::Enter(std::function<bool()> gone, Job job) {
  std::lock_guard lock(mu_);
  // Running jobs count against capacity: with capacity 32 and two running, at most 30 can wait.
  if (queue_.size() + size_t(running_) >= opt_.capacity || stop_.stop_requested()) {
    ++counts_.refused;
    return false;
  }
  queue_.push_back(Entry{Now(), std::move(gone), std::move(job)});
  changed_.notify_one();
  return true;
}

ActionLane::Counts ActionLane::counts() {
  std::lock_guard lock(mu_);
  return counts_;
}

ActionLane::Drop ActionLane::Verdict(const Entry& e) {
  if (e.gone && e.gone()) return Drop::kGone;
  if (Now() - e.since > opt_.maxWait) return Drop::kStale;
  return Drop::kNone;
}

void ActionLane::NoteDrop(Drop why) {
  ++counts_.dropped;
  ++(why == Drop::kGone ? burstGone_ : burstStale_);
}

void ActionLane::EndBurstIfIdle(std::unique_lock<std::mutex>& lock) {
  // Logs only when nothing waits or runs and at least one drop happened since the last report.
  if (!queue_.empty() || running_ > 0 || burstGone_ + burstStale_ == 0) return;
  const std::string line = "action: dropped " + std::to_string(burstGone_ + burstStale_) +
                           " changes before they reached the hub (" + std::to_string(burstGone_) +
                           " callers gone, " + std::to_string(burstStale_) + " waited over " +
                           std::to_string(opt_.maxWait.count() / 1000) + " s)";
  burstGone_ = burstStale_ = 0;
  if (!opt_.logger) return;
  // The lock is released while printing so a slow logger does not hold up Enter or the other
  // worker.
  lock.unlock();
  opt_.logger->Print(line);
  lock.lock();
}

void ActionLane::Loop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return stop.stop_requested() || !queue_.empty(); });
    if (stop.stop_requested()) return;
    Entry e = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    const Drop why = Verdict(e);
    if (why != Drop::kNone) NoteDrop(why);
    lock.unlock();
    // Asked before each command a change sends; once one went out, the
    // rest follow, so that no change is left half made.
    std::optional<bool> wanted;
    // The verdict is taken once and remembered: every later call returns the same answer.
    e.job(why, [&] {
      if (wanted) return *wanted;
      const Drop late = Verdict(e);
      wanted = late == Drop::kNone;
      if (!*wanted) {
        // mu_ was released before the job ran, and NoteDrop needs it.
        std::lock_guard hold(mu_);
        NoteDrop(late);
      }
      return *wanted;
    });
    e = Entry{};  // the job's captures go before the lane counts it done
    lock.lock();
    --running_;
    EndBurstIfIdle(lock);
  }
}

}  // namespace emberly::server
