// The status snapshot and its cache, against the in-memory hub client.
#include "server/status.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/gzip.h"
#include "call.h"
#include "dashboard.h"
#include "fake_client.h"
#include "hub/client.h"
#include "server/server.h"

namespace emberly::server {
namespace {

using testing::Call;
using emberly::testing::FakeClient;
using testing::Dashboard;
using testing::Start;
using namespace std::chrono_literals;

const std::vector<std::string> kEightKeys = {
    "GET_LIVE_DATA", "GET_SYSTEM", "GET_ENGINEERS", "GET_PROFILES",
    "GET_HOLIDAY",   "FIRMWARE",   "GET_ZONES",     "DEVICES_SN"};

// A monotonic clock the test moves by hand.
struct ManualClock {
  std::atomic<int64_t> ms{1'000'000};
  MonoTime now() const { return MonoTime{} + std::chrono::milliseconds(ms.load()); }
  void advance(std::chrono::milliseconds d) { ms += d.count(); }
};

class StatusTest : public ::testing::Test {
 protected:
  StatusTest() : srv(Options{.hub = &fake, .workers = 4}, 4s, [this] { return clock.now(); }) {}

  ~StatusTest() override { fake.Release(); }

  FakeClient fake;
  ManualClock clock;
  Dashboard srv;
};

TEST_F(StatusTest, OneFetchOfEightCommandsInOrder) {
  fake.SetReply("GET_ENGINEERS", "{ \"A\" : [1, 2] ,\"B\":\"<x>\"}");
  Response r = Call(srv, "GET", "/api/status");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.Get("Cache-Control"), "no-store");
  ASSERT_TRUE(r.body.ends_with("}\n"));
  EXPECT_EQ(fake.Keys(), kEightKeys);
  EXPECT_EQ(fake.Commands()[0], "{\"GET_LIVE_DATA\":0}");

  // Replies are embedded as JSON values, compacted and escaped; members come
  // in ascending name order.
  EXPECT_TRUE(r.body.starts_with("{\"engineers\":{\"A\":[1,2],\"B\":\"\\u003cx\\u003e\"},"))
      << r.body;
  const char* order[] = {"\"engineers\":", "\"fetchedAt\":", "\"firmware\":",
                         "\"holiday\":",   "\"live\":",      "\"profiles\":",
                         "\"serials\":",   "\"serverTime\":", "\"system\":",
                         "\"zones\":"};
  size_t at = 0;
  for (const char* key : order) {
    size_t pos = r.body.find(key);
    ASSERT_NE(pos, std::string::npos) << key;
    EXPECT_GE(pos, at) << key;
    at = pos;
  }
  auto doc = json::Parse(r.body);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->size(), 10u);
  EXPECT_EQ((*doc)["zones"], json::Value::parse("{\"GET_ZONES\":\"ok\"}"));
  ASSERT_TRUE((*doc)["serverTime"].is_number_integer());
  const std::string fetchedAt = (*doc)["fetchedAt"];
  EXPECT_EQ(fetchedAt.size(), 20u);  // 2024-05-01T10:00:00Z
  EXPECT_TRUE(fetchedAt.ends_with("Z"));
  int64_t serverTime = (*doc)["serverTime"];
  EXPECT_LT(std::abs(serverTime - clock::NowMillis()), 60'000);
}

TEST_F(StatusTest, ConcurrentCallersShareOneFetch) {
  fake.Hold();
  auto first = Start(srv, "GET", "/api/status");
  ASSERT_TRUE(fake.WaitCommands(1));  // the fetch is under way
  // Handle returned while the hub holds its reply: the fetch is not on the
  // caller's thread.
  EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);
  auto second = Start(srv, "GET", "/api/status");
  auto forced = Start(srv, "GET", "/api/status?force");
  srv.status.Invalidate();  // does not affect callers already waiting
  fake.Release();
  Response a = first.get(), b = second.get(), c = forced.get();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(a.body, c.body);
  EXPECT_EQ(fake.Count(), 8u);
}

