/*
 * Tests Searcher, which keeps the hub's address current and reports its state. SearchOnce runs the
 * find function under a time limit: a hub found at a new address moves the client, is saved to the
 * config file and is logged, while a failure keeps the last good host and firmware. Check probes a
 * known host, counting a recent answer through the client as proof, and searches only when the hub
 * seems lost. DiscoveryLoop searches at start, then checks every health period and serves
 * Rediscover requests. FakeFind, a scripted probe and FakeClient drive most tests; the last one
 * runs the real discover::Find against a small hub on a veth pair.
 */
#include "app/search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "fake_client.h"
#include "net_fixture.h"
#include "portable.h"
#include "support.h"

namespace emberly::app {
namespace {

using namespace std::chrono_literals;
using discover::Limit;

// Polls pred until it holds or the limit passes.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  // Polls every 5 ms with a 10 s default limit and returns true as soon as pred holds.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The log's messages, without the date and time in front.
class LogFile {
 public:
  // Members are built in declaration order, so the folder exists before the path is taken, and the
  // file is opened before the logger receives it.
  LogFile() : path_(dir_.File("log")), file_(std::fopen(path_.c_str(), "wb")), log_(file_, false) {}
  Logger& logger() { return log_; }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(path_));
    // Drops the first 20 characters, the date and time the logger puts in front; a line of 20
    // characters or fewer is kept whole.
    for (std::string line; std::getline(in, line);) out.push_back(line.size() > 20 ? line.substr(20) : line);
    return out;
  }
  // True when some stripped line equals msg exactly.
  bool Has(const std::string& msg) {
    auto lines = Lines();
    return std::find(lines.begin(), lines.end(), msg) != lines.end();
  }

 private:
  testing::TempDir dir_;
  std::string path_;
  std::FILE* file_;  // the logger closes it
  Logger log_;
};

// A find whose outcome the test sets, and that can be held mid-search.
class FakeFind {
 public:
  // Returned by every call unless WaitForLimit was set; by default it is a NotFound failure.
  emberly::Result<discover::Result> outcome = Fail(discover::NotFound());

  FindFn fn() {
    // Each call is recorded and announced under the lock, so tests polling calls() see it before
    // the call blocks.
    return [this](const Limit& limit, const std::string& host, int port) {
      std::unique_lock lock(mu_);
      ++calls_;
      hosts_.push_back(host);
      ports_.push_back(port);
      lastLimit_ = limit;
      cv_.notify_all();
      while (hold_ && !limit.Ended()) cv_.wait_for(lock, 5ms);
      // In this mode the call blocks until the limit ends by deadline or cancel, then fails with
      // the limit's reason, whose text the tests read back from lastError.
      if (waitForLimit_) {
        lock.unlock();
        // An hour is past any test's limit, so only the limit itself ends this wait.
        limit.WaitUntil(discover::Clock::now() + 1h);
        return emberly::Result<discover::Result>(Fail(*limit.Ended()));
      }
      return outcome;
    };
  }
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  void WaitForLimit() { waitForLimit_ = true; }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> hosts() {
    std::lock_guard lock(mu_);
    return hosts_;
  }
  Limit lastLimit() {
    std::lock_guard lock(mu_);
    return lastLimit_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  // Atomic because WaitForLimit sets it without the mutex.
  std::atomic<bool> waitForLimit_{false};
  int calls_ = 0;
  std::vector<std::string> hosts_;
  std::vector<int> ports_;
  Limit lastLimit_;
};

class SearchTest : public ::testing::Test {
 protected:
  // The config file lives in the test's folder; port 4242 is the one every FakeClient here is
  // built with.
  SearchTest() {
    cfg.path = dir.File("config.json");
    cfg.hubPort = 4242;
  }

