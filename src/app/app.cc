/*
 * Builds the whole program in Listen and runs and stops it with Start and Shutdown. Listen creates
 * the hub client, searcher, history store, optional climate log, alerts, status cache, poller,
 * router and HTTP server in dependency order, then binds the ports and starts the advertiser.
 * Lambdas given to these parts capture the App pointer, and they are owned by members of the App.
 * Start launches the discovery, polling and settle threads. Shutdown stops them once, and a tray
 * thread may be added later by OnTrayReady.
 */
#include "app/app.h"

#include <filesystem>
#include <thread>

#include "alerts/store.h"
#include "app/lanaddr.h"
#include "base/clock.h"
#include "base/strings.h"
#include "base/ticker.h"
#include "platform/hostinfo.h"
#include "platform/platform.h"

namespace emberly::app {

using namespace std::chrono_literals;

App::App(config::Config& cfg, int port, Logger& log)
    : cfg_(cfg), log_(log), port_(port) {}

App::~App() { Shutdown(); }

Result<std::unique_ptr<App>> App::Listen(config::Config& cfg, int port, Logger& log) {
  std::unique_ptr<App> a(new App(cfg, port, log));
  // Constructors are private to the factory, so every part below is built on a fully formed App.
  a->hub_ = std::make_unique<hub::Hub>(cfg.hubHost, int(cfg.hubPort), cfg.HubTimeout());
  a->search_ = std::make_unique<Searcher>(cfg, *a->hub_, log);
  std::string dir = config::Dir();
  a->store_ = history::Store::Open(
      platform::PathToUtf8(platform::PathFromUtf8(dir) / "history.jsonl"),
      std::chrono::milliseconds(cfg.historyHeartbeatMs));
  a->store_->SetLogger(&log);
  climate::Options co;
  co.path = platform::PathToUtf8(platform::PathFromUtf8(dir) / "climate.db");
  co.logger = &log;
  // A log that cannot be kept has said why; the program runs without it.
  if (auto cl = climate::Log::Open(std::move(co)))
    a->climate_ = std::make_unique<climate::Recorder>(std::move(*cl));

  App* self = a.get();
  // SetUpAlerts must follow the climate log, which backs the alert store when it opened.
  a->SetUpAlerts();
  hostinfo::Settings hs;
  hs.version = kVersion;
  hs.dataDir = dir;
  hs.port = port;
  hs.hubHost = [self] { return self->hub_->Host(); };
  hs.lanIps = [self] { return self->LanAddresses(); };
  a->collector_ = std::make_unique<hostinfo::Collector>(std::move(hs));

  a->metrics_ = std::make_unique<server::Metrics>();
  a->status_ = std::make_unique<server::StatusCache>(a->hub_.get(), cfg.StatusCache(),
                                                     std::function<server::MonoTime()>{}, &log);
  a->poller_ = std::make_unique<server::HistoryPoller>(
      *a->status_, server::PollerOptions{.hub = a->hub_.get(),
                                         .history = a->store_.get(),
                                         .metrics = a->metrics_.get(),
                                         .climate = a->climate_.get(),
                                         .interval = cfg.HistoryPoll(),
                                         .afterEach = [self](int64_t t, const auto& status) {
                                           // Each poll feeds the alerts engine. A successful one
                                           // passes the hub's reply body and its UTC time, and a
                                           // failed one passes the error message.
                                           self->alerts_->Update(
                                               status ? alerts::PollOfStatus(t, (*status)->body,
                                                                             (*status)->system.utc)
                                                      : alerts::FailedPoll(
                                                            t, status.error().message));
                                         }});

  server::Options opt;
  opt.hub = a->hub_.get();
  opt.history = a->store_.get();
  opt.climate = a->climate_.get();
  opt.alerts = a->alerts_.get();
  opt.publicFiles = server::PublicFileSet();
  opt.img = server::ImgFileSet();
  opt.pollInterval = cfg.HistoryPoll();
  opt.hubInfo = [self] { return self->HubInfo(); };
  opt.rediscover = [self] { self->Rediscover(); };
  opt.host = a->collector_->HostFunc();
  opt.addresses = [self] { return self->LanAddresses(); };
  opt.listenPort = port;
  opt.version = kVersion;
  opt.machineName = platform::HostName();
  opt.ownDomains = platform::OwnDomains();
  opt.allowedHosts = cfg.allowedHosts;
  // The configured mDNS name is accepted as a Host so the advertised address reaches the
  // dashboard.
  if (!cfg.mdnsName.empty()) opt.allowedHosts.push_back(cfg.mdnsName);
  opt.logger = &log;
  opt.historyHeartbeat = cfg.HistoryHeartbeat();
  a->router_ = std::make_unique<server::Router>(std::move(opt), *a->status_, *a->metrics_);

  a->http_ = std::make_unique<server::HttpServer>(*a->router_, &log);
  std::string address = str::JoinHostPort(cfg.listenHost, port);
  auto bound = a->http_->Listen(cfg.listenHost, port);
  if (!bound) {
    // With stopped_ set, the destructor's Shutdown returns at once.
    a->stopped_ = true;  // nothing runs yet: nothing to stop or log
    return Fail(bound.error().Wrap("cannot listen on " + address));
  }
  log.Print("dashboard on http://localhost:" + std::to_string(port));

  // A port equal to the main one is skipped, and one that cannot be bound is logged and left out
  // without failing start-up.
  for (int64_t extra : cfg.extraPorts.value_or(std::vector<int64_t>{})) {
    if (extra == port) continue;
    auto ok = a->http_->Listen(cfg.listenHost, int(extra));
    if (!ok) {
      log.Print("port " + std::to_string(extra) + " not available (" +
                ok.error().message + "); skipping");
      continue;
    }
    log.Print("also on port " + std::to_string(extra));
  }

  AdvertiseOptions ao;
  ao.addresses = [self] { return self->LanAddresses(); };
  a->adv_ = std::make_unique<Advertiser>(log, std::move(ao));
  // An empty mdnsName makes Start a no-op.
  a->adv_->Start(cfg.mdnsName, port);
  return a;
}

void App::SetUpAlerts() {
  const config::AlertsConfig& c = cfg_.alerts;
  alerts::Settings s;
  s.coldBelow = c.coldBelow;
  s.hubMinutes = c.hubMinutes;
  s.offlineMinutes = c.offlineMinutes;
  s.coldMinutes = c.coldMinutes;
  s.notWarmingMinutes = c.notWarmingMinutes;
  // The kinds turned off are copied into a set for the engine.
  s.off.insert(c.off.begin(), c.off.end());
  s.webhook = c.webhook;
  // Without the climate log the alerts live in memory only.
  if (climate_) alertStore_ = alerts::ClimateStore(climate_->log());
  alerts_ = std::make_unique<alerts::Engine>(std::move(s), alertStore_.get(), &log_);
  // Restore runs before any listener is attached.
  alerts_->Restore();
  if (!c.webhook.empty()) {
    alerts::Webhook::Options wo;
    wo.url = c.webhook;
    wo.log = &log_;
    wo.dashboard = [this] {
      std::vector<std::string> lan = LanAddresses();
      // The dashboard link uses the first LAN address, or localhost when there is none.
      return "http://" + str::JoinHostPort(lan.empty() ? "localhost" : lan.front(), port_) + "/";
    };
    if (auto w = alerts::Webhook::Start(std::move(wo))) {
      webhook_ = std::move(*w);
      // A webhook that cannot start is logged and the alerts run without it. The tray listener
      // below is attached either way.
      alerts_->Listen([hook = webhook_.get()](const alerts::Alert& a) { hook->Send(a); });
    } else {
      log_.Print("alerts: " + w.error().message);
    }
  }
  alerts_->Listen([this](const alerts::Alert& a) {
    // tray_ is set later by OnTrayReady on another thread, so it is read under trayMu_. Before the
    // tray exists, alerts do not reach it.
    std::lock_guard lock(trayMu_);
    if (tray_) tray_->Alert(a.text, a.ended.has_value());
  });
}

void App::Start() {
  // A second call does nothing.
  if (started_) return;
  started_ = true;
  searchLoop_ = std::jthread([this](std::stop_token stop) { search_->DiscoveryLoop(stop); });
  run_ = std::jthread([this] { poller_->Run(); });
  // Start-up is over once the hub is found and the first poll and log
  // write are done (or the search is still going after a while).
  settle_ = std::jthread([this](std::stop_token stop) {
    // WaitForHub returns after at most 10 s, found or not, and the startup memory is released 2 s
    // later unless a stop comes first.
    search_->WaitForHub(10s, stop);
    Wakeup settled;
    if (settled.WaitUntil(stop, Ticker::Clock::now() + 2s) != Wakeup::Why::kStop)
      platform::ReleaseStartupMemory();
  });
}

void App::Shutdown() {
  // exchange makes only the first call do the work, whether it comes from the destructor, the tray
  // or a failed Listen.
  if (stopped_.exchange(true)) return;
  for (std::jthread* t : {&searchLoop_, &trayLoop_, &opener_, &settle_}) t->request_stop();
  // run_ has no stop token in use, and the poller's own Stop is what ends it.
  poller_->Stop();
  // Requests in flight get their grace; whatever still waits on the hub
  // after it (a poll, a stalled reply) is cut off next.
  http_->Shutdown(2s);
  hub_->Cancel();
  // The tray's quit click runs this on the tray task itself: that one ends
  // when this returns, and the destructor joins it.
  for (std::jthread* t : {&searchLoop_, &run_, &trayLoop_, &opener_, &settle_})
    if (t->joinable() && t->get_id() != std::this_thread::get_id()) t->join();
  log_.Print("stopped");
}

void App::OpenBrowserWhenReady(std::chrono::milliseconds limit) {
  // The browser opens once WaitForHub returns within the limit, even when no hub was found, unless
  // shutdown has begun.
  opener_ = std::jthread([this, limit](std::stop_token stop) {
    search_->WaitForHub(limit, stop);
    if (!stop.stop_requested()) platform::OpenBrowser(Url());
  });
}

std::string App::Url() const {
  return "http://localhost:" + std::to_string(port_) + "/";
}

void App::WaitForHub(std::chrono::milliseconds limit) { search_->WaitForHub(limit); }

void App::Rediscover() { search_->Rediscover(); }

void App::OnTrayReady(platform::Tray& tray) {
  TrayActions act;
  act.url = Url();
  act.hubInfo = [this] { return search_->HubInfo(); };
  act.openBrowser = platform::OpenBrowser;
  act.rediscover = [this] { Rediscover(); };
  act.autostartEnabled = platform::AutostartEnabled;
  act.setAutostart = platform::SetAutostart;
  act.shutdown = [this] { Shutdown(); };
  act.activeAlerts = [this] { return alerts_->Active().size(); };
  {
    std::lock_guard lock(trayMu_);
    // Created under the lock the alert listener takes, so that listener sees either no tray or a
    // complete one.
    tray_ = std::make_unique<TrayMenu>(tray, std::move(act));
  }
  tray_->SetUp();
  // Ends with the quit click or the shutdown.
  trayLoop_ = std::jthread(
      [this](std::stop_token stop) { RunTrayEvents(*tray_, trayEvents_, 2s, stop); });
}

server::HubInfo App::HubInfo() { return search_->HubInfo(); }

// Passes the hub's current host to app::LanAddresses.
std::vector<std::string> App::LanAddresses() { return app::LanAddresses(hub_->Host()); }

}  // namespace emberly::app
