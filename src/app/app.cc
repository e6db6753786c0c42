#include "app/app.h"

#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "base/strings.h"

namespace emberly::app {

using namespace std::chrono_literals;

void Kick::Send() {
  std::lock_guard lock(mu_);
  pending_ = true;
  cv_.notify_one();
}

bool Kick::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_until(lock, deadline, [this] { return pending_; })) return false;
  pending_ = false;
  return true;
}

std::string ListenAddress(const std::string& host, int port) {
  std::string h = str::Contains(host, ":") ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

App::App(config::Config& cfg, int port, Logger& log)
    : cfg_(cfg), log_(log), port_(port) {}

App::~App() { Shutdown(); }

Result<std::unique_ptr<App>> App::New(config::Config& cfg, int port, Logger& log) {
  std::unique_ptr<App> a(new App(cfg, port, log));
  a->hub_ = std::make_unique<hub::Hub>(
      cfg.HubHost, int(cfg.HubPort),
      cfg.HubTimeoutMs == 0 ? hub::kDefaultTimeout : hub::Duration(cfg.HubTimeoutMs));
  std::string dir = config::Dir();
  a->store_ = history::Store::Open(
      (std::filesystem::path(dir) / "history.jsonl").string(),
      std::chrono::milliseconds(cfg.HistoryHeartbeatMs));

  server::Options opt;
  opt.Hub = a->hub_.get();
  opt.History = a->store_.get();
  opt.Public = server::PublicFileSet();
  opt.Img = server::ImgFileSet();
  opt.StatusCache = server::Duration(cfg.StatusCacheMs);
  opt.PollInterval = server::Duration(cfg.HistoryPollMs);
  App* self = a.get();
  opt.HubInfo = [self] { return self->HubInfo(); };
  opt.Rediscover = [self] { self->Rediscover(); };
  opt.ListenPort = port;
  opt.Version = kVersion;
  opt.Logger = &log;
  opt.HistoryHeartbeat = server::Duration(cfg.HistoryHeartbeatMs);
  a->srv_ = server::Server::New(std::move(opt));

  a->http_ = std::make_unique<server::HttpServer>(*a->srv_, &log, 10s);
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
  return a;
}

void App::Start() {
  if (started_) return;
  started_ = true;
  run_ = std::thread([this] { srv_->Run(); });
}

void App::Shutdown() {
  if (stopped_) return;
  stopped_ = true;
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

void App::WaitForHub(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (hub_->Host().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(250ms);
}

void App::Rediscover() { kick_.Send(); }

server::HubInfo App::HubInfo() {
  std::lock_guard lock(mu_);
  server::HubInfo info;
  info.host = hub_->Host();
  info.port = int(cfg_.HubPort);
  info.firmware = firmware_;
  info.searching = searching_;
  info.lastError = lastErr_;
  if (lastFound_ != std::chrono::system_clock::time_point{})
    info.lastFound = clock::Rfc3339Local(lastFound_);
  return info;
}

}  // namespace emberly::app
