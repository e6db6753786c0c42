#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "base/version.h"
#include "json/json.h"
#include "support.h"

namespace emberly {
namespace {

using namespace std::chrono_literals;
using testing::Built;
using testing::FreePort;
using testing::Http;
using testing::Process;
using testing::TempDir;

// Runs emberly against the simulated hub with its own data folder and a
// stand-in for xdg-open that records which addresses were opened.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::IsolateNetwork()) GTEST_SKIP() << "needs a private network namespace (root)";
    auto sim = testing::StartSimHub();
    ASSERT_TRUE(sim.process) << "the simulated hub did not start";
    hubPort_ = sim.hubPort;
    controlPort_ = sim.controlPort;
    sim_ = std::move(sim.process);
    port_ = FreePort();
    // Also notes how many sockets it was handed: the browser it starts
    // would keep them open. A descriptor that closes while ls reads the
    // list is no socket, and no error of the program's.
    bin_.Write("xdg-open", "#!/bin/sh\necho \"$@\" >> " + bin_.File("opened") +
                               "\nls -l /proc/$$/fd 2>/dev/null | grep -c socket: >> " +
                               bin_.File("sockets") + "\n");
    chmod(bin_.File("xdg-open").c_str(), 0755);
  }

  void WriteConfig(const std::string& extra = "") {
    data_.Write("config.json", "{\"hubHost\":\"127.0.0.1\",\"hubPort\":" +
                                   std::to_string(hubPort_) + extra + "}");
  }

  std::unique_ptr<Process> Start(std::vector<std::string> flags) {
    flags.insert(flags.begin(), Built("emberly"));
    return std::make_unique<Process>(
        flags, std::map<std::string, std::string>{
                   {"NEOHUB_DATA", data_.path()},
                   {"PATH", bin_.path() + ":/usr/bin:/bin"}});
  }

  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::istringstream in(data_.Read("neohub.log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (data_.Read("neohub.log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string Opened() { return bin_.Read("opened"); }

  std::string HubCommands() {
    auto r = Http(controlPort_, "GET", "/commands");
    auto list = json::Parse(r.body);
    std::string texts;
    if (list && list->is_array())
      for (const auto& c : *list) texts += c.value("text", "") + "\n";
    return texts;
  }

  TempDir data_, bin_;
  std::unique_ptr<Process> sim_;
  int hubPort_ = 0, controlPort_ = 0, port_ = 0;
};

TEST_F(AppTest, ServesRelaysToTheHubAndStopsOnSigterm) {
  WriteConfig();
  auto app = Start({"-console", "-port", std::to_string(port_)});
  ASSERT_TRUE(testing::WaitForPort(port_, 10s)) << app->Stderr();

  auto page = Http(port_, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["cache-control"], "no-cache");

  auto act = Http(port_, "POST", "/api/action",
                  R"({"action":"setTemp","zones":["Kitchen"],"temp":21.5})");
  EXPECT_EQ(act.status, 200) << act.body;
  EXPECT_TRUE(act.body.starts_with(R"({"ok":true,"result":)")) << act.body;
  EXPECT_NE(HubCommands().find("{\"SET_TEMP\":[21.5,[\"Kitchen\"]]}\n"), std::string::npos);

  auto status = Http(port_, "GET", "/api/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_NE(status.body.find("\"serverTime\":"), std::string::npos);

  auto host = Http(port_, "GET", "/api/host");
  EXPECT_EQ(host.status, 200);
  EXPECT_NE(host.body.find("\"goroutines\":"), std::string::npos) << host.body;
  auto hubInfo = Http(port_, "GET", "/api/hub");
  EXPECT_TRUE(hubInfo.body.starts_with("{\"host\":\"127.0.0.1\",\"port\":" +
                                       std::to_string(hubPort_) + ",\"firmware\":"))
      << hubInfo.body;
  EXPECT_EQ(Http(port_, "GET", "/qr.png?text=hello").headers["content-type"], "image/png");

  app->Stop();
  EXPECT_EQ(app->Wait(10s), 0);
  auto lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, stamp)) << l;
  EXPECT_TRUE(lines[0].ends_with(std::string(" Emberly ") + kProductVersion + " starting; data in " + data_.path()));
  EXPECT_TRUE(lines[1].ends_with(" dashboard on http://localhost:" + std::to_string(port_)));
  EXPECT_TRUE(lines.back().ends_with(" stopped"));
  EXPECT_NE(app->Stderr().find("stopped"), std::string::npos) << "console mode logs to stderr too";
  EXPECT_EQ(Opened(), "") << "not a first run, no -open";
}