  // Must run before the searcher is used; calling it again, as HealthChecks does for each case,
  // replaces the client and the searcher. A test's own find is kept, otherwise FakeFind's is used,
  // while the probe is always the fixture's.
  void Make(std::string host, SearchOptions opt = {}) {
    cfg.hubHost = host;
    hub = std::make_unique<testing::FakeClient>(host, 4242);
    if (!opt.find) opt.find = find.fn();
    opt.probe = probe();
    searcher = std::make_unique<Searcher>(cfg, *hub, log.logger(), std::move(opt));
  }

  // The health check: answers while `answering`, and counts.
  discover::ProbeFn probe() {
    // Scripted results are used front first; once the script is empty the hub answers while
    // answering is true, always with firmware 2134.
    return [this](const std::string& host, int, discover::Duration limit, std::stop_token) {
      std::lock_guard lock(probeMu);
      probed.push_back(host);
      probeLimits.push_back(limit);
      if (!probeScript.empty()) {
        hub::ProbeResult r = probeScript.front();
        probeScript.erase(probeScript.begin());
        return r;
      }
      hub::ProbeResult r;
      r.found = answering;
      r.firmware = "2134";
      return r;
    };
  }

  void StartLoop() {
    // The jthread's stop token is the loop's only way out. StopLoop requests a stop and joins, and
    // the destructor calls it so the loop cannot outlive the fixture's members.
    loop = std::jthread([this](std::stop_token stop) { searcher->DiscoveryLoop(stop); });
  }
  void StopLoop() {
    if (!loop.joinable()) return;
    loop.request_stop();
    loop.join();
  }
  ~SearchTest() override { StopLoop(); }

  // Idle once HubInfo no longer reports a search under way.
  bool Idle() { return !searcher->HubInfo().searching; }

  testing::TempDir dir;
  config::Config cfg;
  LogFile log;
  FakeFind find;
  std::unique_ptr<testing::FakeClient> hub;
  std::unique_ptr<Searcher> searcher;
  std::mutex probeMu;
  std::vector<std::string> probed;
  std::vector<discover::Duration> probeLimits;
  std::vector<hub::ProbeResult> probeScript;  // outcomes of the next probes
  std::atomic<bool> answering{true};
  std::jthread loop;
};

// A search that finds the configured host writes no log line and no config file, yet it fills in
// the state.
TEST_F(SearchTest, ConfiguredHostThatAnswersChangesNothing) {
  Make("192.168.1.20");
  find.outcome = discover::Result{"192.168.1.20", "2134"};
  auto before = std::chrono::system_clock::now();
  searcher->SearchOnce({});

  EXPECT_EQ(find.hosts(), std::vector<std::string>{"192.168.1.20"});
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(std::filesystem::exists(cfg.path));
  HubState s = searcher->HubInfo();
  EXPECT_EQ(s.host, "192.168.1.20");
  EXPECT_EQ(s.port, 4242);
  EXPECT_EQ(s.firmware, "2134");
  EXPECT_FALSE(s.searching);
  EXPECT_EQ(s.lastError, "");
  // Whole seconds with the local offset, no earlier than the search.
  ASSERT_EQ(s.lastFound.size() >= 20, true) << s.lastFound;
  // RFC 3339 puts T at index 10, between date and time; the first 19 characters, up to the
  // seconds, are fixed-width, so comparing them as strings compares the times.
  EXPECT_EQ(s.lastFound[10], 'T');
  EXPECT_GE(s.lastFound, emberly::clock::Rfc3339Local(before).substr(0, 19));
}

TEST_F(SearchTest, HubFoundElsewhereMovesTheClientAndIsSaved) {
  Make("");
  find.outcome = discover::Result{"192.168.1.20", "2134"};
  searcher->SearchOnce({});

  EXPECT_EQ(log.Lines(), std::vector<std::string>{"discovery: hub at 192.168.1.20 (firmware 2134)"});
  EXPECT_EQ(hub->Host(), "192.168.1.20");
  EXPECT_EQ(cfg.hubHost, "192.168.1.20");
  EXPECT_EQ(ReadFile(cfg.path), cfg.Serialize());
  EXPECT_NE(ReadFile(cfg.path).find("\"hubHost\": \"192.168.1.20\""), std::string::npos);
}

// A hand-edited config.json with one trailing comma used to be replaced by
// defaults as soon as a search found the hub.
TEST_F(SearchTest, SavingTheFoundHubKeepsAnUnreadableConfigAside) {
  // Ends in a trailing comma, which makes the JSON unreadable.
  const std::string broken = "{\n  \"hubHost\": \"10.0.0.5\",\n  \"mdnsName\": \"heat\",\n}\n";
  { std::ofstream(cfg.path, std::ios::binary) << broken; }
  // Load reads the folder named by NEOHUB_DATA; the variable is unset again so later tests are
  // unaffected.
  testing::SetEnv("NEOHUB_DATA", dir.path());
  cfg = config::Load();
  testing::UnsetEnv("NEOHUB_DATA");
  ASSERT_EQ(cfg.notes.size(), 1u);
  // Routes the config's own messages into the test log, where the name of the kept file appears.
  cfg.log = [this](const std::string& line) { log.logger().Print(line); };
  Make("");
  find.outcome = discover::Result{"192.168.1.20", "2134"};
  searcher->SearchOnce({});

  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "discovery: hub at 192.168.1.20 (firmware 2134)");
  const std::string kept = "config: the previous config.json is kept as ";
  ASSERT_TRUE(lines[1].starts_with(kept)) << lines[1];
  // The kept file is named relative to the data folder and holds the broken text byte for byte.
  EXPECT_EQ(ReadFile(dir.File(lines[1].substr(kept.size()))), broken);
  EXPECT_EQ(ReadFile(cfg.path), cfg.Serialize());
}

