// Entry point: flags, configuration, log, the application object, then
// either the tray or (console mode, and where there is no tray) a wait for
// an interrupt or terminate signal.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/flags.h"
#include "app/logfile.h"
#include "config/config.h"
#include "platform/platform.h"
#include "platform/tray.h"
#include "server/http.h"

namespace {

using namespace emberly;

// Well above what the connection cap can use; higher limits buy nothing.
constexpr long kFileLimitCeiling = 65536;

void LogFileLimit(Logger& log, const platform::FileLimit& files) {
  std::string cap = std::to_string(server::DefaultMaxConnections(files.now));
  if (files.now == 0) {
    log.Print("open files: no limit; dashboard connections at most " + cap);
  } else if (files.now > files.before) {
    log.Print("open files: limit raised from " + std::to_string(files.before) + " to " +
              std::to_string(files.now) + "; dashboard connections at most " + cap);
  } else {
    log.Print("open files: limit " + std::to_string(files.now) +
              "; dashboard connections at most " + cap);
  }
}

int Run(int argc, char** argv) {
  std::vector<std::string> args = platform::Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  auto parsed = app::ParseFlags(args, "emberly");
  if (parsed.exitCode >= 0) {
    std::fputs(parsed.output.c_str(), stderr);
    return parsed.exitCode;
  }
  const app::Flags& flags = parsed.flags;

  bool tray = !flags.console && platform::TrayAvailable();
  if (flags.console) platform::UseParentConsole();

  std::string dir = config::Dir();
  std::error_code ec;
  bool firstRun = !std::filesystem::exists(platform::PathFromUtf8(dir) / "config.json", ec) || ec;
  // Declared before the application, which uses both: they go after it.
  auto cfg = std::make_unique<config::Config>(config::Load());
  int port = flags.port != 0 ? flags.port : int(cfg->listenPort);

  std::unique_ptr<Logger> log = app::OpenLog(dir, flags.console);
  log->Print(std::string("Emberly ") + app::kVersion + " starting; data in " + dir);
  app::ReportReadOnlyFolder(dir, *log);
  for (const auto& note : cfg->notes) log->Print(note);
  cfg->log = [l = log.get()](const std::string& line) { l->Print(line); };

  // Raised before the HTTP server sizes its connection cap from it.
  platform::FileLimit files = platform::RaiseOpenFileLimit(kFileLimitCeiling);
  if (!tray) platform::CatchStopRequests();
  auto made = app::App::Listen(*cfg, port, *log);
  if (!made) {
    log->Print(made.error().message + "; opening the existing dashboard");
    platform::OpenBrowser("http://localhost:" + std::to_string(port) + "/");
    return 0;
  }
  LogFileLimit(*log, files);
  std::unique_ptr<app::App> a = std::move(*made);
  a->Start();
  // The dashboard port is open: a service manager waiting on us may go on.
  platform::NotifyServiceManager("READY=1");
  if (flags.open || firstRun) a->OpenBrowserWhenReady(std::chrono::seconds(5));
  if (tray) {
    platform::TrayHooks hooks;
    hooks.ready = [&a](platform::Tray& t) { a->OnTrayReady(t); };
    hooks.click = [&a](platform::TrayItem item) { a->TrayClick(item); };
    // The quit click has shut the program down before the loop ends.
    auto ran = platform::RunTray(hooks);
    if (ran) return 0;
    log->Print(ran.error().message + "; running without a tray icon");
  }
  platform::WaitForStopRequest();
  platform::NotifyServiceManager("STOPPING=1");
  a->Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  emberly::platform::TuneMemory();
  // Every task has been joined by the time Run returns.
  return Run(argc, argv);
}
