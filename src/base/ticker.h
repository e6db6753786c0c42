// The one repeating timer of the background loops (hub poll, hub search,
// advertising, host sampling).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace emberly {

/// Ticks fall due at start + k * period. Ticks that come due while the loop
/// is busy collapse into one, taken at once; the others are dropped and the
/// phase is kept. Pure bookkeeping: the caller supplies the clock readings.
class Ticker {
 public:
  using Clock = std::chrono::steady_clock;

  /// A period that is not positive counts as one millisecond.
  Ticker(Clock::duration period, Clock::time_point start)
      : period_(period > Clock::duration::zero() ? period : std::chrono::milliseconds(1)),
        due_(start + period_) {}

  Clock::time_point Due() const { return due_; }
  bool Ready(Clock::time_point now) const { return now >= due_; }

  /// Records the tick taken at now; the next is due one period after the
  /// latest tick that has already fallen due (so at once when one more did).
  void Take(Clock::time_point now) {
    due_ += period_;
    if (due_ <= now) due_ += period_ * ((now - due_) / period_);
  }

 private:
  Clock::duration period_;
  Clock::time_point due_;
};

/// A loop's wake-up: a stop request, a kick, or a time. Kicks while the loop
/// is busy stay pending, one at most.
class Wakeup {
 public:
  enum class Why { kStop, kKick, kTime };

  /// Waits until stop is requested, a kick is pending (taking it), or until.
  Why WaitUntil(std::stop_token stop, Ticker::Clock::time_point until) {
    std::unique_lock lock(mu_);
    bool woken = cv_.wait_until(lock, stop, until, [this] { return kicked_; });
    if (stop.stop_requested()) return Why::kStop;
    if (woken) {
      kicked_ = false;
      return Why::kKick;
    }
    return Why::kTime;
  }

  void Kick() {
    {
      std::lock_guard lock(mu_);
      kicked_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool kicked_ = false;
};

}  // namespace emberly
