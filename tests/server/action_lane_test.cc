// The lane user changes wait in for the hub: its bound, its deadline, callers
// that leave, and the one log line a burst of drops earns.
#include "server/action_lane.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/portable.h"

namespace emberly::server {
namespace {

using Drop = ActionLane::Drop;
using namespace std::chrono_literals;

// A clock moved by hand, and a record of how each job ended.
struct LaneFixture : ::testing::Test {
  ActionLane::Clock::time_point now{};
  std::mutex mu;
  std::vector<std::pair<int, Drop>> ended;
  std::promise<void> releaseFirst, firstStarted;
  std::shared_future<void> firstReleased = releaseFirst.get_future().share();

  ActionLane::Options Opts(size_t capacity) {
    // One worker: the order jobs end in is the order they ran in.
    return {.capacity = capacity, .workers = 1, .maxWait = 30s, .logger = nullptr, .now = [this] {
              std::lock_guard lock(mu);
              return now;
            }};
  }
  // Job n; job 0 blocks until released, like a change the hub is slow on.
  ActionLane::Job JobNo(int n) {
    return [this, n](Drop why, const std::function<bool()>&) {
      if (n == 0) {
        firstStarted.set_value();
        firstReleased.wait();
      }
      std::lock_guard lock(mu);
      ended.emplace_back(n, why);
    };
  }
  void Advance(std::chrono::seconds s) {
    std::lock_guard lock(mu);
    now += s;
  }
  std::vector<std::pair<int, Drop>> Ended() {
    std::lock_guard lock(mu);
    return ended;
  }
  bool WaitEnded(size_t n) {
    for (int i = 0; i < 1000 && Ended().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return Ended().size() >= n;
  }
};

TEST_F(LaneFixture, FullLaneTurnsAwayAndEveryQueuedJobEndsOnce) {
  auto lane = std::make_unique<ActionLane>(Opts(3));
  ASSERT_TRUE(lane->Enter({}, JobNo(0)));
  // Job 0 runs (blocked) and two wait: the running one counts against the bound.
  ASSERT_TRUE(lane->Enter({}, JobNo(1)));
  ASSERT_TRUE(lane->Enter({}, JobNo(2)));
  EXPECT_FALSE(lane->Enter({}, JobNo(3)));
  EXPECT_EQ(lane->counts().refused, 1u);
  releaseFirst.set_value();
  ASSERT_TRUE(WaitEnded(3));
  // Room again once the lane has drained.
  ASSERT_TRUE(lane->Enter({}, JobNo(4)));
  ASSERT_TRUE(WaitEnded(4));
  lane.reset();
  const std::vector<std::pair<int, Drop>> want = {
      {0, Drop::kNone}, {1, Drop::kNone}, {2, Drop::kNone}, {4, Drop::kNone}};
  EXPECT_EQ(Ended(), want);
}

TEST_F(LaneFixture, GoneAndStaleJobsNeverRunAndABurstIsLoggedOnce) {
  const std::string logPath = emberly::testing::MakeTempDir("emberly-lane") + "/log";
  std::FILE* file = std::fopen(logPath.c_str(), "w");
  ASSERT_NE(file, nullptr);
  {
    Logger log(file, false, logPath);
    ActionLane::Options o = Opts(8);
    o.logger = &log;
    ActionLane lane(o);
    std::atomic<bool> leftEarly = false;
    ASSERT_TRUE(lane.Enter({}, JobNo(0)));
    firstStarted.get_future().wait();
    ASSERT_TRUE(lane.Enter([&] { return leftEarly.load(); }, JobNo(1)));  // its caller leaves
    Advance(20s);
    ASSERT_TRUE(lane.Enter({}, JobNo(2)));  // queued 20 s after the others
    ASSERT_TRUE(lane.Enter([] { return false; }, JobNo(3)));
    leftEarly = true;
    Advance(15s);
    releaseFirst.set_value();
    ASSERT_TRUE(WaitEnded(4));
    const std::vector<std::pair<int, Drop>> want = {
        {0, Drop::kNone}, {1, Drop::kGone}, {2, Drop::kNone}, {3, Drop::kNone}};
    // Jobs 2 and 3 have waited 15 s when their turn comes: they still run.
    EXPECT_EQ(Ended(), want);
    EXPECT_EQ(lane.counts().dropped, 1u);
  }  // the logger closes the file
  std::ifstream in(logPath);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("action: dropped 1 changes before they reached the hub (1 callers gone, 0 waited over 30 s)"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("dropped", text.find("dropped") + 1), std::string::npos) << text;
}

TEST_F(LaneFixture, WaitingPastTheLimitDropsTheJob) {
  ActionLane lane(Opts(8));
  ASSERT_TRUE(lane.Enter({}, JobNo(0)));
  firstStarted.get_future().wait();
  ASSERT_TRUE(lane.Enter({}, JobNo(1)));
  Advance(31s);
  releaseFirst.set_value();
  ASSERT_TRUE(WaitEnded(2));
  const std::vector<std::pair<int, Drop>> want = {{0, Drop::kNone}, {1, Drop::kStale}};
  EXPECT_EQ(Ended(), want);
}

TEST_F(LaneFixture, AJobAskedAtItsTurnLearnsItsCallerLeft) {
  std::atomic<bool> left = false;
  std::promise<bool> verdict;
  ActionLane::Options o = Opts(8);
  o.workers = 2;
  ActionLane lane(o);
  ASSERT_TRUE(lane.Enter([&] { return left.load(); }, [&](Drop why, const std::function<bool()>& wanted) {
    EXPECT_EQ(why, Drop::kNone);
    firstStarted.set_value();
    firstReleased.wait();  // as if waiting for the hub to be free
    const bool first = wanted();
    EXPECT_EQ(wanted(), first) << "one verdict per change";
    verdict.set_value(first);
  }));
  firstStarted.get_future().wait();
  left = true;
  releaseFirst.set_value();
  EXPECT_FALSE(verdict.get_future().get());
  EXPECT_EQ(lane.counts().dropped, 1u);
}

TEST_F(LaneFixture, StoppingAnswersWhatStillWaits) {
  auto lane = std::make_unique<ActionLane>(Opts(1u << 24));  // only stopping refuses
  ActionLane* raw = lane.get();
  ASSERT_TRUE(lane->Enter({}, JobNo(0)));
  ASSERT_TRUE(lane->Enter({}, JobNo(1)));
  firstStarted.get_future().wait();
  std::thread stopper([&] { lane.reset(); });
  // The lane stays while job 0 runs; once stopping it takes nothing more.
  int n = 2;
  while (raw->Enter({}, JobNo(n))) ++n;
  releaseFirst.set_value();
  stopper.join();
  const auto ended = Ended();
  ASSERT_EQ(ended.size(), size_t(n));
  EXPECT_EQ(ended[0], std::make_pair(0, Drop::kNone));
  for (size_t i = 1; i < ended.size(); ++i) EXPECT_EQ(ended[i].second, Drop::kStopping) << i;
}

}  // namespace
}  // namespace emberly::server