TEST_F(SearchTest, FailureKeepsEarlierSuccessAndTheHost) {
  Make("");
  find.outcome = discover::Result{"192.168.1.20", "2134"};
  searcher->SearchOnce({});
  std::string found = searcher->HubInfo().lastFound;
  std::string saved = ReadFile(cfg.path);

  // A failed search must leave firmware, lastFound, host and the saved file as they were, and only
  // set and log the error.
  find.outcome = Fail(discover::NotFound());
  searcher->SearchOnce({});
  HubState s = searcher->HubInfo();
  EXPECT_EQ(s.lastError, "no neoHub found on the local network");
  EXPECT_EQ(s.firmware, "2134");
  EXPECT_EQ(s.lastFound, found);
  EXPECT_EQ(s.host, "192.168.1.20");
  EXPECT_EQ(log.Lines().back(), "discovery: no neoHub found on the local network");
  EXPECT_EQ(ReadFile(cfg.path), saved);

  // The next success clears the error.
  find.outcome = discover::Result{"192.168.1.20", "2135"};
  searcher->SearchOnce({});
  EXPECT_EQ(searcher->HubInfo().lastError, "");
  EXPECT_EQ(searcher->HubInfo().firmware, "2135");
}

TEST_F(SearchTest, SaveFailureIsLoggedAndTheNewAddressStillUsed) {
  Make("192.168.1.20");
  // A folder that does not exist makes the save fail.
  cfg.path = dir.File("missing/folder/config.json");
  find.outcome = discover::Result{"192.168.1.21", "2134"};
  searcher->SearchOnce({});
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "discovery: hub at 192.168.1.21 (firmware 2134)");
  EXPECT_TRUE(lines[1].starts_with("config save: ")) << lines[1];
  // The client and config still take the new address even though the file was not written.
  EXPECT_EQ(hub->Host(), "192.168.1.21");
  EXPECT_EQ(cfg.hubHost, "192.168.1.21");
}

