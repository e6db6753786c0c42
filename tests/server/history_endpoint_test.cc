// GET /api/history and the notes of Run and Stop, against a real store.
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "call.h"
#include "dashboard.h"
#include "history/history.h"
#include "server/history_poller.h"
#include "server/server.h"
#include "server/status_cache.h"

namespace emberly::server {
namespace {

using testing::Call;
using testing::Dashboard;
using namespace std::chrono_literals;

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = ::testing::TempDir() + "/server_history_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl";
    std::remove(path.c_str());
    store = history::Store::Open(path, 10min, [this] { return nowMs; });
  }
  void TearDown() override { std::remove(path.c_str()); }

  void Add(int64_t t, bool hubUp) {
    history::Snapshot s;
    s.t = t;
    s.hub = hubUp;
    store->Record(true, s);
  }

  std::string path;
  int64_t nowMs = 5000;
  std::unique_ptr<history::Store> store;
};

TEST_F(HistoryTest, Window) {
  Dashboard srv{Options{.history = store.get(), .pollInterval = 30s,
                     .historyHeartbeat = 2min}};
  auto read = [&](const std::string& target) {
    Response r = Call(srv, "GET", target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Get("Content-Type"), "application/json; charset=utf-8");
    auto doc = json::Parse(r.body);
    EXPECT_TRUE(doc);
    return doc ? *doc : json::Value();
  };

  json::Value empty = read("/api/history");
  EXPECT_EQ(empty["pollMs"], 30000);
  EXPECT_EQ(empty["heartbeatMs"], 120000);
  EXPECT_TRUE(empty["snapshots"].is_array());
  EXPECT_TRUE(empty["snapshots"].empty());
  EXPECT_LT(std::abs(empty["now"].get<int64_t>() - clock::NowMillis()), 60'000);

  Add(1000, true);
  Add(2000, false);
  Add(3000, true);
  EXPECT_EQ(read("/api/history")["snapshots"].size(), 3u);
  EXPECT_EQ(read("/api/history?since=abc")["snapshots"].size(), 3u);
  EXPECT_EQ(read("/api/history?since=")["snapshots"].size(), 3u);
  json::Value window = read("/api/history?since=2500&since=0");
  ASSERT_EQ(window["snapshots"].size(), 2u);  // the one before, then the rest
  EXPECT_EQ(window["snapshots"][0]["t"], 2000);
  EXPECT_EQ(window["snapshots"][0]["hub"], false);
  json::Value late = read("/api/history?since=99999999999999999999");
  ASSERT_EQ(late["snapshots"].size(), 1u);  // only the newest
  EXPECT_EQ(late["snapshots"][0]["t"], 3000);

  // Members in declaration order.
  std::string body = Call(srv, "GET", "/api/history").body;
  EXPECT_TRUE(body.starts_with("{\"now\":")) << body;
  EXPECT_LT(body.find("\"pollMs\""), body.find("\"heartbeatMs\""));
  EXPECT_LT(body.find("\"heartbeatMs\""), body.find("\"snapshots\""));
}

TEST_F(HistoryTest, RunAndStopWriteTheirNotes) {
  StatusCache status(nullptr, 4s);
  // Waits for a hub that never comes: the stop must end it. Few, longer
  // steps: under wine every timed wait costs a timer tick or more.
  HistoryPoller poller(status, PollerOptions{.history = store.get(), .interval = 1min,
                                             .hostWaitStep = 20ms, .hostWaitRounds = 5000});
  std::thread run([&] { poller.Run(); });
  // Run notes its start before it waits for a hub.
  for (int i = 0; i < 500 && store->Size() == 0; ++i) std::this_thread::sleep_for(2ms);
  poller.Stop();
  run.join();
  auto all = store->Since(0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].note, "dashboard started");
  EXPECT_EQ(all[1].note, "dashboard stopped");
  EXPECT_FALSE(all[1].hub.has_value());
}

}  // namespace
}  // namespace emberly::server
