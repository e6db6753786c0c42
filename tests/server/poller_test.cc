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

// Turns a history name list into a plain vector of strings, so expectations can compare it with
// Names literals.
Names ListOf(const history::Names& n) { return history::List(n); }

// Builds a snapshot holding only what PollSample reads here: the live devices and the system's NTP
// text and UTC seconds. Every other member keeps its default.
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
  // Each device is {zone name, device id, offline, low battery}, as the off and low lists below
  // show. The ids 1 to 5 set the order of the zone list.
  auto status = Status({{"Kitchen", 3, true, false},
                        {"Hall", 1, false, true},
                        {"Attic", 2, true, true},
                        {"", 5, false, false},
                        {"Hall", 4, false, false}},
                       "Running", 1714557600 + 90.7);
  // The previous names {"old"} are dropped, because a fetched status supplies its own zone list.
  history::Snapshot s = PollSample(t, status, history::MakeNames({"old"}));
  EXPECT_EQ(s.t, t);
  ASSERT_TRUE(s.hub.has_value());
  EXPECT_TRUE(*s.hub);
  EXPECT_EQ(s.ntp, "Running");
  // The hub's UTC of 1714557690.7 s against t of 1714557600 s differs by 90.7 s, which is recorded
  // as 90 whole seconds.
  EXPECT_EQ(s.drift, 90);
  // Zones follow device id (Hall 1, Attic 2, Kitchen 3, Hall 4, empty 5) and keep both the
  // duplicate and the empty name. Off and low come in name order.
  EXPECT_EQ(ListOf(s.zones), (Names{"Hall", "Attic", "Kitchen", "Hall", ""}));
  EXPECT_EQ(ListOf(s.off), (Names{"Attic", "Kitchen"}));
  EXPECT_EQ(ListOf(s.low), (Names{"Attic", "Hall"}));
  EXPECT_EQ(s.err, "");
  EXPECT_EQ(s.note, "");

  // A difference of -90.7 s gives -90, so the fraction is cut toward zero rather than rounded down
  // to -91.
  EXPECT_EQ(PollSample(t, Status({}, "", 1714557600 - 90.7), nullptr).drift, -90);
  // t + 999 ms is 1714557600.999 s, so the hub's clock is 0.999 s behind, which truncates to 0.
  EXPECT_EQ(PollSample(t + 999, Status({}, "", 1714557600), nullptr).drift, 0);
  // With no devices the zone list is empty, and a null previous list is accepted.
  EXPECT_TRUE(ListOf(PollSample(t, Status({}, "", 0), nullptr).zones).empty());
}

TEST(PollSampleTest, FromAFailedFetch) {
  auto zones = history::MakeNames({"Kitchen", "Hall"});
  // A failed fetch keeps the zones passed in, marks the hub as down and stores the error with the
  // surrounding spaces and line feed trimmed.
  history::Snapshot s = PollSample(42, Fail("  no hub found yet \n"), zones);
  EXPECT_EQ(s.t, 42);
  ASSERT_TRUE(s.hub.has_value());
  EXPECT_FALSE(*s.hub);
  EXPECT_EQ(s.err, "no hub found yet");
  EXPECT_EQ(ListOf(s.zones), (Names{"Kitchen", "Hall"}));
  EXPECT_EQ(s.ntp, "");
  EXPECT_EQ(s.drift, 0);
  EXPECT_TRUE(ListOf(s.off).empty());

  // Up to 120 bytes the text is trimmed; beyond, its first 120 bytes stay
  // exactly as they are.
  std::string exact = std::string(119, 'x') + " ";
  // 119 'x' plus a space is exactly 120 bytes, so the text is still trimmed to the 119 'x'.
  EXPECT_EQ(PollSample(0, Fail(exact), nullptr).err, std::string(119, 'x'));
  // One space, 118 'y', a line feed, a space and 'z' make 122 bytes. The 120 kept are the leading
  // space, the y's and the line feed, left untrimmed.
  std::string longer = " " + std::string(118, 'y') + "\n z";
  EXPECT_EQ(PollSample(0, Fail(longer), nullptr).err, longer.substr(0, 120));
  EXPECT_EQ(PollSample(0, Fail(longer), nullptr).err.size(), 120u);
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
  // Each reply goes through DecodeSystem. PollSample reports the hub as up in every case, since a
  // reply arrived, and only a hub clock yields a drift.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    auto status = std::make_shared<StatusSnapshot>();
    status->system = DecodeSystem(c.system);
    EXPECT_EQ(status->system.utc.has_value(), c.hasClock);
    history::Snapshot s = PollSample(t, StatusPtr(status), nullptr);
    EXPECT_EQ(s.hub, std::optional<bool>(true));
    EXPECT_EQ(s.drift, c.drift);
  }
}

