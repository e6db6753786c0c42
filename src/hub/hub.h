// The hub client: the system's only path to the neoHub. One command per TCP
// connection: compact JSON plus one 0x00 byte out, the reply read up to the
// hub's first 0x00 byte (or the end of the stream) back.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "json/json.h"

namespace emberly::hub {

using Duration = std::chrono::milliseconds;

inline constexpr int kDefaultPort = 4242;
inline constexpr Duration kDefaultTimeout{15000};
inline constexpr size_t kLogCap = 200;
inline constexpr size_t kClip = 200;
inline constexpr const char* kNoHub = "no hub found yet";

/// One exchange in the command log (the body of GET /api/log).
struct LogEntry {
  std::string at;     // RFC 3339, local offset
  int64_t ms = 0;     // whole milliseconds the exchange took
  std::string cmd;    // command text, first 200 bytes
  bool ok = false;
  std::string reply;  // reply (first 200 bytes) or the full error text

  void WriteJson(json::Writer& w) const;
};

class Hub {
 public:
  /// port 0 means 4242, timeout 0 means 15 seconds; host may be empty.
  Hub(std::string host, int port, Duration timeout);
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  /// Waits for an exchange in progress.
  std::string Host();
  void SetHost(std::string host);
  int Port() const { return port_; }
  Duration Timeout() const { return timeout_; }

  /// Sends a command value (encoded by the JSON conventions) and returns the
  /// hub's reply: valid JSON text without the terminator.
  Result<std::string> Send(const json::Value& command);
  /// The same for a command already encoded as JSON text.
  Result<std::string> SendText(const std::string& commandText);

  /// A copy of the command log, newest first.
  std::vector<LogEntry> Log();

 private:
  // The exchange under mu_; `logged` is the command as the log shows it.
  Result<std::string> SendLogged(const std::string& text,
                                 const std::string& logged);
  void AddLog(std::chrono::system_clock::time_point start,
              std::chrono::steady_clock::time_point startMono,
              const std::string& cmd, const Result<std::string>& outcome);

  std::mutex mu_;  // guards host_; held for a whole exchange
  std::string host_;
  const int port_;
  const Duration timeout_;
  std::mutex logMu_;  // guards log_; taken inside mu_
  std::deque<LogEntry> log_;
};

/// "host:port", or "[host]:port" when host holds a colon (IPv6 literal).
std::string JoinHostPort(const std::string& host, int port);

/// One exchange on a fresh connection: connect within timeout, then write
/// and read under one deadline of timeout.
Result<std::string> Exchange(const std::string& address,
                             const std::string& commandText,
                             Duration timeout);

struct ProbeResult {
  std::string firmware;
  bool found = false;
};

/// Asks host:port for its firmware version without a Hub, a lock or a log
/// entry. Found only for a non-empty text "firmware version".
ProbeResult Probe(const std::string& host, int port, Duration timeout);

}  // namespace emberly::hub
