/*
 * Sends commands to the hub one exchange at a time and keeps a log of each exchange. Send,
 * SendText and SendTextIfWanted all lead to SendLogged. SendLogged queues a Call through WaitTurn,
 * runs it through Run while busy_ holds off everyone else, then publishes the outcome and wakes
 * all waiters on queueCv_. Actions go ahead of reads, and a read whose text matches one already
 * queued or in flight shares that call's outcome. The log gets a masked copy of every LOCK
 * command.
 */
#include "hub/hub.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/strings.h"

namespace emberly::hub {

namespace {

// A keypad PIN is a secret: the command log shows LOCK's digit list as
// asterisks, while the hub still receives the real digits.
bool MaskLockPin(json::Value& command) {
  // Only a one-member object whose key matches LOCK in any case, with an array as its first
  // argument, is masked. For example, the argument [[1,2,3,4]] becomes [["*","*","*","*"]], so the
  // digit count still shows.
  if (!command.is_object() || command.size() != 1) return false;
  auto it = command.begin();
  if (!str::EqualFold(it.key(), "LOCK")) return false;
  json::Value& arg = it.value();
  if (!arg.is_array() || arg.empty() || !arg[0].is_array()) return false;
  for (auto& digit : arg[0]) digit = "*";
  return true;
}

std::string LogText(const json::Value& command, const std::string& wire) {
  // The masking runs on a copy, so the command that goes out keeps its digits. Anything that is
  // not a LOCK command reuses the wire text instead of being dumped a second time.
  json::Value masked = command;
  return MaskLockPin(masked) ? json::Dump(masked) : wire;
}

}  // namespace

void LogEntry::WriteJson(json::Writer& w) const {
  w.BeginObject()
      .Key("at").String(at)
      .Key("ms").Int(ms)
      .Key("cmd").String(cmd)
      .Key("ok").Bool(ok)
      .Key("reply").String(reply)
      .EndObject();
}

Hub::Hub(std::string host, int port, Duration timeout)
    : host_(std::move(host)),
      port_(port),
      timeout_(timeout) {}

std::string Hub::Host() {
  std::lock_guard lock(hostMu_);
  return host_;
}

void Hub::SetHost(std::string host) {
  std::lock_guard lock(hostMu_);
  host_ = std::move(host);
}

Result<std::string> Hub::Send(const json::Value& command, Priority priority) {
  try {
    // Dumping and masking may throw. The catch turns any std::exception into a failed Result, so
    // callers only ever see a Result.
    std::string text = json::Dump(command);
    std::string logged = LogText(command, text);
    return SendLogged(text, logged, priority);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

std::string Hub::Loggable(const std::string& commandText) {
  // Text without "lock" in any case cannot be a LOCK command, so it skips the parse. Text that
  // does not parse is logged as it stands.
  if (!str::Contains(str::Lower(commandText), "lock")) return commandText;
  auto parsed = json::Parse(commandText);
  if (!parsed) return commandText;
  try {
    return LogText(*parsed, commandText);
  } catch (const std::exception&) {
    return "";  // never risk logging the PIN
  }
}

Result<std::string> Hub::SendText(const std::string& commandText,
                                  Priority priority) {
  try {
    return SendLogged(commandText, Loggable(commandText), priority);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Result<std::string> Hub::SendTextIfWanted(const std::string& commandText,
                                          const std::function<bool()>& wanted) {
  try {
    // A conditional send always goes at action priority. wanted travels as a pointer so SendLogged
    // can tell this path from the plain one.
    return SendLogged(commandText, Loggable(commandText), Priority::kAction, &wanted);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Result<std::string> Hub::SendLogged(const std::string& text,
                                    const std::string& logged,
                                    Priority priority,
                                    const std::function<bool()>* wanted) {
  // No queueing behind a stuck exchange just to learn there is no hub.
  if (Host().empty()) return Fail(kNoHub, ErrorKind::kNoHub);
  std::unique_lock lock(queueMu_);
  if (priority == Priority::kRead) {
    if (auto it = reads_.find(text); it != reads_.end()) {
      // Exchanges never overlap, so a read in flight began after any action
      // that finished before this call: its reply is as fresh as a new one.
      std::shared_ptr<Call> shared = it->second;
      // The shared_ptr copy keeps the Call alive after its owner drops it from reads_ and returns.
      // The wait ends on the notify_all that follows the outcome being set.
      queueCv_.wait(lock, [&] { return shared->outcome.has_value(); });
      return *shared->outcome;
    }
  }
  // The outcome starts empty, and sharers wait until it is set.
  auto call = std::make_shared<Call>(Call{text, logged, priority, std::nullopt});
  WaitTurn(lock, call);
  // The lock is released for the exchange so other callers can queue or join reads meanwhile.
  // busy_ keeps any of them from starting.
  lock.unlock();
  // Asked only now: a change given up while it queued must never go out.
  Result<std::string> outcome = wanted && *wanted && !(*wanted)()
                                    ? Result<std::string>(Fail(kNotWanted, ErrorKind::kCanceled))
                                    : Run(*call);
  lock.lock();
  busy_ = false;
  // The read leaves reads_ in the same locked step that sets the outcome, so a later identical
  // read starts a fresh exchange rather than joining a finished one.
  if (priority == Priority::kRead) reads_.erase(call->text);
  call->outcome = std::move(outcome);
  lock.unlock();
  // notify_all wakes both sharers and queued calls, and each rechecks its own predicate.
  queueCv_.notify_all();
  return *call->outcome;
}

void Hub::WaitTurn(std::unique_lock<std::mutex>& lock,
                   const std::shared_ptr<Call>& call) {
  queue_.push_back(call);
  if (call->priority == Priority::kRead) {
    try {
      // If registering the read throws, the push is undone so the queue holds no call that nobody
      // waits for.
      reads_.emplace(call->text, call);
    } catch (...) {
      queue_.pop_back();
      throw;
    }
  }
  queueCv_.wait(lock, [&] { return !busy_ && Next() == call; });
  // The call leaves queue_ here but stays in reads_ until its outcome is set, so identical reads
  // can still join it while it is in flight.
  std::erase(queue_, call);
  busy_ = true;
}

std::shared_ptr<Hub::Call> Hub::Next() const {
  // Actions go first, oldest first among them, and reads go only when no action waits. Example:
  // the queue [read A, action B, read C] runs B, then A, then C.
  for (const auto& c : queue_)
    if (c->priority == Priority::kAction) return c;
  return queue_.empty() ? nullptr : queue_.front();
}

Result<std::string> Hub::Run(const Call& call) {
  try {
    // The host is read again at run time, so a SetHost made while the call queued takes effect
    // here, including one that cleared it.
    std::string host = Host();
    if (host.empty()) return Fail(kNoHub, ErrorKind::kNoHub);
    // Pacing counts from the previous start: with a start at t and now at t+20 ms, the sleep lasts
    // 30 ms. Only the running exchange touches lastStart_, so it needs no lock.
    if (lastStart_) {
      const auto due = *lastStart_ + kMinGap;
      if (due > std::chrono::steady_clock::now()) std::this_thread::sleep_until(due);
    }
    // The wall clock stamps the log entry, while the steady clock measures the duration regardless
    // of clock changes.
    auto start = std::chrono::system_clock::now();
    auto startMono = std::chrono::steady_clock::now();
    lastStart_ = startMono;
    Result<std::string> outcome =
        Exchange(str::JoinHostPort(host, port_), call.text, timeout_, cancel_.get_token());
    if (outcome)
      lastAnswer_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                        std::memory_order_relaxed);
    AddLog(start, startMono, call.logged, outcome);
    return outcome;
  } catch (const std::exception& e) {
    return Fail(std::string("hub exchange: ") + e.what());
  }
}

void Hub::AddLog(std::chrono::system_clock::time_point start,
                 std::chrono::steady_clock::time_point startMono,
                 const std::string& cmd, const Result<std::string>& outcome) {
  LogEntry e;
  try {
    e.at = clock::Rfc3339Local(start);
    e.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - startMono)
               .count();
    e.cmd = str::Clip(cmd, kClip);
    e.ok = outcome.has_value();
    // Replies are clipped to kClip characters, while error messages are kept whole.
    e.reply = e.ok ? str::Clip(*outcome, kClip) : outcome.error().message;
    std::lock_guard lock(logMu_);
    // Once past kLogCap entries, the oldest ones are dropped.
    log_.push_back(std::move(e));
    while (log_.size() > kLogCap) log_.pop_front();
  } catch (const std::exception&) {
    // Losing one log line beats failing the exchange that already happened.
  }
}

std::optional<std::chrono::steady_clock::time_point> Hub::LastAnswer() {
  const int64_t ticks = lastAnswer_.load(std::memory_order_relaxed);
  if (ticks == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

std::vector<LogEntry> Hub::Log() {
  std::lock_guard lock(logMu_);
  // The log is copied under logMu_ in reverse, newest first.
  return {log_.rbegin(), log_.rend()};
}

}  // namespace emberly::hub
