#include "hub/hub.h"

#include <exception>
#include <utility>

#include "base/clock.h"
#include "base/strings.h"

namespace emberly::hub {

namespace {

// A keypad PIN is a secret: the command log shows LOCK's digit list as
// asterisks, while the hub still receives the real digits.
bool MaskLockPin(json::Value& command) {
  if (!command.is_object() || command.size() != 1) return false;
  auto it = command.begin();
  if (!str::EqualFold(it.key(), "LOCK")) return false;
  json::Value& arg = it.value();
  if (!arg.is_array() || arg.empty() || !arg[0].is_array()) return false;
  for (auto& digit : arg[0]) digit = "*";
  return true;
}

std::string LogText(const json::Value& command, const std::string& wire) {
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
      port_(port == 0 ? kDefaultPort : port),
      timeout_(timeout <= Duration::zero() ? kDefaultTimeout : timeout) {}

std::string Hub::Host() {
  std::lock_guard lock(mu_);
  return host_;
}

void Hub::SetHost(std::string host) {
  std::lock_guard lock(mu_);
  host_ = std::move(host);
}

Result<std::string> Hub::Send(const json::Value& command) {
  std::string text, logged;
  try {
    text = json::Dump(command);
    logged = LogText(command, text);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return SendLogged(text, logged);
}

Result<std::string> Hub::SendText(const std::string& commandText) {
  std::string logged = commandText;
  if (str::Contains(str::Lower(commandText), "lock")) {
    auto parsed = json::Parse(commandText);
    if (parsed) {
      try {
        logged = LogText(*parsed, commandText);
      } catch (const std::exception&) {
        logged = "";  // never risk logging the PIN
      }
    }
  }
  return SendLogged(commandText, logged);
}

Result<std::string> Hub::SendLogged(const std::string& text,
                                    const std::string& logged) {
  std::lock_guard lock(mu_);
  if (host_.empty()) return Fail(kNoHub, ErrorKind::kNoHub);
  auto start = std::chrono::system_clock::now();
  auto startMono = std::chrono::steady_clock::now();
  Result<std::string> outcome =
      Exchange(JoinHostPort(host_, port_), text, timeout_);
  AddLog(start, startMono, logged, outcome);
  return outcome;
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
    e.reply = e.ok ? str::Clip(*outcome, kClip) : outcome.error().message;
    std::lock_guard lock(logMu_);
    log_.push_back(std::move(e));
    while (log_.size() > kLogCap) log_.pop_front();
  } catch (const std::exception&) {
    // Losing one log line beats failing the exchange that already happened.
  }
}

std::vector<LogEntry> Hub::Log() {
  std::lock_guard lock(logMu_);
  return {log_.rbegin(), log_.rend()};
}

}  // namespace emberly::hub