// The page reloads after a change: its fresh snapshot must not be one whose
// live data the hub sent before the change, nor may such a one count as fresh.
TEST_F(StatusTest, AReloadAfterAChangeWaitsForLiveDataReadAfterIt) {
  ASSERT_EQ(Call(srv, "GET", "/api/status").status, 200);
  clock.advance(5s);
  fake.Hold();
  auto poll = Start(srv, "GET", "/api/status?force");
  ASSERT_TRUE(fake.WaitCommands(9));  // its live data is on the way
  srv.status.Invalidate(0);  // a change reached the hub meanwhile
  auto reload = Start(srv, "GET", "/api/status?force");
  auto cached = Start(srv, "GET", "/api/status");
  fake.Release();
  EXPECT_EQ(poll.get().status, 200);
  EXPECT_EQ(cached.get().status, 200);
  EXPECT_EQ(reload.get().status, 200);
  EXPECT_EQ(fake.Keys(), (std::vector<std::string>{
                             "GET_LIVE_DATA", "GET_SYSTEM", "GET_ENGINEERS", "GET_PROFILES",
                             "GET_HOLIDAY", "FIRMWARE", "GET_ZONES", "DEVICES_SN",
                             "GET_LIVE_DATA", "GET_LIVE_DATA"}));
  // The reload's snapshot is fresh; the one before it was not.
  ASSERT_EQ(Call(srv, "GET", "/api/status").status, 200);
  EXPECT_EQ(fake.Count(), 10u);
}

TEST_F(StatusTest, FreshWithinTheLifetimeOnly) {
  Response first = Call(srv, "GET", "/api/status");
  ASSERT_EQ(first.status, 200);
  clock.advance(3900ms);
  Response cached = Call(srv, "GET", "/api/status");
  EXPECT_EQ(cached.body, first.body);  // same fetchedAt and serverTime
  EXPECT_EQ(fake.Count(), 8u);
  clock.advance(100ms);  // exactly 4 s old: stale
  EXPECT_EQ(Call(srv, "GET", "/api/status").status, 200);
  EXPECT_EQ(fake.Count(), 9u);  // the live data; nothing else changed
}

// The gzip copy is made with the snapshot: every gzip reader of one fill
// gets the very same bytes, which decode to the plain body.
TEST_F(StatusTest, CompressedOncePerFill) {
  auto raw = [this](const char* accept) {
    Request req = testing::MakeRequest("GET", "/api/status");
    if (*accept) req.headers.emplace_back("Accept-Encoding", accept);
    std::promise<Response> p;
    auto f = p.get_future();
    srv.Handle(std::move(req), [&p](Response r) { p.set_value(std::move(r)); });
    return f.get();
  };
  Response a = raw("gzip, deflate, br");
  Response b = raw("gzip");
  Response plain = raw("");
  Response identity = raw("identity");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(fake.Count(), 8u);
  ASSERT_TRUE(a.view && b.view && plain.view);
  EXPECT_EQ(a.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(a.Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(a.Get("Cache-Control"), "no-store");
  EXPECT_EQ(a.view->data(), b.view->data());
  EXPECT_EQ(plain.Get("Content-Encoding"), "");
  EXPECT_EQ(identity.Get("Content-Encoding"), "");
  EXPECT_EQ(*identity.view, *plain.view);
  EXPECT_EQ(gzip::Decompress(*a.view), std::string(*plain.view));
  EXPECT_LT(a.view->size(), plain.view->size());
}

TEST_F(StatusTest, ForceAndFullQueries) {
  ASSERT_EQ(Call(srv, "GET", "/api/status").status, 200);
  size_t sent = fake.Count();
  // A forced fetch reads the live data (nothing else has changed); a full
  // one all eight.
  const std::pair<const char*, size_t> cases[] = {
      {"/api/status?force", 1},      {"/api/status?force=", 1},
      {"/api/status?force=0", 1},    {"/api/status?a=1&force=false", 1},
      {"/api/status?full", 8},       {"/api/status?full=1&force", 8},
      {"/api/status?forced", 0},     {"/api/status?x=force", 0},
      {"/api/status?fuller", 0},     {"/api/status", 0},
  };
  for (auto [target, commands] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Call(srv, "GET", target).status, 200);
    size_t now = fake.Count();
    EXPECT_EQ(now - sent, commands);
    sent = now;
  }
}

TEST(StatusNoHubTest, NoHubKnown) {
  FakeClient hub("");
  Dashboard srv{Options{.hub = &hub}};
  Response r = Call(srv, "GET", "/api/status");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"no hub found yet\"}\n");
  EXPECT_EQ(r.Get("Cache-Control"), "no-store");
}