// Runs HistoryPoller::Run on its own thread against a JSONL history store in the test temp folder,
// with the fake hub giving two devices and a system reply.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file is named after the test so tests never read each other's records, and any leftover
    // file is removed before the store opens.
    path = ::testing::TempDir() + "/server_poller_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl";
    std::remove(path.c_str());
    store = history::Store::Open(path, 10min);
    fake.SetReply("GET_LIVE_DATA",
                  "{\"devices\":[{\"ZONE_NAME\":\"Kitchen\",\"DEVICE_ID\":2},"
                  "{\"ZONE_NAME\":\"Hall\",\"DEVICE_ID\":1}]}");
    // A UTC of 0 counts as no hub clock, so these samples carry no drift.
    fake.SetReply("GET_SYSTEM", "{\"NTP_ON\":\"Running\",\"UTC\":0}");
  }
  // Run is joined here only when a test has not already done so through StopRun. Stop comes first
  // because otherwise Run keeps waiting for its next tick.
  void TearDown() override {
    if (run.joinable()) {
      poller->Stop();
      run.join();
    }
    std::remove(path.c_str());
  }

  // The cache is built from o.hub before o is moved into the poller, which is handed the cache.
  // Because status is declared before poller, the poller is destroyed first. started is taken just
  // before the thread starts, so tests can measure how long Run waited.
  void Start(PollerOptions o) {
    o.history = store.get();
    status = std::make_unique<StatusCache>(o.hub, 4s);
    poller = std::make_unique<HistoryPoller>(*status, std::move(o));
    started = std::chrono::steady_clock::now();
    run = std::thread([this] { poller->Run(); });
  }
  void StopRun() {
    poller->Stop();
    run.join();
  }
  // Checks every 5 ms, for up to 2000 rounds (about 10 s), whether the store holds at least n
  // records.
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
  Start(PollerOptions{.hub = &fake, .interval = 10ms});
  // The two records are the start note and the first sample.
  ASSERT_TRUE(WaitSize(2));
  // Several ticks with nothing changed write nothing.
  ASSERT_TRUE(fake.WaitCommands(8 * 5));
  // The store still holds two records after those ticks.
  EXPECT_EQ(store->Size(), 2u);

  // A zone going offline is written at the next tick.
  fake.SetReply("GET_LIVE_DATA",
                "{\"devices\":[{\"ZONE_NAME\":\"Kitchen\",\"DEVICE_ID\":2,\"OFFLINE\":true},"
                "{\"ZONE_NAME\":\"Hall\",\"DEVICE_ID\":1}]}");
  // The third record is the sample with Kitchen offline.
  ASSERT_TRUE(WaitSize(3));
  StopRun();

  auto all = store->Since(0);
  // A poll running when Stop comes still records its sample, after the note.
  ASSERT_GE(all.size(), 4u);
  ASSERT_LE(all.size(), 5u);
  if (all.size() == 5) {
    EXPECT_EQ(all[4].hub, std::optional<bool>(true));
  }
  EXPECT_EQ(all[0].note, "dashboard started");
  EXPECT_EQ(all[1].hub, std::optional<bool>(true));
  EXPECT_EQ(all[1].ntp, "Running");
  // Hall (id 1) comes before Kitchen (id 2).
  EXPECT_EQ(ListOf(all[1].zones), (Names{"Hall", "Kitchen"}));
  EXPECT_TRUE(ListOf(all[1].off).empty());
  EXPECT_EQ(ListOf(all[2].zones), (Names{"Hall", "Kitchen"}));
  EXPECT_EQ(ListOf(all[2].off), (Names{"Kitchen"}));
  EXPECT_EQ(all[3].note, "dashboard stopped");
}

