// The writer thread: takes polls off a short queue, writes them, and folds
// old minutes between polls.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "climate/climate.h"

namespace emberly::climate {

struct Recorder::Queue {
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<std::pair<int64_t, std::shared_ptr<const std::string>>> polls;
  size_t limit = 64;
  bool busy = true;  // a poll taken off the queue (or the first tidying) is in hand
  std::jthread thread;
};

Recorder::Recorder(std::unique_ptr<Log> log, size_t queueLimit)
    : log_(std::move(log)), q_(std::make_unique<Queue>()) {
  q_->limit = std::max<size_t>(1, queueLimit);
  q_->thread = std::jthread([this](std::stop_token stop) {
    Queue& q = *q_;
    auto pending = [&q] {
      std::lock_guard lock(q.mu);
      return !q.polls.empty();
    };
    // Folding gives way as soon as another poll waits.
    auto tidy = [&] {
      if (auto s = log_->MaybeCompact([&] { return !pending() && !stop.stop_requested(); }); !s)
        log_->Report("compact", s.error());
    };
    tidy();  // what an earlier run left to fold need not wait for a poll
    for (;;) {
      std::unique_lock lock(q.mu);
      q.busy = false;
      q.cv.notify_all();
      q.cv.wait(lock, stop, [&q] { return !q.polls.empty(); });
      if (q.polls.empty()) return;  // stopped
      auto [t, status] = std::move(q.polls.front());
      q.polls.pop_front();
      q.busy = true;
      lock.unlock();
      if (auto s = log_->Write(t, ReadingsOfStatus(*status)); !s) log_->Report("write", s.error());
      tidy();
    }
  });
}

Recorder::~Recorder() {
  q_->thread.request_stop();
  q_->thread.join();
}

void Recorder::Offer(int64_t t, std::shared_ptr<const std::string> statusJson) {
  if (!statusJson) return;
  bool dropped = false;
  {
    std::lock_guard lock(q_->mu);
    if (q_->polls.size() >= q_->limit) {
      q_->polls.pop_front();
      dropped = true;
    }
    q_->polls.emplace_back(t, std::move(statusJson));
  }
  q_->cv.notify_all();
  if (dropped) log_->Report("queue", Error("writes fall behind the polls; oldest poll dropped"));
}

void Recorder::Flush() {
  std::unique_lock lock(q_->mu);
  q_->cv.wait(lock, [this] { return q_->polls.empty() && !q_->busy; });
}

}  // namespace emberly::climate