TEST_F(StatusTest, OnlyTheLiveDataIsEssential) {
  struct Case {
    const char* name;
    bool earlier;        // a good snapshot was fetched before
    const char* fails;   // the read that fails
    ErrorKind kind;
    int status;
    size_t sent;         // commands this fetch sent
    const char* member;  // the member then checked
    bool keptEarlier;    // it holds the earlier reply, else {"error": ...}
  };
  const Case cases[] = {
      {"a read never answered", false, "GET_HOLIDAY", ErrorKind::kOther, 200, 8, "holiday", false},
      {"its earlier reply stays", true, "GET_PROFILES", ErrorKind::kOther, 200, 8, "profiles", true},
      {"the firmware read", true, "FIRMWARE", ErrorKind::kOther, 200, 8, "firmware", true},
      // A hub that stopped answering is not asked the rest.
      {"a silent hub", true, "GET_ENGINEERS", ErrorKind::kDeadlineExceeded, 200, 3, "serials", true},
      {"the live data", true, "GET_LIVE_DATA", ErrorKind::kOther, 500, 1, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClient hub;
    StatusCache cache(&hub, 4s);
    hub.SetReply(c.fails, R"({"first":"reply"})");
    StatusPtr before;
    if (c.earlier) {
      auto good = cache.Get(true);
      ASSERT_TRUE(good);
      before = *good;
    }
    hub.FailOn(c.fails, "simulated failure", c.kind);
    const size_t sentBefore = hub.Count();
    auto got = cache.Get(Want::kFull);
    EXPECT_EQ(hub.Count() - sentBefore, c.sent);
    if (c.status == 500) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, "simulated failure");
      EXPECT_EQ(cache.Latest(), before) << "the last snapshot stays";
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    auto doc = json::Parse((*got)->body);
    ASSERT_TRUE(doc);
    const json::Value& member = (*doc)[c.member];
    if (c.keptEarlier) {
      auto earlier = json::Parse(before->body);
      EXPECT_EQ(member, (*earlier)[c.member]);
    } else {
      EXPECT_EQ(member, json::Parse(R"({"error":"simulated failure"})").value());
    }
    EXPECT_TRUE((*doc)["live"].is_object());
  }
}

TEST_F(StatusTest, WaitersOfAFailedFetch) {
  // Empty cache: the fetcher gets the hub's error, a waiter "hub unreachable".
  fake.FailOn("GET_LIVE_DATA");
  fake.Hold();
  auto fetcher = Start(srv, "GET", "/api/status");
  ASSERT_TRUE(fake.WaitCommands(1));
  auto waiter = Start(srv, "GET", "/api/status");
  fake.Release();
  Response f = fetcher.get(), w = waiter.get();
  EXPECT_EQ(f.status, 500);
  EXPECT_NE(f.body, "{\"error\":\"hub unreachable\"}\n");
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "{\"error\":\"hub unreachable\"}\n");

  // With an earlier snapshot, the waiter gets that one.
  fake.ClearFailures();
  Response good = Call(srv, "GET", "/api/status?force");
  ASSERT_EQ(good.status, 200);
  fake.FailOn("GET_LIVE_DATA");
  fake.Hold();
  size_t before = fake.Count();
  auto fetcher2 = Start(srv, "GET", "/api/status?force");
  ASSERT_TRUE(fake.WaitCommands(before + 1));
  auto waiter2 = Start(srv, "GET", "/api/status?force");
  fake.Release();
  EXPECT_EQ(fetcher2.get().status, 500);
  Response w2 = waiter2.get();
  EXPECT_EQ(w2.status, 200);
  EXPECT_EQ(w2.body, good.body);
}

