#include "server/action_lane.h"

#include <string>
#include <utility>

namespace emberly::server {

ActionLane::ActionLane(Options opt)
    : opt_(std::move(opt)), thread_([this](std::stop_token stop) { Loop(stop); }) {}

ActionLane::~ActionLane() {
  thread_.request_stop();
  changed_.notify_all();
  thread_.join();
}

bool ActionLane::Enter(std::function<bool()> gone, Job job) {
  std::lock_guard lock(mu_);
  if (queue_.size() + (running_ ? 1 : 0) >= opt_.capacity || thread_.get_stop_token().stop_requested()) {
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

void ActionLane::Loop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, stop, [this] { return !queue_.empty(); });
    if (stop.stop_requested()) break;
    Entry e = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    const Drop why = Verdict(e);
    if (why != Drop::kNone) NoteDrop(why);
    lock.unlock();
    e.job(why);
    e = Entry{};  // the job's captures go before the lane counts it done
    lock.lock();
    running_ = false;
    if (queue_.empty() && burstGone_ + burstStale_ > 0) {
      const std::string line = "action: dropped " + std::to_string(burstGone_ + burstStale_) +
                               " changes before they reached the hub (" +
                               std::to_string(burstGone_) + " callers gone, " +
                               std::to_string(burstStale_) + " waited over " +
                               std::to_string(opt_.maxWait.count() / 1000) + " s)";
      burstGone_ = burstStale_ = 0;
      if (opt_.logger) {
        lock.unlock();
        opt_.logger->Print(line);
        lock.lock();
      }
    }
  }
  // Every caller still waiting gets its reply.
  std::deque<Entry> left = std::move(queue_);
  lock.unlock();
  for (Entry& e : left) e.job(Drop::kStopping);
}

}  // namespace emberly::server
