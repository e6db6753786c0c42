// A hub that answers slowly, or not at all, meets a flood of changes: the
// changes queue within a bound, one nobody waits for never reaches the hub,
// and requests that need no hub are answered all the while.
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call.h"
#include "climate/climate.h"
#include "dashboard.h"
#include "fake_client.h"
#include "server/server.h"

namespace emberly::server {
namespace {

using emberly::testing::FakeClient;
using testing::Call;
using testing::Dashboard;
using testing::MakeRequest;
using testing::Start;
using namespace std::chrono_literals;

constexpr const char* kSetTemp = R"({"action":"setTemp","zones":["Kitchen"],"temp":21})";
constexpr const char* kFull = "{\"error\":\"hub busy: too many changes waiting; try again\"}\n";

class HubBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.SetReply("SET_TEMP", R"({"result":"temperature was set"})");
    fake.Hold();
  }
  void TearDown() override { fake.Release(); }

  Options Opts(size_t waiting, std::chrono::milliseconds maxWait = 30s) {
    Options o;
    o.hub = &fake;
    o.workers = 2;
    o.actionsWaiting = waiting;
    o.actionMaxWait = maxWait;
    return o;
  }
  std::future<Response> Post(Dashboard& srv, std::shared_ptr<std::atomic<bool>> gone = {}) {
    Request req = MakeRequest("POST", "/api/action", kSetTemp);
    req.clientGone = std::move(gone);
    return Start(srv, std::move(req));
  }
  static bool Ready(std::future<Response>& f, std::chrono::milliseconds within = 10s) {
    return f.wait_for(within) == std::future_status::ready;
  }

  FakeClient fake;
};

TEST_F(HubBoundsTest, BeyondTheBoundChangesAreTurnedAwayAtOnce) {
  Dashboard srv(Opts(3));
  std::vector<std::future<Response>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(Post(srv));
  ASSERT_TRUE(fake.WaitCommands(1));  // one with the hub, two queued
  for (int i = 0; i < 5; ++i) {
    auto f = Post(srv);
    ASSERT_TRUE(Ready(f)) << "a full lane must answer at once";
    Response r = f.get();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, kFull);
  }
  fake.Release();
  for (auto& f : waiting) {
    ASSERT_TRUE(Ready(f));
    EXPECT_EQ(f.get().status, 200);
  }
  EXPECT_EQ(fake.Count(), 3u);
  EXPECT_EQ(srv.srv.ActionCounts().refused, 5u);
}

TEST_F(HubBoundsTest, ChangesWhoseCallerLeftOrThatWaitedTooLongNeverReachTheHub) {
  Dashboard srv(Opts(8, 300ms));
  // Two changes with the (held) hub: one waiting, one on its way, as the
  // lane keeps the next change ready.
  auto first = Post(srv);
  auto second = Post(srv);
  ASSERT_TRUE(fake.WaitCommands(2));
  auto left = std::make_shared<std::atomic<bool>>(false);
  auto abandoned = Post(srv, left);
  auto stale = Post(srv);
  left->store(true);
  std::this_thread::sleep_for(400ms);  // past the limit while the hub holds the first
  auto fresh = Post(srv);
  fake.Release();
  for (auto* f : {&first, &second, &abandoned, &stale, &fresh}) ASSERT_TRUE(Ready(*f));
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  EXPECT_EQ(abandoned.get().status, 503);
  Response s = stale.get();
  EXPECT_EQ(s.status, 503);
  EXPECT_NE(s.body.find("was not sent"), std::string::npos) << s.body;
  EXPECT_EQ(fresh.get().status, 200);
  // Only the first two and the fresh change were sent, now and later.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(fake.Keys(), (std::vector<std::string>{"SET_TEMP", "SET_TEMP", "SET_TEMP"}));
  EXPECT_EQ(srv.srv.ActionCounts().dropped, 2u);
}

TEST_F(HubBoundsTest, RequestsThatNeedNoHubAnswerWhileTheHubIsStuck) {
  const std::string path = ::testing::TempDir() + "/hub_bounds_climate.db";
  for (const char* s : {"", "-wal", "-shm"}) std::remove((path + s).c_str());
  climate::Options co;
  co.path = path;
  auto log = climate::Log::Open(co);
  // Builds without SQLite answer the climate routes at once anyway.
  std::unique_ptr<climate::Recorder> rec;
  if (log) rec = std::make_unique<climate::Recorder>(std::move(*log));
  Options o = Opts(32);
  o.climate = rec.get();
  {
    Dashboard srv(o);
    // Every worker and the lane wait on the hub, which never answers.
    std::vector<std::future<Response>> stuck;
    for (int i = 0; i < 40; ++i) stuck.push_back(Post(srv));
    for (int i = 0; i < 6; ++i) stuck.push_back(Start(srv, "GET", "/api/zone?name=Kitchen"));
    for (const char* target : {"/api/climate?zone=Kitchen", "/api/climate/heating",
                               "/api/climate.csv?zone=Kitchen", "/api/history",
                               "/metrics", "/"}) {
      auto f = Start(srv, "GET", target);
      ASSERT_TRUE(Ready(f)) << target << " waited behind the hub";
      const int status = f.get().status;
      EXPECT_TRUE(status == 200 || (!rec && status == 503)) << target << " " << status;
    }
    fake.Release();
    for (auto& f : stuck) ASSERT_TRUE(Ready(f));
  }
  for (const char* s : {"", "-wal", "-shm"}) std::remove((path + s).c_str());
}

}  // namespace
}  // namespace emberly::server
