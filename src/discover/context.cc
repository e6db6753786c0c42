/*
 * Builds a tree of contexts. Make links each child to its parent by a weak pointer and gives it
 * the earlier of the two deadlines. End records the first error and, under the lock, takes the
 * children and hooks out. It then ends each child and calls each hook without holding the lock.
 * Deadlines are not timed: Err, WaitUntil and End latch the deadline error only when they observe
 * it has passed.
 */
#include "discover/context.h"

#include <algorithm>

namespace emberly::discover {

Context::Context(Private, ContextPtr parent, std::optional<Clock::time_point> deadline)
    : parent_(std::move(parent)), deadline_(deadline) {}

Context::~Context() = default;

ContextPtr Context::Background() { return std::make_shared<Context>(Private{}, nullptr, std::nullopt); }

ContextPtr Context::WithCancel(const ContextPtr& parent) { return Make(parent, std::nullopt); }

ContextPtr Context::WithDeadline(const ContextPtr& parent, Clock::time_point deadline) {
  return Make(parent, deadline);
}

ContextPtr Context::WithTimeout(const ContextPtr& parent, Clock::duration limit) {
  return Make(parent, Clock::now() + limit);
}

ContextPtr Context::Make(const ContextPtr& parent, std::optional<Clock::time_point> deadline) {
  // A child never ends later than its parent: with the parent ending at 10s and 20s asked, the
  // child gets 10s.
  if (parent && parent->deadline_ && (!deadline || *parent->deadline_ < *deadline))
    deadline = parent->deadline_;
  auto child = std::make_shared<Context>(Private{}, parent, deadline);
  if (!parent) return child;
  std::optional<Error> ended;
  {
    std::lock_guard lock(parent->mu_);
    // A parent that has already propagated ends the new child at once with its cause, after the
    // lock is released.
    if (parent->propagated_) {
      ended = parent->err_;
    } else {
      // Expired children are pruned on each add, so short-lived children do not pile up in the
      // list.
      std::erase_if(parent->children_, [](const auto& w) { return w.expired(); });
      parent->children_.push_back(child);
    }
  }
  if (ended) child->End(*ended);
  return child;
}

void Context::CheckDeadline(Clock::time_point now) {
  if (!err_ && deadline_ && now >= *deadline_) err_ = Error(kDeadlineText, ErrorKind::kDeadlineExceeded);
}

void Context::Cancel() { End(Error(kCanceledText, ErrorKind::kCanceled)); }

void Context::End(const Error& err) {
  std::vector<std::weak_ptr<Context>> children;
  std::vector<std::pair<int, std::function<void()>>> hooks;
  Error cause;
  {
    std::lock_guard lock(mu_);
    // A deadline that has passed wins over the given error.
    CheckDeadline(Clock::now());
    if (!err_) err_ = err;
    // Only the first End tells children and hooks; later calls just return.
    if (propagated_) return;
    propagated_ = true;
    cause = *err_;
    children.swap(children_);
    hooks.swap(hooks_);
    callingHooks_ = true;
    hookThread_ = std::this_thread::get_id();
    // Wakes WaitUntil callers before children and hooks run.
    cv_.notify_all();
  }
  for (auto& w : children)
    if (auto c = w.lock()) c->End(cause);
  // Hooks run outside the lock so they may call back into this context; callingHooks_ lets
  // RemoveOnDone wait for them to finish.
  for (auto& [id, fn] : hooks) fn();
  std::lock_guard lock(mu_);
  callingHooks_ = false;
  cv_.notify_all();
}

std::optional<Error> Context::Err() {
  std::lock_guard lock(mu_);
  CheckDeadline(Clock::now());
  return err_;
}

bool Context::WaitUntil(Clock::time_point until) {
  std::unique_lock lock(mu_);
  for (;;) {
    auto now = Clock::now();
    CheckDeadline(now);
    if (err_) return true;
    if (now >= until) return false;
    // Also waking at the deadline lets the loop latch it without anyone calling End.
    auto wake = deadline_ ? std::min(until, *deadline_) : until;
    cv_.wait_until(lock, wake);
  }
}

int Context::OnDone(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!propagated_) {
      hooks_.emplace_back(nextId_, std::move(fn));
      return nextId_++;
    }
  }
  // The context has already ended, so fn runs now on the caller's thread, and -1 matches no stored
  // hook.
  fn();
  return -1;
}

void Context::RemoveOnDone(int id) {
  std::unique_lock lock(mu_);
  std::erase_if(hooks_, [id](const auto& h) { return h.first == id; });
  // A hook already taken out may still be running: its owner must not go
  // away under it (unless the hook itself is the one removing).
  if (hookThread_ != std::this_thread::get_id())
    cv_.wait(lock, [this] { return !callingHooks_; });
}

}  // namespace emberly::discover
