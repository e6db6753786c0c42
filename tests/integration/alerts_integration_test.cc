#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "hook_receiver.h"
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

// Every kind of alert against the simulated hub: its faults start each one,
// clearing them ends it; each shows at /api/alerts, in the log and at the
// webhook, and the list outlives a restart. The hub runs half an hour of
// its time per second, so rooms cool and warm within the test.
class AlertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::IsolateNetwork()) GTEST_SKIP() << "needs a private network namespace (root)";
    auto sim = testing::StartSimHub({"-speed", "1800"});
    ASSERT_TRUE(sim.process) << "the simulated hub did not start";
    hubPort_ = sim.hubPort;
    controlPort_ = sim.controlPort;
    sim_ = std::move(sim.process);
    port_ = FreePort();
    hook_ = std::make_unique<testing::HookReceiver>();
    data_.Write("config.json",
                "{\"hubHost\":\"127.0.0.1\",\"hubPort\":" + std::to_string(hubPort_) +
                    ",\"historyPollMs\":200,\"hubTimeoutMs\":500,\"alerts\":{\"coldBelow\":12,"
                    "\"hubMinutes\":0.03,\"offlineMinutes\":0.02,\"coldMinutes\":0.02,"
                    "\"notWarmingMinutes\":0.05,\"webhook\":\"http://hook:s3cret@127.0.0.1:" +
                    std::to_string(hook_->port()) + "/emberly\"}}");
  }

  void StartApp() {
    app_ = std::make_unique<Process>(
        std::vector<std::string>{Built("emberly"), "-console", "-port", std::to_string(port_)},
        std::map<std::string, std::string>{{"NEOHUB_DATA", data_.path()},
                                           {"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(testing::WaitForPort(port_, 10s));
  }

  void Fault(const std::string& body) {
    ASSERT_EQ(Http(controlPort_, "POST", "/faults", body).status, 200) << body;
  }

  json::Value Alerts() {
    auto v = json::Parse(Http(port_, "GET", "/api/alerts").body);
    return v ? *v : json::Value();
  }

  // The kinds in a list of /api/alerts.
  static std::set<std::string> Kinds(const json::Value& list) {
    std::set<std::string> out;
    if (list.is_array())
      for (const auto& a : list) out.insert(a["kind"].get<std::string>());
    return out;
  }

  // Waits until the named list holds every kind wanted.
  bool WaitForKinds(const char* list, const std::set<std::string>& want) {
    for (int i = 0; i < 300; ++i) {
      std::set<std::string> have = Kinds(Alerts()[list]);
      if (std::includes(have.begin(), have.end(), want.begin(), want.end())) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  TempDir data_;
  std::unique_ptr<testing::HookReceiver> hook_;
  std::unique_ptr<Process> sim_, app_;
  int hubPort_ = 0, controlPort_ = 0, port_ = 0;
};

TEST_F(AlertsTest, EachKindStartsAndEndsEverywhere) {
  StartApp();
  const std::set<std::string> zoneKinds = {"offline", "battery", "cold", "not-warming", "clock"};
  Fault(R"({"offline":["Hall"],"lowBattery":["Study"],"clockSkew":420,)"
        R"("boilerFailed":true,"outdoor":-20})");
  ASSERT_TRUE(WaitForKinds("active", zoneKinds)) << json::Dump(Alerts());
  json::Value active = Alerts()["active"];
  std::map<std::string, std::string> texts;
  for (const auto& a : active) texts[a["kind"].get<std::string>()] = a["text"].get<std::string>();
  EXPECT_TRUE(texts["offline"].starts_with("Hall thermostat offline since ")) << texts["offline"];
  EXPECT_EQ(texts["battery"], "Study thermostat battery low");
  EXPECT_EQ(texts["clock"], "Hub clock 7 min fast");
  EXPECT_NE(texts["not-warming"].find("without warming \u2014 check the boiler"), std::string::npos)
      << texts["not-warming"];
  EXPECT_EQ(active[0]["kind"], "not-warming") << "the most serious first";
  const std::string metrics = Http(port_, "GET", "/metrics").body;
  EXPECT_NE(metrics.find("emberly_alerts_active{kind=\"battery\"} 1\n"), std::string::npos);
  EXPECT_NE(metrics.find("emberly_alerts_active{kind=\"hub\"} 0\n"), std::string::npos);

  Fault(R"({"offline":null,"lowBattery":null,"clockSkew":null,"boilerFailed":false,"outdoor":null})");
  ASSERT_TRUE(WaitForKinds("recent", zoneKinds)) << json::Dump(Alerts());
  for (int i = 0; i < 100 && !Alerts()["active"].empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(Alerts()["active"].empty()) << json::Dump(Alerts());

  Fault(R"({"down":true})");
  ASSERT_TRUE(WaitForKinds("active", {"hub"})) << json::Dump(Alerts());
  EXPECT_TRUE(Alerts()["active"][0]["text"].get<std::string>().starts_with(
      "Hub not answering since "));
  Fault(R"({"down":false})");
  ASSERT_TRUE(WaitForKinds("recent", {"hub"})) << json::Dump(Alerts());

  // The webhook saw each start and end; the log has a line for each. Zones
  // raise several alerts of a kind, so the posts are counted by kind, and
  // waited for until the hub alert's end (the last) has come too.
  std::set<std::string> all = zoneKinds;
  all.insert("hub");
  std::set<std::string> started, ended;
  for (int i = 0; i < 200; ++i) {
    started.clear();
    ended.clear();
    for (const auto& r : hook_->Requests()) {
      EXPECT_TRUE(r.head.starts_with("POST /emberly HTTP/1.1")) << r.head;
      EXPECT_NE(r.head.find("Authorization: Basic aG9vazpzM2NyZXQ="), std::string::npos);
      auto body = json::Parse(r.body);
      ASSERT_TRUE(body) << r.body;
      EXPECT_TRUE((*body)["dashboard"].get<std::string>().starts_with("http://")) << r.body;
      ((*body)["ended"].is_null() ? started : ended).insert((*body)["kind"].get<std::string>());
    }
    if (started == all && ended == all) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(started, all);
  EXPECT_EQ(ended, all);
  const std::string log = data_.Read("neohub.log");
  for (const auto& kind : all) {
    EXPECT_NE(log.find("alert: "), std::string::npos);
    EXPECT_NE(log.find("(" + kind + ")\n"), std::string::npos) << kind;
    EXPECT_NE(log.find(" alert ended: "), std::string::npos);
  }
  EXPECT_EQ(log.find("s3cret"), std::string::npos);

  // Kept in the climate database: still listed after a restart.
  const size_t recent = Alerts()["recent"].size();
  app_->Stop();
  ASSERT_EQ(app_->Wait(10s), 0);
  StartApp();
  EXPECT_EQ(Alerts()["recent"].size(), recent);
}

}  // namespace
}  // namespace emberly