// A hub whose local API is off refuses its port: the search says which
// switch turns it on, in /api/hub and once in the log.
TEST_F(AppTest, AHubWithItsLocalApiOffIsNamedWithTheFix) {
  sim_.reset();  // this test's hub has its local API off
  auto sim = testing::StartSimHub({"-legacy-off"});
  ASSERT_TRUE(sim.process) << "the simulated hub did not start";
  hubPort_ = sim.hubPort;
  WriteConfig();
  auto app = Start({"-console", "-port", std::to_string(port_)});
  ASSERT_TRUE(testing::WaitForPort(port_, 10s)) << app->Stderr();
  const std::string text =
      "the hub at 127.0.0.1 has its local API turned off: in the hub's phone app, turn on "
      "Settings \u2192 API \u2192 Legacy API";
  ASSERT_TRUE(WaitForLog("discovery: " + text, 60s)) << data_.Read("neohub.log");
  auto hub = json::Parse(Http(port_, "GET", "/api/hub").body);
  ASSERT_TRUE(hub);
  EXPECT_EQ(hub->value("lastError", ""), text);
  app->Stop();
  EXPECT_EQ(app->Wait(10s), 0);
  const std::string log = data_.Read("neohub.log");
  EXPECT_EQ(log.find(text), log.rfind(text)) << "logged once";
}

// A hub that sends half a reply and then nothing would hold a status read
// for its whole minute-long limit: stopping must not wait for it.
TEST_F(AppTest, StopsInTimeWhileTheHubStallsMidReply) {
  WriteConfig(",\"hubTimeoutMs\":60000");
  ASSERT_EQ(Http(controlPort_, "POST", "/faults", R"({"stall":"*"})").status, 200);
  auto app = Start({"-console", "-port", std::to_string(port_)});
  ASSERT_TRUE(testing::WaitForPort(port_, 10s)) << app->Stderr();
  // The first poll's reads are under way and stalled.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (HubCommands().find("GET_LIVE_DATA") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(HubCommands().find("GET_LIVE_DATA"), std::string::npos) << HubCommands();

  auto start = std::chrono::steady_clock::now();
  app->Stop();
  EXPECT_EQ(app->Wait(10s), 0);
  // Two seconds of grace for requests in flight, then everything is cut off.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with(" stopped")) << lines.back();
}

TEST_F(AppTest, SecondInstanceOpensTheExistingDashboard) {
  WriteConfig();
  auto first = Start({"-console", "-port", std::to_string(port_)});
  ASSERT_TRUE(testing::WaitForPort(port_, 10s));
  auto second = Start({"-port=" + std::to_string(port_)});
  EXPECT_EQ(second->Wait(10s), 0);
  std::string p = std::to_string(port_);
  EXPECT_TRUE(WaitForLog("cannot listen on 0.0.0.0:" + p + ": listen tcp 0.0.0.0:" + p +
                             ": bind: address already in use; opening the existing dashboard",
                         2s))
      << data_.Read("neohub.log");
  for (int i = 0; i < 100 && Opened().empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Opened(), "http://localhost:" + p + "/\n");
  EXPECT_EQ(second->Stderr(), "") << "without -console the log goes to the file only";
  first->Interrupt();
  EXPECT_EQ(first->Wait(10s), 0);
}

