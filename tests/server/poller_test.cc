// The history poller: samples from status fetches, and the schedule of Run.
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "fake_client.h"
#include "history/history.h"
#include "server/history_poller.h"
#include "server/status_cache.h"

namespace emberly::server {
namespace {

using emberly::testing::FakeClient;
using namespace std::chrono_literals;

using Names = std::vector<std::string>;

Names ListOf(const history::Names& n) { return history::List(n); }

StatusPtr Status(std::vector<LiveDevice> devices, std::string ntp,
                 std::optional<double> utc) {
  auto s = std::make_shared<StatusSnapshot>();
  s->live.devices = std::move(devices);
  s->system.ntpOn = std::move(ntp);
  s->system.utc = utc;
  return s;
}

TEST(PollSampleTest, FromAFetchedStatus) {
  const int64_t t = 1714557600000;
  auto status = Status({{"Kitchen", 3, true, false},
                        {"Hall", 1, false, true},
                        {"Attic", 2, true, true},
                        {"", 5, false, false},
                        {"Hall", 4, false, false}},
                       "Running", 1714557600 + 90.7);
  history::Snapshot s = PollSample(t, status, history::MakeNames({"old"}));
  EXPECT_EQ(s.T, t);
  ASSERT_TRUE(s.Hub.has_value());
  EXPECT_TRUE(*s.Hub);
  EXPECT_EQ(s.Ntp, "Running");
  EXPECT_EQ(s.Drift, 90);
  EXPECT_EQ(ListOf(s.Zones), (Names{"Hall", "Attic", "Kitchen", "Hall", ""}));
  EXPECT_EQ(ListOf(s.Off), (Names{"Attic", "Kitchen"}));
  EXPECT_EQ(ListOf(s.Low), (Names{"Attic", "Hall"}));
  EXPECT_EQ(s.Err, "");
  EXPECT_EQ(s.Note, "");

  EXPECT_EQ(PollSample(t, Status({}, "", 1714557600 - 90.7), nullptr).Drift, -90);
  EXPECT_EQ(PollSample(t + 999, Status({}, "", 1714557600), nullptr).Drift, 0);
  EXPECT_TRUE(ListOf(PollSample(t, Status({}, "", 0), nullptr).Zones).empty());
}

TEST(PollSampleTest, FromAFailedFetch) {
  auto zones = history::MakeNames({"Kitchen", "Hall"});
  history::Snapshot s = PollSample(42, Fail("  no hub found yet \n"), zones);
  EXPECT_EQ(s.T, 42);
  ASSERT_TRUE(s.Hub.has_value());
  EXPECT_FALSE(*s.Hub);
  EXPECT_EQ(s.Err, "no hub found yet");
  EXPECT_EQ(ListOf(s.Zones), (Names{"Kitchen", "Hall"}));
  EXPECT_EQ(s.Ntp, "");
  EXPECT_EQ(s.Drift, 0);
  EXPECT_TRUE(ListOf(s.Off).empty());

  // Up to 120 bytes the text is trimmed; beyond, its first 120 bytes stay
  // exactly as they are.
  std::string exact = std::string(119, 'x') + " ";
  EXPECT_EQ(PollSample(0, Fail(exact), nullptr).Err, std::string(119, 'x'));
  std::string longer = " " + std::string(118, 'y') + "\n z";
  EXPECT_EQ(PollSample(0, Fail(longer), nullptr).Err, longer.substr(0, 120));
  EXPECT_EQ(PollSample(0, Fail(longer), nullptr).Err.size(), 120u);
}

// The drift needs the hub's clock: GET_SYSTEM's UTC as a positive number.
TEST(PollSampleTest, DriftOnlyFromAHubClock) {
  const int64_t t = 1714557600000;
  struct Case {
    const char* system;  // the hub's reply to GET_SYSTEM
    bool hasClock;
    int64_t drift;
  };
  const Case cases[] = {
      {R"({"NTP_ON":"Running","UTC":1714557690.7})", true, 90},
      {R"({"UTC":1714557509.3})", true, -90},
      {R"({"UTC":1714557600})", true, 0},
      {R"({"error":"Busy"})", false, 0},  // missing
      {R"({"UTC":"1714557690"})", false, 0},  // not a number
      {R"({"UTC":null})", false, 0},
      {R"({"UTC":0})", false, 0},  // a clock never set
      {R"({"UTC":-5})", false, 0},
      {"[1,2]", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    auto status = std::make_shared<StatusSnapshot>();
    status->system = DecodeSystem(c.system);
    EXPECT_EQ(status->system.utc.has_value(), c.hasClock);
    history::Snapshot s = PollSample(t, StatusPtr(status), nullptr);
    EXPECT_EQ(s.Hub, std::optional<bool>(true));
    EXPECT_EQ(s.Drift, c.drift);
  }
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = ::testing::TempDir() + "/server_poller_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl";
    std::remove(path.c_str());
    store = history::Store::Open(path, 10min);
    fake.SetReply("GET_LIVE_DATA",
                  "{\"devices\":[{\"ZONE_NAME\":\"Kitchen\",\"DEVICE_ID\":2},"
                  "{\"ZONE_NAME\":\"Hall\",\"DEVICE_ID\":1}]}");
    fake.SetReply("GET_SYSTEM", "{\"NTP_ON\":\"Running\",\"UTC\":0}");
  }
  void TearDown() override {
    if (run.joinable()) {
      poller->Stop();
      run.join();
    }
    std::remove(path.c_str());
  }

  void Start(PollerOptions o) {
    o.History = store.get();
    status = std::make_unique<StatusCache>(o.Hub, 4s);
    poller = std::make_unique<HistoryPoller>(*status, std::move(o));
    started = std::chrono::steady_clock::now();
    run = std::thread([this] { poller->Run(); });
  }
  void StopRun() {
    poller->Stop();
    run.join();
  }
  bool WaitSize(size_t n) {
    for (int i = 0; i < 2000; ++i) {
      if (store->Size() >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  FakeClient fake;
  std::string path;
  std::unique_ptr<history::Store> store;
  std::unique_ptr<StatusCache> status;
  std::unique_ptr<HistoryPoller> poller;
  std::thread run;
  std::chrono::steady_clock::time_point started;
};

TEST_F(RunTest, StartPollThenOnlyChanges) {
  Start(PollerOptions{.Hub = &fake, .Interval = 10ms});
  ASSERT_TRUE(WaitSize(2));
  // Several ticks with nothing changed write nothing.
  ASSERT_TRUE(fake.WaitCommands(8 * 5));
  EXPECT_EQ(store->Size(), 2u);

  // A zone going offline is written at the next tick.
  fake.SetReply("GET_LIVE_DATA",
                "{\"devices\":[{\"ZONE_NAME\":\"Kitchen\",\"DEVICE_ID\":2,\"OFFLINE\":true},"
                "{\"ZONE_NAME\":\"Hall\",\"DEVICE_ID\":1}]}");
  ASSERT_TRUE(WaitSize(3));
  StopRun();

  auto all = store->Since(0);
  // A poll running when Stop comes still records its sample, after the note.
  ASSERT_GE(all.size(), 4u);
  ASSERT_LE(all.size(), 5u);
  if (all.size() == 5) {
    EXPECT_EQ(all[4].Hub, std::optional<bool>(true));
  }
  EXPECT_EQ(all[0].Note, "dashboard started");
  EXPECT_EQ(all[1].Hub, std::optional<bool>(true));
  EXPECT_EQ(all[1].Ntp, "Running");
  EXPECT_EQ(ListOf(all[1].Zones), (Names{"Hall", "Kitchen"}));
  EXPECT_TRUE(ListOf(all[1].Off).empty());
  EXPECT_EQ(ListOf(all[2].Zones), (Names{"Hall", "Kitchen"}));
  EXPECT_EQ(ListOf(all[2].Off), (Names{"Kitchen"}));
  EXPECT_EQ(all[3].Note, "dashboard stopped");
}

TEST_F(RunTest, AHubAnsweringOnlyErrorsGivesNoDrift) {
  for (const auto& [key, command] : kStatusCommands)
    fake.SetReply(command, R"({"error":"Busy"})");
  Start(PollerOptions{.Hub = &fake, .Interval = std::chrono::hours(1)});
  ASSERT_TRUE(WaitSize(2));
  StopRun();
  auto all = store->Since(0);
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[1].Hub, std::optional<bool>(true));
  EXPECT_EQ(history::Encode(all[1]).find("drift"), std::string::npos);
}

TEST_F(RunTest, WithoutAHubTheFirstPollWaitsItsTurnAndFails) {
  FakeClient none("");
  Start(PollerOptions{.Hub = &none, .Interval = std::chrono::hours(1),
                      .HostWaitStep = 5ms, .HostWaitRounds = 6});
  ASSERT_TRUE(WaitSize(2));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
  StopRun();
  auto all = store->Since(0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].Hub, std::optional<bool>(false));
  EXPECT_EQ(all[1].Err, "no hub found yet");
  EXPECT_EQ(all[2].Note, "dashboard stopped");
}

TEST_F(RunTest, AHubFoundDuringTheWaitIsPolledAtOnce) {
  FakeClient later("");
  Start(PollerOptions{.Hub = &later, .Interval = std::chrono::hours(1),
                      .HostWaitStep = 5ms, .HostWaitRounds = 100000});
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(store->Size(), 1u);  // only the start note
  later.SetHost("127.0.0.1");
  ASSERT_TRUE(WaitSize(2));
  EXPECT_EQ(store->Since(0)[1].Hub, std::optional<bool>(true));
}

TEST_F(RunTest, StopDuringTheWaitForAHubEndsRun) {
  // No hub known: Run keeps waiting until the stop signal.
  Start(PollerOptions{.Interval = std::chrono::hours(1), .HostWaitStep = 5ms,
                      .HostWaitRounds = 1000000});
  std::this_thread::sleep_for(30ms);
  auto stopped = std::chrono::steady_clock::now();
  StopRun();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
}

TEST_F(RunTest, StopWakesTheTicker) {
  // The first poll is made at once; the next is an hour away, so only the
  // stop can end the wait for it.
  Start(PollerOptions{.Hub = &fake, .Interval = std::chrono::hours(1), .HostWaitStep = 1ms,
                      .HostWaitRounds = 2});
  ASSERT_TRUE(WaitSize(2));  // "dashboard started" and the first sample
  auto stopped = std::chrono::steady_clock::now();
  StopRun();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  poller->Stop();  // a second Stop is harmless: one note of it
  EXPECT_EQ(store->Size(), 3u);
  EXPECT_EQ(fake.Keys().front(), "GET_LIVE_DATA");
}

}  // namespace
}  // namespace emberly::server
