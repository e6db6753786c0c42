// What the rest of the program needs of a hub client: send a command, read
// the host, port and command log. Hub is the real one; tests use a fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "json/json.h"

namespace emberly::hub {

/// The hub's command shape: {name: argument}.
inline json::Value Command(std::string_view name, json::Value arg) {
  json::Value c = json::Value::object();
  c[std::string(name)] = std::move(arg);
  return c;
}

inline constexpr const char* kNoHub = "no hub found yet";
/// Why a change given up while it waited was never sent.
inline constexpr const char* kNotWanted =
    "hub busy: the change was given up while it waited and was not sent";

/// One exchange in the command log (the body of GET /api/log).
struct LogEntry {
  std::string at;     // RFC 3339, local offset
  int64_t ms = 0;     // whole milliseconds the exchange took
  std::string cmd;    // command text, first 200 bytes
  bool ok = false;
  std::string reply;  // reply (first 200 bytes) or the full error text

  void WriteJson(json::Writer& w) const;
};

/// How a command waits for its turn at the hub.
enum class Priority {
  kAction,  // a user's command: sent before any queued read, never shared
  kRead,    // a read: callers of the same read, queued or in flight, share one
};

class Client {
 public:
  virtual ~Client() = default;

  /// Empty while no hub is known; never waits for an exchange.
  virtual std::string Host() = 0;
  /// The hub search's finding; an exchange in progress keeps its host.
  virtual void SetHost(std::string host) = 0;
  virtual int Port() const = 0;

  /// Sends a command value (encoded by the JSON conventions) and returns the
  /// hub's reply: valid JSON text without the terminator.
  virtual Result<std::string> Send(const json::Value& command,
                                   Priority priority = Priority::kAction) = 0;
  /// The same for a command already encoded as JSON text.
  virtual Result<std::string> SendText(const std::string& commandText,
                                       Priority priority = Priority::kAction) = 0;

  /// SendText for a user's change that may be given up while it waits:
  /// wanted is asked once the hub is free for this command, and a change no
  /// longer wanted is never sent (an error of kind kCanceled, kNotWanted).
  virtual Result<std::string> SendTextIfWanted(const std::string& commandText,
                                               const std::function<bool()>& wanted) {
    if (wanted && !wanted()) return Fail(kNotWanted, ErrorKind::kCanceled);
    return SendText(commandText, Priority::kAction);
  }

  /// A copy of the command log, newest first.
  virtual std::vector<LogEntry> Log() = 0;

  /// When the hub last answered an exchange (steady clock); none before.
  virtual std::optional<std::chrono::steady_clock::time_point> LastAnswer() { return std::nullopt; }
};

}  // namespace emberly::hub