TEST_F(SearchTest, StateWhileSearchingAndTheSearchLimit) {
  SearchOptions opt;
  opt.searchLimit = 100ms;
  Make("192.168.1.20", opt);
  // Held and waiting for its limit, the fake blocks until the 100 ms search limit ends it.
  find.Hold();
  find.WaitForLimit();
  std::thread t([&] { searcher->SearchOnce({}); });
  ASSERT_TRUE(Eventually([&] { return find.calls() == 1; }));
  HubState s = searcher->HubInfo();
  EXPECT_TRUE(s.searching);
  EXPECT_EQ(s.host, "192.168.1.20");
  EXPECT_EQ(s.firmware, "");
  EXPECT_EQ(s.lastError, "");
  EXPECT_EQ(s.lastFound, "");
  // The deadline handed to find lies at most 100 ms ahead.
  EXPECT_LE(find.lastLimit().deadline - discover::Clock::now(), 100ms);
  t.join();  // the limit ends the held search
  // A search ended by its deadline reports this text, which is also logged once.
  EXPECT_EQ(searcher->HubInfo().lastError, "context deadline exceeded");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"discovery: context deadline exceeded"});
  EXPECT_FALSE(searcher->HubInfo().searching);
}

TEST_F(SearchTest, ProductionLimitsAreTheDefaults) {
  SearchOptions opt;
  EXPECT_EQ(opt.healthPeriod, 60s);
  EXPECT_EQ(opt.healthLimit, 3s);
  EXPECT_EQ(opt.searchLimit, 90s);
  Make("192.168.1.20");
  find.outcome = discover::Result{"192.168.1.20", "2134"};
  searcher->SearchOnce({});
  // Measured after the search, the deadline from the default 90 s limit is still more than 80 s
  // away.
  auto left = find.lastLimit().deadline - discover::Clock::now();
  EXPECT_GT(left, 80s);
  EXPECT_LE(left, 90s);
}

TEST_F(SearchTest, ThreeRequestsDuringASearchGiveExactlyOneMore) {
  SearchOptions opt;
  // An hour-long period keeps ticks from adding searches, so only requests count.
  opt.healthPeriod = 1h;
  Make("192.168.1.20", opt);
  find.outcome = discover::Result{"192.168.1.20", "2134"};
  find.Hold();
  StartLoop();
  ASSERT_TRUE(Eventually([&] { return find.calls() == 1; }));
  // Requests during a held search collapse into one: after release exactly one more search runs,
  // and the pause below confirms no third.
  searcher->Rediscover();
  searcher->Rediscover();
  searcher->Rediscover();
  find.Release();
  ASSERT_TRUE(Eventually([&] { return find.calls() == 2 && Idle(); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(find.calls(), 2);
  // An idle loop answers a request at once.
  searcher->Rediscover();
  EXPECT_TRUE(Eventually([&] { return find.calls() == 3; }));
}

TEST_F(SearchTest, TicksProbeAKnownHostAndSearchOnlyWhenItFails) {
  SearchOptions opt;
  // Short ticks with a distinct probe limit, so the test can see that each tick probes with
  // healthLimit.
  opt.healthPeriod = 30ms;
  opt.healthLimit = 123ms;
  Make("192.168.1.20", opt);
  find.outcome = discover::Result{"192.168.1.20", "2134"};
  StartLoop();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(probeMu);
    return probed.size() >= 3;
  }));
  EXPECT_EQ(find.calls(), 1);  // only the one at start
  {
    std::lock_guard lock(probeMu);
    EXPECT_EQ(probed.front(), "192.168.1.20");
    EXPECT_EQ(probeLimits.front(), 123ms);
  }

  // Once the probe fails, the tick searches and logs the host as not answering.
  answering = false;
  ASSERT_TRUE(Eventually([&] { return find.calls() >= 2; }));
  EXPECT_TRUE(log.Has("hub at 192.168.1.20 not answering; searching again"));
  StopLoop();
}