TEST_F(RunTest, AHubAnsweringOnlyErrorsGivesNoDrift) {
  // Each entry of kStatusCommands names a status command, and every one of them answers with an
  // error object instead of failing.
  for (const auto& [key, command] : kStatusCommands)
    fake.SetReply(command, R"({"error":"Busy"})");
  Start(PollerOptions{.hub = &fake, .interval = std::chrono::hours(1)});
  ASSERT_TRUE(WaitSize(2));
  StopRun();
  auto all = store->Since(0);
  ASSERT_GE(all.size(), 2u);
  // A reply, even an error, counts as the hub being up.
  EXPECT_EQ(all[1].hub, std::optional<bool>(true));
  // Without a hub clock the encoded record leaves the drift field out entirely.
  EXPECT_EQ(history::Encode(all[1]).find("drift"), std::string::npos);
}

TEST_F(RunTest, WithoutAHubTheFirstPollWaitsItsTurnAndFails) {
  // An empty host means the client knows no hub.
  FakeClient none("");
  // Six rounds of 5 ms make a 30 ms wait for a hub before the first poll, which the elapsed-time
  // check below confirms.
  Start(PollerOptions{.hub = &none, .interval = std::chrono::hours(1),
                      .hostWaitStep = 5ms, .hostWaitRounds = 6});
  ASSERT_TRUE(WaitSize(2));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
  StopRun();
  auto all = store->Since(0);
  // The three records are the start note, the failed sample and the stop note.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].hub, std::optional<bool>(false));
  EXPECT_EQ(all[1].err, "no hub found yet");
  EXPECT_EQ(all[2].note, "dashboard stopped");
}

TEST_F(RunTest, AHubFoundDuringTheWaitIsPolledAtOnce) {
  FakeClient later("");
  // 100000 rounds of 5 ms is over eight minutes, so only a host found during the wait can produce
  // the second record in time.
  Start(PollerOptions{.hub = &later, .interval = std::chrono::hours(1),
                      .hostWaitStep = 5ms, .hostWaitRounds = 100000});
  // The start note, however slow the machine, and then no poll while no
  // hub is known.
  ASSERT_TRUE(WaitSize(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(store->Size(), 1u);
  // Once a host is known, the waiting poll runs at once, and its sample records the hub as up.
  later.SetHost("127.0.0.1");
  ASSERT_TRUE(WaitSize(2));
  EXPECT_EQ(store->Since(0)[1].hub, std::optional<bool>(true));
}

TEST_F(RunTest, StopDuringTheWaitForAHubEndsRun) {
  // No hub known: Run keeps waiting until the stop signal.
  Start(PollerOptions{.interval = std::chrono::hours(1), .hostWaitStep = 5ms,
                      .hostWaitRounds = 1000000});
  // 1000000 rounds of 5 ms is over an hour, so returning within 1 s shows Stop cuts that wait
  // short.
  std::this_thread::sleep_for(30ms);
  auto stopped = std::chrono::steady_clock::now();
  StopRun();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
}

TEST_F(RunTest, StopWakesTheTicker) {
  // The first poll is made at once; the next is an hour away, so only the
  // stop can end the wait for it.
  Start(PollerOptions{.hub = &fake, .interval = std::chrono::hours(1), .hostWaitStep = 1ms,
                      .hostWaitRounds = 2});
  ASSERT_TRUE(WaitSize(2));  // "dashboard started" and the first sample
  auto stopped = std::chrono::steady_clock::now();
  StopRun();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  poller->Stop();  // a second Stop is harmless: one note of it
  // The three records are the start note, the first sample and a single stop note.
  EXPECT_EQ(store->Size(), 3u);
  EXPECT_EQ(fake.Keys().front(), "GET_LIVE_DATA");
}

}  // namespace
}  // namespace emberly::server
