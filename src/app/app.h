// The application object: owns the hub client, the history store, the
// server and its listeners, the hub search state, and the orderly shutdown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "config/config.h"
#include "history/history.h"
#include "hub/hub.h"
#include "server/http.h"
#include "server/server.h"

namespace emberly::app {

inline constexpr const char* kVersion = "1.3.1";

/// A queue with room for one pending signal; sending never blocks.
class Kick {
 public:
  /// Drops the signal when one is already pending.
  void Send();
  /// Waits until a signal arrives or the deadline passes; consumes it.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

class App {
 public:
  /// Builds and wires everything and starts listening. Fails with
  /// "cannot listen on ADDR: cause" when the dashboard port is taken.
  static Result<std::unique_ptr<App>> New(config::Config& cfg, int port,
                                          Logger& log);
  ~App();

  /// Starts the server's run task (and, once wired, the hub search).
  void Start();
  /// Stops everything in order; safe before Start; "stopped" logged last.
  void Shutdown();

  /// "http://localhost:PORT/".
  std::string Url() const;
  /// Returns when the hub client has a host or the limit has passed.
  void WaitForHub(std::chrono::milliseconds limit);
  /// Asks for an immediate hub search; returns at once.
  void Rediscover();
  server::HubInfo HubInfo();

  hub::Hub& Hub() { return *hub_; }
  int Port() const { return port_; }

 private:
  App(config::Config& cfg, int port, Logger& log);

  config::Config& cfg_;
  std::unique_ptr<hub::Hub> hub_;
  std::unique_ptr<history::Store> store_;
  std::unique_ptr<server::Server> srv_;
  std::unique_ptr<server::HttpServer> http_;
  Logger& log_;
  int port_;

  std::mutex mu_;  // guards the search state; taken before the hub's lock
  bool searching_ = false;
  std::string firmware_;
  std::string lastErr_;
  std::chrono::system_clock::time_point lastFound_{};

  Kick kick_;
  std::thread run_;
  bool started_ = false;
  bool stopped_ = false;
};

/// The listen address: host:port, with an IPv6 literal in brackets.
std::string ListenAddress(const std::string& host, int port);

}  // namespace emberly::app