// The hub answering the dashboard lately counts as a health check; a check
// that times out is tried once more before the hub counts as lost.
TEST_F(SearchTest, HealthChecks) {
  // Taken once; each case's last answer time is measured from it, against the default 60 s period.
  const auto now = std::chrono::steady_clock::now();
  // refused keeps the defaults, neither found nor timed out, so one probe leads straight to a
  // search.
  hub::ProbeResult answers, timedOut, refused;
  answers.found = true;
  answers.firmware = "2134";
  timedOut.timedOut = true;
  struct Case {
    const char* name;
    bool foundAtStart;  // the search at start found the hub
    std::optional<std::chrono::steady_clock::time_point> answered;
    std::vector<hub::ProbeResult> probes;
    size_t probed;  // probes made
    int searches;   // searches after the one at start
  };
  const Case cases[] = {
      {"answered a moment ago", true, now - 10s, {}, 0, 0},
      {"answered before the period", true, now - 61s, {answers}, 1, 0},
      {"never answered", true, std::nullopt, {answers}, 1, 0},
      // Only a probe learns the firmware of a hub the search missed.
      {"answered, but the search failed", false, now - 10s, {answers}, 1, 0},
      {"busy, then answers", true, std::nullopt, {timedOut, answers}, 2, 0},
      {"busy twice", true, std::nullopt, {timedOut, timedOut}, 2, 1},
      {"refused", true, std::nullopt, {refused}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchOptions opt;
    // A 1 ms pause before the second try after a timed-out probe keeps the cases fast.
    opt.retryAfter = 1ms;
    // Each case gets a fresh client and searcher, and the find outcome is set before the search at
    // start.
    Make("192.168.1.20", opt);
    find.outcome = c.foundAtStart ? emberly::Result<discover::Result>(discover::Result{"192.168.1.20", "2134"})
                                  : emberly::Result<discover::Result>(Fail(discover::NotFound()));
    searcher->SearchOnce({});
    const int before = find.calls();
    {
      std::lock_guard lock(probeMu);
      probed.clear();
      probeScript = c.probes;
    }
    // 10 s ago is within the 60 s period and spares the probe unless the firmware is still
    // unknown; 61 s ago is outside it.
    hub->SetLastAnswer(c.answered);
    searcher->Check({});
    std::lock_guard lock(probeMu);
    EXPECT_EQ(probed.size(), c.probed);
    EXPECT_EQ(find.calls() - before, c.searches);
  }
}

TEST_F(SearchTest, AKnownHostThatAnswersAfterAFailedSearchIsReportedFound) {
  SearchOptions opt;
  opt.healthPeriod = 30ms;
  Make("127.0.0.1", opt);  // the hub starts a moment after this program
  StartLoop();
  // The find outcome stays NotFound, so the search at start fails; the probe on a later tick
  // answers, sets the firmware and lastFound, and clears the error.
  ASSERT_TRUE(Eventually([&] {
    HubState s = searcher->HubInfo();
    return s.firmware == "2134" && s.lastError.empty() && !s.lastFound.empty();
  }));
  EXPECT_EQ(find.calls(), 1);  // the failed one at start: the health check did the rest
  EXPECT_EQ(searcher->HubInfo().host, "127.0.0.1");
  StopLoop();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "discovery: no neoHub found on the local network",
                             "discovery: hub at 127.0.0.1 answers (firmware 2134)"}));
}

// With no host there is nothing to probe, so each tick searches instead.
TEST_F(SearchTest, WithoutAHostEveryTickSearches) {
  SearchOptions opt;
  opt.healthPeriod = 20ms;
  Make("", opt);
  StartLoop();
  ASSERT_TRUE(Eventually([&] { return find.calls() >= 4; }));
  StopLoop();
  std::lock_guard lock(probeMu);
  EXPECT_TRUE(probed.empty());
  // The same finding again and again is logged once.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"discovery: no neoHub found on the local network"});
}

TEST_F(SearchTest, CancelEndsTheLoopAndTheSearchUnderWay) {
  Make("");
  // The find blocks until its limit ends, so only the stop can end it quickly.
  find.WaitForLimit();
  StartLoop();
  ASSERT_TRUE(Eventually([&] { return find.calls() == 1; }));
  auto t0 = std::chrono::steady_clock::now();
  // Requesting a stop cancels the limit of the search under way, which then ends with the canceled
  // error.
  StopLoop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(searcher->HubInfo().lastError, "context canceled");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"discovery: context canceled"});
}

