// The application object: owns the hub client, the history store, the
// dashboard (router, status cache, history poller) and its listeners, the
// hub search state, and the orderly shutdown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alerts.h"
#include "alerts/webhook.h"
#include "app/advertiser.h"
#include "app/search.h"
#include "base/version.h"
#include "app/tray_menu.h"
#include "base/error.h"
#include "base/log.h"
#include "climate/climate.h"
#include "config/config.h"
#include "history/history.h"
#include "hostinfo/collector.h"
#include "hub/hub.h"
#include "server/history_poller.h"
#include "server/http.h"
#include "server/metrics.h"
#include "server/server.h"
#include "server/status_cache.h"

namespace emberly::app {

inline constexpr const char* kVersion = kProductVersion;

class App {
 public:
  /// Builds and wires everything and starts listening. Fails with
  /// "cannot listen on ADDR: cause" when the dashboard port is taken.
  static Result<std::unique_ptr<App>> Listen(config::Config& cfg, int port,
                                          Logger& log);
  ~App();

  /// Starts the hub search loop and the server's run task.
  void Start();
  /// Stops everything in order; safe before Start; "stopped" logged last.
  void Shutdown();

  /// "http://localhost:PORT/".
  std::string Url() const;
  /// Returns when the hub client has a host or the limit has passed.
  void WaitForHub(std::chrono::milliseconds limit);
  /// Opens the dashboard in the browser once a hub is known (or after
  /// limit), unless the program stops first.
  void OpenBrowserWhenReady(std::chrono::milliseconds limit);
  /// Asks for an immediate hub search; returns at once.
  void Rediscover();
  server::HubInfo HubInfo();
  /// The PC's LAN addresses, best first for reaching the dashboard.
  std::vector<std::string> LanAddresses();

  /// The tray's ready hook: builds the menu and starts the tray event task.
  void OnTrayReady(platform::Tray& tray);
  /// The tray's click hook; hands the click to the event task.
  void TrayClick(platform::TrayItem item) { trayEvents_.Push(item); }

  hub::Hub& Hub() { return *hub_; }
  int Port() const { return port_; }

 private:
  App(config::Config& cfg, int port, Logger& log);
  /// The alert engine, its store and its webhook, from the configuration.
  void SetUpAlerts();

  config::Config& cfg_;
  std::unique_ptr<hub::Hub> hub_;
  std::unique_ptr<history::Store> store_;
  std::unique_ptr<climate::Recorder> climate_;  // none when the log cannot be kept
  std::unique_ptr<alerts::Store> alertStore_;  // in the climate log, when kept
  std::unique_ptr<alerts::Engine> alerts_;
  std::unique_ptr<alerts::Webhook> webhook_;  // none when not configured
  std::unique_ptr<hostinfo::Collector> collector_;
  std::unique_ptr<server::Metrics> metrics_;
  std::unique_ptr<server::StatusCache> status_;
  std::unique_ptr<server::Router> router_;
  std::unique_ptr<server::HistoryPoller> poller_;
  std::unique_ptr<server::HttpServer> http_;
  Logger& log_;
  int port_;

  std::unique_ptr<Searcher> search_;  // the hub search state and loop
  std::unique_ptr<Advertiser> adv_;
  std::unique_ptr<TrayMenu> tray_;
  std::mutex trayMu_;  // tray_ as the polling thread's alerts reach it
  TrayEvents trayEvents_;
  bool started_ = false;
  std::atomic<bool> stopped_{false};
  // Last, so they are joined before anything they use goes.
  std::jthread searchLoop_;
  std::jthread run_;  // the history poll loop
  std::jthread trayLoop_;
  std::jthread opener_;
  std::jthread settle_;  // hands back start-up memory, then ends
};


}  // namespace emberly::app
