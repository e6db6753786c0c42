// A cancellation context in the manner of Go's: a cancel flag, an optional
// deadline, and a parent whose end ends the child too. Long-running work
// checks Err() between steps; waiters block on Wait() or register OnDone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"

namespace emberly::discover {

class Context;
using ContextPtr = std::shared_ptr<Context>;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kCanceledText = "context canceled";
inline constexpr const char* kDeadlineText = "context deadline exceeded";

class Context : public std::enable_shared_from_this<Context> {
 public:
  /// Never ends (unless cancelled through Cancel on it directly).
  static ContextPtr Background();
  /// A child that ends with its parent or when Cancel is called on it.
  static ContextPtr WithCancel(const ContextPtr& parent);
  /// A child that also ends at the deadline (or the parent's, if earlier).
  static ContextPtr WithDeadline(const ContextPtr& parent, Clock::time_point deadline);
  static ContextPtr WithTimeout(const ContextPtr& parent, Clock::duration limit);

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  /// Ends this context and its children with "context canceled" (unless it
  /// has already ended, or its deadline has passed: then that stays).
  void Cancel();

  /// The reason the context ended, or nothing while it runs.
  std::optional<Error> Err();
  bool Done() { return Err().has_value(); }
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  /// Waits until the context ends or `until` passes; true when it ended.
  bool WaitUntil(Clock::time_point until);

  /// Calls fn once when Cancel ends the context (at once when it already
  /// has). Reaching the deadline does not call it: waiters that care use
  /// Deadline(). Returns an id for RemoveOnDone.
  int OnDone(std::function<void()> fn);
  void RemoveOnDone(int id);

 private:
  struct Private {};

 public:
  Context(Private, ContextPtr parent, std::optional<Clock::time_point> deadline);

 private:
  static ContextPtr Make(const ContextPtr& parent, std::optional<Clock::time_point> deadline);
  void End(const Error& err);
  // With mu_ held: latches the deadline error once it has passed.
  void CheckDeadline(Clock::time_point now);

  const ContextPtr parent_;  // keeps the chain of deadlines and causes alive
  const std::optional<Clock::time_point> deadline_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Error> err_;
  bool propagated_ = false;  // children and hooks have been told
  std::vector<std::weak_ptr<Context>> children_;
  int nextId_ = 0;
  std::vector<std::pair<int, std::function<void()>>> hooks_;
  bool callingHooks_ = false;
  std::thread::id hookThread_;
};

}  // namespace emberly::discover