TEST_F(AppTest, ExtraPortsAndFirstRunBrowser) {
  int extra = FreePort();
  std::string p = std::to_string(port_), e = std::to_string(extra);
  // No config.json: a first run, which opens the browser once the wait for
  // a hub (none is configured) has run out.
  data_.Write("other", "");
  auto app = Start({"-console", "-port", p});
  ASSERT_TRUE(testing::WaitForPort(port_, 10s));
  for (int i = 0; i < 400 && Opened().empty(); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(Opened(), "http://localhost:" + p + "/\n");
  for (int i = 0; i < 100 && bin_.Read("sockets").empty(); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(bin_.Read("sockets"), "0\n") << "the opener inherits no sockets";
  EXPECT_FALSE(std::filesystem::exists(data_.File("config.json"))) << "loading never writes";
  app->Stop();
  ASSERT_EQ(app->Wait(10s), 0);

  WriteConfig(",\"extraPorts\":[" + p + "," + e + "," + e + "]");
  app = Start({"-console", "-port", p});
  ASSERT_TRUE(WaitForLog("also on port " + e, 10s));
  EXPECT_TRUE(WaitForLog("port " + e + " not available (listen tcp 0.0.0.0:" + e +
                             ": bind: address already in use); skipping",
                         2s));
  EXPECT_EQ(Http(extra, "GET", "/api/config").status, 200);
  app->Stop();
  EXPECT_EQ(app->Wait(10s), 0);
  EXPECT_EQ(data_.Read("neohub.log").find("not available (listen tcp 0.0.0.0:" + p), std::string::npos)
      << "the main port is skipped silently";
}

// A config.json the program cannot use as written: the log says where it
// went wrong, the file is left alone, and absurd numbers do no harm.
TEST_F(AppTest, ConfigProblemsAreLoggedAndHarmless) {
  std::string p = std::to_string(port_);
  const std::string broken = "{\"hubHost\":\"127.0.0.1\",}";
  data_.Write("config.json", broken);
  auto app = Start({"-console", "-port", p});
  ASSERT_TRUE(testing::WaitForPort(port_, 10s)) << app->Stderr();
  EXPECT_TRUE(WaitForLog("config: config.json not read: parse error at line 1, column 24: "
                         "syntax error while parsing object key - unexpected '}'; expected "
                         "string literal; using defaults",
                         2s))
      << data_.Read("neohub.log");
  EXPECT_EQ(Http(port_, "GET", "/api/config").status, 200);
  app->Stop();
  EXPECT_EQ(app->Wait(10s), 0);
  EXPECT_EQ(data_.Read("config.json"), broken);

  // Once overflowed into "every exchange times out at once".
  WriteConfig(",\"hubTimeoutMs\":9e18");
  app = Start({"-console", "-port", p});
  ASSERT_TRUE(testing::WaitForPort(port_, 10s)) << app->Stderr();
  EXPECT_TRUE(WaitForLog("config: hubTimeoutMs 9e+18 out of range (500 to 600000); using 600000", 2s))
      << data_.Read("neohub.log");
  auto act = Http(port_, "POST", "/api/action",
                  R"({"action":"setTemp","zones":["Kitchen"],"temp":21.5})");
  EXPECT_EQ(act.status, 200) << act.body;
  EXPECT_TRUE(act.body.starts_with(R"({"ok":true,"result":)")) << act.body;
  app->Stop();
  EXPECT_EQ(app->Wait(10s), 0);
}

// Said once at start, not once per failed write.
TEST_F(AppTest, ReadOnlyDataFolderIsReportedOnce) {
  WriteConfig(",\"historyPollMs\":1000,\"historyHeartbeatMs\":-1");
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here";
  const char* dir = data_.path().c_str();
  ASSERT_EQ(::mount(dir, dir, nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  auto app = Start({"-port", std::to_string(port_)});
  ASSERT_TRUE(testing::WaitForPort(port_, 10s)) << app->Stderr();
  std::this_thread::sleep_for(3500ms);  // a few polls, each one a sample to write
  app->Stop();
  EXPECT_EQ(app->Wait(10s), 0);
  ::umount2(dir, MNT_DETACH);

  std::string err = app->Stderr();
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("data folder " + data_.path() +
                  " cannot be written (Read-only file system); settings, history and this "
                  "log are not saved this run\n"),
            1u)
      << err;
  EXPECT_EQ(count(" history: cannot write "), 1u) << err;
  EXPECT_EQ(count("history: writing"), 0u) << err;
  EXPECT_NE(err.find(" stopped\n"), std::string::npos) << "without the log file the console gets it all";
}

TEST_F(AppTest, BadFlagEndsWithUsage) {
  auto app = Start({"-port", "eighty"});
  EXPECT_EQ(app->Wait(10s), 2);
  EXPECT_NE(app->Stderr().find("invalid value \"eighty\" for flag -port"), std::string::npos);
  EXPECT_NE(app->Stderr().find("Usage of emberly:"), std::string::npos);
  auto help = Start({"-h"});
  EXPECT_EQ(help->Wait(10s), 0);
}

}  // namespace
}  // namespace emberly
