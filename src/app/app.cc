#include "app/app.h"

#include <filesystem>
#include <thread>

#include "app/lanaddr.h"
#include "base/clock.h"
#include "base/strings.h"
#include "platform/hostinfo.h"
#include "platform/platform.h"

namespace emberly::app {

using namespace std::chrono_literals;

std::string ListenAddress(const std::string& host, int port) {
  std::string h = str::Contains(host, ":") ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

App::App(config::Config& cfg, int port, Logger& log)
    : cfg_(cfg), log_(log), port_(port) {}

App::~App() {
  Shutdown();
  if (searchLoop_.joinable()) searchLoop_.join();
}

Result<std::unique_ptr<App>> App::New(config::Config& cfg, int port, Logger& log) {
  std::unique_ptr<App> a(new App(cfg, port, log));
  a->hub_ = std::make_unique<hub::Hub>(
      cfg.HubHost, int(cfg.HubPort),
      cfg.HubTimeoutMs == 0 ? hub::kDefaultTimeout : hub::Duration(cfg.HubTimeoutMs));
  a->search_ = std::make_unique<Searcher>(cfg, *a->hub_, log);
  std::string dir = config::Dir();
  a->store_ = history::Store::Open(
      platform::PathToUtf8(platform::PathFromUtf8(dir) / "history.jsonl"),
      std::chrono::milliseconds(cfg.HistoryHeartbeatMs));
  a->store_->SetLogger(&log);
  climate::Options co;
  co.path = platform::PathToUtf8(platform::PathFromUtf8(dir) / "climate.db");
  co.logger = &log;
  // A log that cannot be kept has said why; the program runs without it.
  if (auto cl = climate::Log::Open(std::move(co)))
    a->climate_ = std::make_unique<climate::Recorder>(std::move(*cl));

  App* self = a.get();
  hostinfo::Settings hs;
  hs.Version = kVersion;
  hs.DataDir = dir;
  hs.Port = port;
  hs.HubHost = [self] { return self->hub_->Host(); };
  hs.LanIPs = [self] { return self->LanAddresses(); };
  a->collector_ = std::make_unique<hostinfo::Collector>(std::move(hs));

  server::Options opt;
  opt.Hub = a->hub_.get();
  opt.History = a->store_.get();
  opt.Climate = a->climate_.get();
  opt.Public = server::PublicFileSet();
  opt.Img = server::ImgFileSet();
  opt.StatusCache = server::Duration(cfg.StatusCacheMs);
  opt.PollInterval = server::Duration(cfg.HistoryPollMs);
  opt.HubInfo = [self] { return self->HubInfo(); };
  opt.Rediscover = [self] { self->Rediscover(); };
  opt.Host = a->collector_->HostFunc();
  opt.Addresses = [self] { return self->LanAddresses(); };
  opt.ListenPort = port;
  opt.Version = kVersion;
  opt.MachineName = platform::HostName();
  opt.AllowedHosts = cfg.AllowedHosts;
  if (!cfg.MdnsName.empty()) opt.AllowedHosts.push_back(cfg.MdnsName);
  opt.Logger = &log;
  opt.HistoryHeartbeat = server::Duration(cfg.HistoryHeartbeatMs);
  a->srv_ = server::Server::New(std::move(opt));

  a->http_ = std::make_unique<server::HttpServer>(*a->srv_, &log);
  std::string address = ListenAddress(cfg.ListenHost, port);
  auto bound = a->http_->Listen(cfg.ListenHost, port);
  if (!bound) {
    // The objects made so far stay as they are: the process ends next.
    a->stopped_ = true;
    a.release();
    return Fail(bound.error().Wrap("cannot listen on " + address));
  }
  log.Print("dashboard on http://localhost:" + std::to_string(port));

  for (int64_t extra : cfg.ExtraPorts.value_or(std::vector<int64_t>{})) {
    if (extra == port) continue;
    auto ok = a->http_->Listen(cfg.ListenHost, int(extra));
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
  a->adv_->Start(cfg.MdnsName, port);
  return a;
}

void App::Start() {
  if (started_) return;
  started_ = true;
  ctx_ = discover::Context::WithCancel(discover::Context::Background());
  searchLoop_ = std::thread([this, c = ctx_] { search_->DiscoveryLoop(c); });
  run_ = std::thread([this] { srv_->Run(); });
}

void App::Shutdown() {
  if (stopped_) return;
  stopped_ = true;
  if (ctx_) ctx_->Cancel();
  srv_->Stop();
  http_->Shutdown(2s);
  log_.Print("stopped");
  // A poll still talking to the hub may outlast the grace; the process is
  // about to end, so it is left to finish on its own.
  if (run_.joinable()) run_.detach();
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
  tray_ = std::make_unique<TrayMenu>(tray, std::move(act));
  tray_->SetUp();
  // Ends with the quit click, after which the tray loop returns and the
  // process ends; nothing waits for it.
  std::thread([this] { RunTrayEvents(*tray_, trayEvents_, 2s); }).detach();
}

server::HubInfo App::HubInfo() {
  HubState st = search_->HubInfo();
  server::HubInfo info;
  info.host = st.host;
  info.port = st.port;
  info.firmware = st.firmware;
  info.searching = st.searching;
  info.lastError = st.lastError;
  info.lastFound = st.lastFound;
  return info;
}

std::vector<std::string> App::LanAddresses() { return app::LanAddresses(hub_->Host()); }

}  // namespace emberly::app
