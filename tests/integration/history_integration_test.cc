#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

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

// The history poller end to end: the simulated hub changes state through its
// control API and the samples appear at GET /api/history.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::IsolateNetwork()) GTEST_SKIP() << "needs a private network namespace (root)";
    auto sim = testing::StartSimHub();
    ASSERT_TRUE(sim.process) << "the simulated hub did not start";
    hubPort_ = sim.hubPort;
    controlPort_ = sim.controlPort;
    sim_ = std::move(sim.process);
    port_ = FreePort();
  }

  void StartApp(bool withHub) {
    std::string host = withHub ? "127.0.0.1" : "";
    data_.Write("config.json", "{\"hubHost\":\"" + host + "\",\"hubPort\":" +
                                   std::to_string(hubPort_) +
                                   ",\"historyPollMs\":200,\"hubTimeoutMs\":1000}");
    app_ = std::make_unique<Process>(
        std::vector<std::string>{Built("emberly"), "-console", "-port", std::to_string(port_)},
        std::map<std::string, std::string>{{"NEOHUB_DATA", data_.path()},
                                           {"PATH", "/usr/bin:/bin"}});
    ASSERT_TRUE(testing::WaitForPort(port_, 10s));
  }

  void Fault(const std::string& body) {
    ASSERT_EQ(Http(controlPort_, "POST", "/faults", body).status, 200) << body;
  }

  json::Value History() {
    auto r = Http(port_, "GET", "/api/history?since=0");
    auto v = json::Parse(r.body);
    return v ? *v : json::Value();
  }

  // Waits for a sample that satisfies pred; returns it (null on timeout).
  template <typename Pred>
  json::Value WaitForSample(Pred pred) {
    for (int i = 0; i < 150; ++i) {
      json::Value h = History();
      if (h.contains("snapshots"))
        for (const auto& s : h["snapshots"])
          if (pred(s)) return s;
      std::this_thread::sleep_for(50ms);
    }
    return json::Value();
  }

  TempDir data_;
  std::unique_ptr<Process> sim_, app_;
  int hubPort_ = 0, controlPort_ = 0, port_ = 0;
};

TEST_F(HistoryTest, PollsRecordOfflineZonesOutagesAndDrift) {
  StartApp(true);
  json::Value h = History();
  EXPECT_EQ(h["pollMs"], 200);
  EXPECT_EQ(h["heartbeatMs"], 600000);
  json::Value first = WaitForSample([](const json::Value& s) { return s["hub"] == true; });
  ASSERT_FALSE(first.is_null()) << json::Dump(History());
  EXPECT_EQ(first["zones"].size(), 7u);  // six thermostats and the time clock
  EXPECT_FALSE(first.contains("off"));

  Fault(R"({"offline":["Kitchen"],"lowBattery":["Study","Hall"]})");
  json::Value off = WaitForSample([](const json::Value& s) { return s.contains("off"); });
  ASSERT_FALSE(off.is_null());
  EXPECT_EQ(json::Dump(off["off"]), R"(["Kitchen"])");
  EXPECT_EQ(json::Dump(off["low"]), R"(["Hall","Study"])");
  EXPECT_EQ(off["zones"], first["zones"]) << "an offline zone is still a zone";

  Fault(R"({"down":true})");
  json::Value down = WaitForSample([](const json::Value& s) { return s["hub"] == false; });
  ASSERT_FALSE(down.is_null());
  EXPECT_EQ(down["zones"], first["zones"]) << "the last known zones are kept";
  EXPECT_NE(down.value("err", "").find("connection refused"), std::string::npos) << json::Dump(down);
  EXPECT_LE(down.value("err", "").size(), 120u);

  Fault(R"({"down":false,"offline":null,"lowBattery":null,"clockSkew":90.7})");
  json::Value ahead = WaitForSample([](const json::Value& s) {
    return s["hub"] == true && s.value("drift", 0) > 0;
  });
  ASSERT_FALSE(ahead.is_null());
  // Real hubs give UTC in whole seconds: the drift can be a second off.
  EXPECT_NEAR(ahead["drift"].get<double>(), 90, 1);
  Fault(R"({"clockSkew":-90.7,"ntpStopped":true})");
  json::Value behind = WaitForSample([](const json::Value& s) { return s.value("drift", 0) < 0; });
  ASSERT_FALSE(behind.is_null());
  EXPECT_NEAR(behind["drift"].get<double>(), -90, 1);

  app_->Stop();
  EXPECT_EQ(app_->Wait(10s), 0);
  std::string file = data_.Read("history.jsonl");
  EXPECT_TRUE(file.starts_with("{\"t\":")) << file.substr(0, 200);
  EXPECT_NE(file.find("\"hub\":null,\"zones\":[],\"note\":\"dashboard started\"}\n"),
            std::string::npos);
  EXPECT_NE(file.find("\"note\":\"dashboard stopped\"}\n"), std::string::npos);
  EXPECT_TRUE(file.ends_with("\"note\":\"dashboard stopped\"}\n"));
}

TEST_F(HistoryTest, StopDuringTheFirstWaitWritesNoPollSample) {
  StartApp(false);  // no hub host: the poller waits up to 30 s for one
  std::this_thread::sleep_for(500ms);
  app_->Stop();
  EXPECT_EQ(app_->Wait(10s), 0);
  std::string file = data_.Read("history.jsonl");
  EXPECT_NE(file.find("dashboard started"), std::string::npos);
  EXPECT_NE(file.find("dashboard stopped"), std::string::npos);
  EXPECT_EQ(file.find("\"hub\":true"), std::string::npos) << file;
  EXPECT_EQ(file.find("\"hub\":false"), std::string::npos) << file;
}

}  // namespace
}  // namespace emberly