// After the first fetch, a fetch reads the live data and then only what
// may have changed since, as its stamps, the actions sent, failures and age
// tell.
TEST(StatusRereads, WhichChangeCausesWhichReads) {
  const std::string stamps =
      R"("TIMESTAMP_ENGINEERS":1,"TIMESTAMP_PROFILE_0":1,"TIMESTAMP_PROFILE_COMFORT_LEVELS":1,)"
      R"("TIMESTAMP_PROFILE_TIMERS":1,"TIMESTAMP_PROFILE_TIMERS_0":1,"TIMESTAMP_DEVICE_LISTS":1,)"
      R"("TIMESTAMP_SYSTEM":1,"HUB_HOLIDAY":false,"HOLIDAY_END":0)";
  auto liveWith = [&](const std::string& member, const std::string& value) {
    // A later member of the same name wins when the reply is read.
    return "{" + stamps + ",\"" + member + "\":" + value + R"(,"devices":[]})";
  };
  struct Rig {
    FakeClient fake;
    ManualClock clock;
    Dashboard srv{Options{.hub = &fake, .workers = 2}, 4s, [this] { return clock.now(); }};
    ~Rig() { fake.Release(); }
    void Live(const std::string& reply) { fake.SetReply("GET_LIVE_DATA", reply); }
    void Act(const char* body) { ASSERT_EQ(Call(srv, "POST", "/api/action", body).status, 200); }
  };
  struct Case {
    const char* name;
    std::function<void(Rig&)> change;
    std::vector<std::string> reads;  // after GET_LIVE_DATA
    Want want = Want::kFresh;
    ReadSet also = 0;
  };
  const std::vector<std::string> seven(kEightKeys.begin() + 1, kEightKeys.end());
  const Case cases[] = {
      {"nothing changed", [](Rig&) {}, {}},
      {"the engineers' stamp", [&](Rig& r) { r.Live(liveWith("TIMESTAMP_ENGINEERS", "2")); },
       {"GET_ENGINEERS"}},
      {"a profile stamp", [&](Rig& r) { r.Live(liveWith("TIMESTAMP_PROFILE_TIMERS_0", "7")); },
       {"GET_PROFILES"}},
      {"the device lists' stamp", [&](Rig& r) { r.Live(liveWith("TIMESTAMP_DEVICE_LISTS", "2")); },
       {"GET_ZONES", "DEVICES_SN"}},
      {"the system's stamp", [&](Rig& r) { r.Live(liveWith("TIMESTAMP_SYSTEM", "2")); },
       {"GET_SYSTEM"}},
      {"a holiday begins", [&](Rig& r) { r.Live(liveWith("HUB_HOLIDAY", "true")); },
       {"GET_HOLIDAY"}},
      {"the stamps vanished", [&](Rig& r) { r.Live(R"({"devices":[]})"); },
       {"GET_SYSTEM", "GET_ENGINEERS", "GET_PROFILES", "GET_HOLIDAY", "GET_ZONES", "DEVICES_SN"}},
      {"a zone setting sent",
       [](Rig& r) { r.Act(R"({"action":"setFrost","zones":["Kitchen"],"temp":10})"); },
       {"GET_ENGINEERS"}},
      {"a temperature sent",
       [](Rig& r) { r.Act(R"({"action":"setTemp","zones":["Kitchen"],"temp":21})"); }, {}},
      {"a raw command sent",
       [](Rig& r) { r.Act(R"({"action":"raw","command":{"GET_SYSTEM":0}})"); }, seven},
      {"a read that failed",
       [](Rig& r) {
         r.fake.FailOn("GET_HOLIDAY", "simulated failure");
         ASSERT_TRUE(r.srv.status.Get(Want::kFull));
         r.fake.ClearFailures();
       },
       {"GET_HOLIDAY"}},
      {"ten minutes on", [](Rig& r) { r.clock.advance(10min); },
       {"GET_SYSTEM", "GET_ENGINEERS", "GET_PROFILES", "GET_HOLIDAY", "GET_ZONES", "DEVICES_SN"}},
      {"an hour on", [](Rig& r) { r.clock.advance(60min); }, seven},
      {"the history poller", [](Rig&) {}, {"GET_SYSTEM"}, Want::kFresh, kReadSystem},
      {"a full read", [](Rig&) {}, seven, Want::kFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.fake.SetReply("SET_FROST", R"({"result":"set"})");
    rig.fake.SetReply("SET_TEMP", R"({"result":"Temperature was set"})");
    rig.Live(liveWith("HOLIDAY_END", "0"));
    ASSERT_TRUE(rig.srv.status.Get(false));
    ASSERT_EQ(rig.fake.Count(), 8u) << "the first fetch reads all";
    rig.clock.advance(5s);
    c.change(rig);
    const size_t from = rig.fake.Count();
    ASSERT_TRUE(rig.srv.status.Get(c.want, c.also));
    std::vector<std::string> keys = rig.fake.Keys();
    ASSERT_GT(keys.size(), from);
    EXPECT_EQ(keys[from], "GET_LIVE_DATA");
    EXPECT_EQ(std::vector<std::string>(keys.begin() + from + 1, keys.end()), c.reads);
  }
}

TEST_F(StatusTest, InvalidateMakesTheNextReadFetch) {
  ASSERT_EQ(Call(srv, "GET", "/api/status").status, 200);
  srv.status.Invalidate();
  ASSERT_EQ(Call(srv, "GET", "/api/status").status, 200);
  EXPECT_EQ(fake.Count(), 16u);
  ASSERT_EQ(Call(srv, "GET", "/api/status").status, 200);
  EXPECT_EQ(fake.Count(), 16u);
}

TEST_F(StatusTest, ActionsThatReachTheHubMakeTheSnapshotStale) {
  // A change the hub refused may still be applied later, so it counts as a
  // change; one refused before anything was sent does not.
  struct Case {
    const char* name;
    const char* body;
    const char* reply;  // SET_TEMP's reply; nullptr: it fails at the wire
    int status;
    bool stale;
    bool sent;  // the error reply says the hub was sent the change
  };
  const Case cases[] = {
      {"applied", R"({"action":"setTemp","zones":["Kitchen"],"temp":21.5})",
       R"({"result":"Temperature was set"})", 200, true, false},
      {"refused by the hub", R"({"action":"setTemp","zones":["Kitchen"],"temp":21.5})",
       R"({"error":"Invalid argument to SET_TEMP, should be a valid device or array of valid devices"})",
       500, true, true},
      {"lost on the wire", R"({"action":"setTemp","zones":["Kitchen"],"temp":21.5})", nullptr, 500,
       true, true},
      {"refused here", R"({"action":"setTemp","zones":["Kitchen"],"temp":99})",
       R"({"result":"Temperature was set"})", 500, false, false},
      {"unknown action", R"({"action":"noSuchThing"})", nullptr, 400, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearFailures();
    ASSERT_EQ(Call(srv, "GET", "/api/status?force").status, 200);
    if (c.reply) {
      fake.SetReply("SET_TEMP", c.reply);
    } else {
      fake.FailOn("SET_TEMP", "read tcp: connection reset by peer");
    }
    Response r = Call(srv, "POST", "/api/action", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.Get("Cache-Control"), "no-store");
    EXPECT_TRUE(r.body.ends_with("}\n"));
    EXPECT_EQ(r.body.find("\"sent\":true") != std::string::npos, c.sent) << r.body;
    const size_t sent = fake.Count();
    ASSERT_EQ(Call(srv, "GET", "/api/status").status, 200);
    // A zone's temperature is in the live data alone.
    EXPECT_EQ(fake.Count(), sent + (c.stale ? 1 : 0));
  }
}

TEST_F(StatusTest, DecodedSubsets) {
  fake.SetReply("GET_LIVE_DATA",
                "{\"devices\":[{\"ZONE_NAME\":\"Kitchen\",\"DEVICE_ID\":3,\"OFFLINE\":true},"
                "{\"zone_name\":\"Hall\",\"device_id\":1,\"LOW_BATTERY\":true},"
                "{\"ZONE_NAME\":7,\"DEVICE_ID\":\"x\",\"OFFLINE\":\"yes\"}]}");
  fake.SetReply("GET_SYSTEM", "{\"NTP_ON\":\"Running\",\"UTC\":1714557600.5}");
  auto status = srv.status.Get(false);
  ASSERT_TRUE(status) << status.error().message;
  const auto& devs = (*status)->live.devices;
  ASSERT_EQ(devs.size(), 3u);
  EXPECT_EQ(devs[0].zoneName, "Kitchen");
  EXPECT_EQ(devs[0].deviceId, 3);
  EXPECT_TRUE(devs[0].offline);
  EXPECT_FALSE(devs[0].lowBattery);
  EXPECT_EQ(devs[1].zoneName, "Hall");  // names match ignoring case
  EXPECT_EQ(devs[1].deviceId, 1);
  EXPECT_TRUE(devs[1].lowBattery);
  EXPECT_EQ(devs[2].zoneName, "");  // wrong kinds stay empty
  EXPECT_EQ(devs[2].deviceId, 0);
  EXPECT_FALSE(devs[2].offline);
  EXPECT_EQ((*status)->system.ntpOn, "Running");
  EXPECT_DOUBLE_EQ((*status)->system.utc.value_or(0), 1714557600.5);
}

TEST_F(StatusTest, LiveReplyWithoutDevicesIsStored) {
  fake.SetReply("GET_LIVE_DATA", "{\"error\":\"Busy\"}");
  fake.SetReply("GET_SYSTEM", "[1,2]");
  auto status = srv.status.Get(true);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE((*status)->live.devices.empty());
  EXPECT_EQ((*status)->system.ntpOn, "");
  EXPECT_NE((*status)->body.find("\"live\":{\"error\":\"Busy\"}"), std::string::npos);
  EXPECT_NE((*status)->body.find("\"system\":[1,2]"), std::string::npos);
  // and it is what the cache serves
  EXPECT_EQ(Call(srv, "GET", "/api/status").body, (*status)->body);
  EXPECT_EQ(fake.Count(), 8u);
}

TEST_F(StatusTest, BlockingCallerFetchesOnItsOwnThreadAndShares) {
  fake.Hold();
  std::thread poller([&] {
    auto s = srv.status.Get(true);
    EXPECT_TRUE(s);
  });
  ASSERT_TRUE(fake.WaitCommands(1));  // the poller's fetch is under way
  auto http = Start(srv, "GET", "/api/status?force");
  fake.Release();
  poller.join();
  EXPECT_EQ(http.get().status, 200);
  EXPECT_EQ(fake.Count(), 8u);
}

}  // namespace
}  // namespace emberly::server
