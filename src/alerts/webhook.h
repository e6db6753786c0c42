// The alert webhook: a JSON POST to an http:// URL on the LAN (a home
// automation hook, a self-hosted push service) as each alert starts and
// ends. Sent from a thread of its own, so a slow receiver never holds up a
// poll; each message is tried three times.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alerts.h"
#include "base/error.h"
#include "base/log.h"

namespace emberly::alerts {

struct HttpUrl {
  std::string host;  // without brackets
  std::string port;  // "80" when not given
  std::string target;  // path and query, "/" at least
  std::string userinfo;  // "user:password" as written; may be empty
};

/// An http:// URL taken apart. https:// fails with the reason: the program
/// carries no TLS library.
Result<HttpUrl> ParseHttpUrl(std::string_view url);
/// The URL without its user and password, for the log.
std::string RedactUrl(std::string_view url);
/// The webhook's body for an alert.
std::string WebhookBody(const Alert& alert, std::string_view dashboard);

class Webhook {
 public:
  struct Options {
    std::string url;
    std::function<std::string()> dashboard;  // the dashboard's address, for the body
    Logger* log = nullptr;
    // Seams; the defaults are the production values.
    std::vector<std::chrono::milliseconds> tries{std::chrono::milliseconds(0),
                                                 std::chrono::seconds(10),
                                                 std::chrono::seconds(60)};
    std::chrono::milliseconds timeout = std::chrono::seconds(5);  // per try
    std::chrono::milliseconds logEvery = std::chrono::hours(1);  // failures logged
  };
  /// Fails on a URL it cannot send to.
  static Result<std::unique_ptr<Webhook>> Start(Options opt);
  /// Stops the thread; messages still waiting are dropped.
  ~Webhook();
  Webhook(const Webhook&) = delete;
  Webhook& operator=(const Webhook&) = delete;

  /// Queues the POST for an alert's start or end; returns at once.
  void Send(const Alert& alert);

 private:
  struct Impl;
  explicit Webhook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace emberly::alerts
