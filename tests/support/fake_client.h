// An in-memory hub client for tests of everything above the hub client: it
// answers each command (by its one member name) from a script or a table,
// records what it was sent and keeps a command log, can fail (or throw on) a
// command and can hold its replies back until released. Without a host every command
// fails as "no hub found yet", like the real client's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "hub/client.h"
#include "json/json.h"

namespace emberly::testing {

class FakeClient : public hub::Client {
 public:
  explicit FakeClient(std::string host = "127.0.0.1", int port = 4242)
      : host_(std::move(host)), port_(port) {}
  ~FakeClient() override { Release(); }

  std::string Host() override {
    std::lock_guard lock(mu_);
    return host_;
  }
  void SetHost(std::string host) override {
    std::lock_guard lock(mu_);
    host_ = std::move(host);
  }
  int Port() const override { return port_; }

  Result<std::string> Send(const json::Value& command,
                           hub::Priority priority = hub::Priority::kAction) override {
    return SendText(json::Dump(command), priority);
  }

  Result<std::string> SendText(const std::string& text,
                               hub::Priority priority = hub::Priority::kAction) override {
    std::unique_lock lock(mu_);
    if (host_.empty()) return Fail(hub::kNoHub, ErrorKind::kNoHub);
    received_.push_back(text);
    priorities_.push_back(priority);
    cv_.notify_all();
    cv_.wait(lock, [&] { return !held_; });
    const std::string key = KeyOf(text);
    if (auto t = throwing_.find(key); t != throwing_.end()) throw std::runtime_error(t->second);
    Result<std::string> out;
    if (auto f = failing_.find(key); f != failing_.end()) {
      out = Fail(f->second);
    } else if (!script_.empty()) {
      out = script_.front();
      script_.pop_front();
    } else if (auto it = replies_.find(key); it != replies_.end()) {
      out = it->second;
    } else if (!fallback_.empty()) {
      out = fallback_;
    } else {
      out = "{\"" + key + "\":\"ok\"}";
    }
    hub::LogEntry entry;
    entry.cmd = text;
    entry.ok = out.has_value();
    entry.reply = out ? *out : out.error().message;
    log_.push_front(std::move(entry));
    return out;
  }

  std::vector<hub::LogEntry> Log() override {
    std::lock_guard lock(mu_);
    return {log_.begin(), log_.end()};
  }

  std::optional<std::chrono::steady_clock::time_point> LastAnswer() override {
    std::lock_guard lock(mu_);
    return lastAnswer_;
  }
  /// What LastAnswer reports; the fake answers nothing of itself.
  void SetLastAnswer(std::optional<std::chrono::steady_clock::time_point> at) {
    std::lock_guard lock(mu_);
    lastAnswer_ = at;
  }

  /// The reply to commands named key (default: {"<key>":"ok"}).
  void SetReply(const std::string& key, std::string reply) {
    std::lock_guard lock(mu_);
    replies_[key] = std::move(reply);
  }
  /// The reply to every command without one of its own.
  void SetFallback(std::string reply) {
    std::lock_guard lock(mu_);
    fallback_ = std::move(reply);
  }
  /// Replies for the next commands, in order, before any table entry.
  void Script(std::vector<std::string> replies) {
    std::lock_guard lock(mu_);
    script_.assign(replies.begin(), replies.end());
  }
  /// Commands named key fail with message (as a broken exchange would).
  void FailOn(const std::string& key, std::string message = "hub reply is not JSON",
              ErrorKind kind = ErrorKind::kOther) {
    std::lock_guard lock(mu_);
    failing_[key] = Error(std::move(message), kind);
  }
  /// Commands named key throw, as no real client may: for the callers'
  /// last line of defence.
  void ThrowOn(const std::string& key, std::string message) {
    std::lock_guard lock(mu_);
    throwing_[key] = std::move(message);
  }
  void ClearFailures() {
    std::lock_guard lock(mu_);
    failing_.clear();
    throwing_.clear();
  }

  /// Commands are recorded at once, but their replies wait until Release.
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }

  /// Waits until n commands have arrived in all; false after 10 s.
  bool WaitCommands(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.size() >= n; });
  }

  /// The command texts received, in order.
  std::vector<std::string> Commands() {
    std::lock_guard lock(mu_);
    return received_;
  }
  std::vector<hub::Priority> Priorities() {
    std::lock_guard lock(mu_);
    return priorities_;
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return received_.size();
  }
  /// The member names of the commands received, in order.
  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (const auto& c : Commands()) keys.push_back(KeyOf(c));
    return keys;
  }

 private:
  static std::string KeyOf(const std::string& command) {
    auto v = json::Parse(command);
    if (!v || !v->is_object() || v->empty()) return "";
    return v->begin().key();
  }

  std::mutex mu_;  // guards everything below
  std::optional<std::chrono::steady_clock::time_point> lastAnswer_;
  std::condition_variable cv_;
  std::string host_;
  const int port_;
  std::map<std::string, std::string> replies_;
  std::string fallback_;
  std::deque<std::string> script_;
  std::map<std::string, Error> failing_;
  std::map<std::string, std::string> throwing_;
  std::vector<std::string> received_;
  std::vector<hub::Priority> priorities_;
  std::deque<hub::LogEntry> log_;  // newest first
  bool held_ = false;
};

}  // namespace emberly::testing
