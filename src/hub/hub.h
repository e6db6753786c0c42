// The hub client: the system's only path to the neoHub. One command per TCP
// connection: compact JSON plus one 0x00 byte out, the reply read up to the
// hub's first 0x00 byte (or the end of the stream) back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hub/client.h"
#include "json/json.h"

namespace emberly::hub {

using Duration = std::chrono::milliseconds;

inline constexpr size_t kLogCap = 200;
/// Exchanges never start closer together than this: small hubs have been
/// seen to lock up under commands in quick succession.
inline constexpr Duration kMinGap{50};
inline constexpr size_t kClip = 200;

class Hub : public Client {
 public:
  /// host may be empty until the search finds the hub.
  Hub(std::string host, int port, Duration timeout);
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  /// Never waits for an exchange; one in progress keeps the host it began with.
  std::string Host() override;
  void SetHost(std::string host) override;
  int Port() const override { return port_; }
  Duration Timeout() const { return timeout_; }

  /// Sends a command value (encoded by the JSON conventions) and returns the
  /// hub's reply: valid JSON text without the terminator.
  /// Exchanges run one at a time; priority orders those waiting.
  Result<std::string> Send(const json::Value& command,
                           Priority priority = Priority::kAction) override;
  /// The same for a command already encoded as JSON text.
  Result<std::string> SendText(const std::string& commandText,
                               Priority priority = Priority::kAction) override;

  /// Asks wanted when the hub is free for this command, not before.
  Result<std::string> SendTextIfWanted(const std::string& commandText,
                                       const std::function<bool()>& wanted) override;

  /// A copy of the command log, newest first.
  std::vector<LogEntry> Log() override;

  std::optional<std::chrono::steady_clock::time_point> LastAnswer() override;

  /// Ends the exchange in progress and fails every later one at once: for
  /// shutting down, so no thread waits on the hub.
  void Cancel() { cancel_.request_stop(); }

 private:
  struct Call {
    std::string text;
    std::string logged;  // the command as the log shows it
    Priority priority;
    std::optional<Result<std::string>> outcome;  // set once, under queueMu_
  };

  Result<std::string> SendLogged(const std::string& text, const std::string& logged,
                                 Priority priority,
                                 const std::function<bool()>* wanted = nullptr);
  // The command text as the log may show it: no PIN.
  static std::string Loggable(const std::string& commandText);
  // Queues the call and waits until no exchange runs and it is next.
  void WaitTurn(std::unique_lock<std::mutex>& lock,
                const std::shared_ptr<Call>& call);
  // The exchange itself, run by the caller whose turn it is.
  Result<std::string> Run(const Call& call);
  // The first action waiting, else the oldest read.
  std::shared_ptr<Call> Next() const;
  void AddLog(std::chrono::system_clock::time_point start,
              std::chrono::steady_clock::time_point startMono,
              const std::string& cmd, const Result<std::string>& outcome);

  std::mutex hostMu_;  // guards host_ only, never held across an exchange
  std::string host_;
  const int port_;
  const Duration timeout_;

  std::mutex queueMu_;  // guards the members below
  std::condition_variable queueCv_;
  bool busy_ = false;  // an exchange is running
  std::deque<std::shared_ptr<Call>> queue_;  // waiting, oldest first
  // Reads queued or in flight by command text, for sharing.
  std::map<std::string, std::shared_ptr<Call>, std::less<>> reads_;

  std::stop_source cancel_;
  // Written by the one exchange running, so only ever by one thread at a time.
  std::optional<std::chrono::steady_clock::time_point> lastStart_;
  std::atomic<int64_t> lastAnswer_{0};  // steady clock ticks; 0: never

  std::mutex logMu_;  // guards log_
  std::deque<LogEntry> log_;
};


/// One exchange on a fresh connection: connect within timeout, then write
/// and read under one deadline of timeout. A stop request ends it at once.
Result<std::string> Exchange(const std::string& address,
                             const std::string& commandText,
                             Duration timeout, std::stop_token stop = {});

struct ProbeResult {
  std::string firmware;
  bool found = false;
  /// No answer in time: a busy hub, perhaps, rather than a gone one.
  bool timedOut = false;
  /// Not a hub that answers, but one whose local API is off: it refused
  /// the port asked and accepted a connection on the port beside it.
  bool legacyOff = false;
};

/// What the search reports for such a hub.
inline constexpr std::string_view kLegacyOffWords = " has its local API turned off: ";
inline std::string LegacyOffText(const std::string& host) {
  return "the hub at " + host + std::string(kLegacyOffWords) +
         "in the hub's phone app, turn on Settings \u2192 API \u2192 Legacy API";
}
inline bool IsLegacyOffText(std::string_view text) {
  return text.find(kLegacyOffWords) != std::string_view::npos;
}

/// Whether a plain TCP connection to host:port (an address) is accepted
/// within timeout; it is closed at once, nothing sent.
bool Accepts(const std::string& host, int port, Duration timeout, std::stop_token stop = {});

/// Asks host:port for its firmware version without a Hub, a lock or a log
/// entry: "firmware version" (a text or a number), else HUB_VERSION from
/// the same reply, else, after a JSON reply without one, HUB_VERSION from
/// GET_SYSTEM. Found only with one of them.
ProbeResult Probe(const std::string& host, int port, Duration timeout,
                  std::stop_token stop = {});

}  // namespace emberly::hub