TEST_F(SearchTest, WaitForHub) {
  SearchOptions opt;
  opt.waitStep = 10ms;
  Make("", opt);
  auto t0 = std::chrono::steady_clock::now();
  // With no host the wait runs its full 80 ms, checking every waitStep.
  searcher->WaitForHub(80ms);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 80ms);
  EXPECT_LT(waited, 2s);

  std::thread setter([&] {
    std::this_thread::sleep_for(30ms);
    // The client gaining a host ends the 10 s wait early.
    hub->SetHost("192.168.1.20");
  });
  t0 = std::chrono::steady_clock::now();
  searcher->WaitForHub(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  setter.join();

  t0 = std::chrono::steady_clock::now();
  searcher->WaitForHub(10s);  // known host: at once
  // Under 5 ms shows that a known host returns before the first 10 ms wait step.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5ms);
}

// ---- the real sweep in a private network namespace ---------------------------

TEST(SearchNetns, HubThatMovesIsFoundAgainLoggedAndSaved) {
  if (!testing::IsolateNetwork()) GTEST_SKIP() << "needs a private network namespace (root)";
  if (auto why = testing::NoVethPairs()) GTEST_SKIP() << why;
  testing::VethPair veth;
  ASSERT_TRUE(veth.ok());
  ASSERT_TRUE(veth.Add("v1", "192.168.77.1/24"));
  ASSERT_TRUE(veth.Add("v1", "192.168.77.200/24"));

  testing::TempDir dir;
  config::Config cfg;
  cfg.path = dir.File("config.json");
  LogFile log;
  testing::FakeClient client("", 4242);
  SearchOptions opt;
  opt.healthPeriod = 300ms;
  opt.healthLimit = 300ms;
  // The real find, with 300 ms limits per host and per probe.
  opt.find = [](const Limit& limit, const std::string& host, int port) {
    discover::Options quick;
    quick.hostLimit = 300ms;
    quick.probeLimit = 300ms;
    return discover::Find(limit, host, port, quick);
  };
  Searcher searcher(cfg, client, log.logger(), opt);

  // The first hub is up before the loop starts, so the search at start can find it.
  auto first = std::make_unique<testing::TinyHub>("192.168.77.200", 4242);
  ASSERT_TRUE(first->ok());
  std::jthread loop([&](std::stop_token stop) { searcher.DiscoveryLoop(stop); });

  // The file is written after the client moves: wait for the file.
  config::Config want;
  want.hubHost = "192.168.77.200";
  ASSERT_TRUE(Eventually([&] { return ReadFile(cfg.path) == want.Serialize(); }, 20s));
  EXPECT_EQ(client.Host(), "192.168.77.200");
  EXPECT_TRUE(log.Has("discovery: hub at 192.168.77.200 (firmware 2134)"));

  // The hub moves to .201.
  first.reset();
  ASSERT_TRUE(veth.Del("v1", "192.168.77.200/24"));
  ASSERT_TRUE(veth.Add("v1", "192.168.77.201/24"));
  // The second hub answers with firmware 2135, which the state must take up.
  testing::TinyHub second("192.168.77.201", 4242, R"({"firmware version":"2135"})");
  ASSERT_TRUE(second.ok());

  want.hubHost = "192.168.77.201";
  // The health check fails on .200, the search finds .201, and the config is rewritten.
  ASSERT_TRUE(Eventually([&] { return ReadFile(cfg.path) == want.Serialize(); }, 20s));
  loop.request_stop();
  loop.join();
  // The log records both the lost host and the new one.
  EXPECT_TRUE(log.Has("hub at 192.168.77.200 not answering; searching again"));
  EXPECT_TRUE(log.Has("discovery: hub at 192.168.77.201 (firmware 2135)"));
  EXPECT_EQ(cfg.hubHost, "192.168.77.201");
  EXPECT_EQ(client.Host(), "192.168.77.201");
  EXPECT_EQ(searcher.HubInfo().firmware, "2135");
}

}  // namespace
}  // namespace emberly::app
