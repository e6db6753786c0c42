// The detail and diagnostics endpoints.
#include <chrono>
#include <cstdio>
#include <future>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "call.h"
#include "dashboard.h"
#include "fake_client.h"
#include "hub/client.h"
#include "server/capture.h"
#include "server/server.h"

namespace emberly::server {
namespace {

using testing::Call;
using testing::Start;
using emberly::testing::FakeClient;
using testing::Dashboard;
using namespace std::chrono_literals;

// Each test builds its own Dashboard over this fixture's FakeClient, so the commands counted and
// listed by fake belong to one test only.
class DetailsTest : public ::testing::Test {
 protected:
  Options Opts() {
    // Two workers is the pool size that HubFreeEndpointsAnswerWhileTheHubHangs fills, and "1.3.1"
    // is what /api/config echoes back as version.
    return Options{.hub = &hub, .version = "1.3.1", .workers = 2};
  }
  FakeClient fake;
  hub::Client& hub = fake;
};

// Each target lacks a usable name: none at all, an empty value, a different parameter, or an empty
// first name (a later non-empty one does not count). The expected count of zero shows that these
// are refused before anything is sent to the hub.
TEST_F(DetailsTest, ZoneAndTemplogNeedAName) {
  Dashboard srv{Opts()};
  for (const char* target :
       {"/api/zone", "/api/zone?name=", "/api/zone?other=Kitchen", "/api/templog",
        "/api/templog?name=&name=Kitchen"}) {
    SCOPED_TRACE(target);
    Response r = Call(srv, "GET", target);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"name required\"}\n");
    EXPECT_EQ(r.Get("Content-Type"), "application/json; charset=utf-8");
  }
  EXPECT_EQ(fake.Count(), 0u);
}

TEST_F(DetailsTest, Zone) {
  fake.SetReply("GET_PROFILE_0", "{\"PROFILE_0\":{\"monday\":1}}");
  fake.SetReply("READ_COMFORT_LEVELS", "{ \"Kitchen\" : {} }");
  Dashboard srv{Opts()};
  // Only the first name is used, and "+" decodes to a space: every command carries "Living Room",
  // and "Hall" is ignored.
  Response r = Call(srv, "GET", "/api/zone?name=Living+Room&name=Hall");
  ASSERT_EQ(r.status, 200) << r.body;
  // The four hub replies come back as members of one object with sorted keys. Each reply is
  // re-serialised compactly, so "{ \"Kitchen\" : {} }" becomes {"Kitchen":{}}. Commands with no
  // reply set come back as the fake's default {"<key>":"ok"}.
  EXPECT_EQ(r.body,
            "{\"comfort\":{\"Kitchen\":{}},\"profile0\":{\"PROFILE_0\":{\"monday\":1}},"
            "\"roc\":{\"VIEW_ROC\":\"ok\"},\"timer0\":{\"GET_TIMER_0\":\"ok\"}}\n");
  // The hub is asked in a fixed order, profile, comfort, timer, then rate of change, which differs
  // from the key order of the body.
  EXPECT_EQ(fake.Commands(),
            (std::vector<std::string>{"{\"GET_PROFILE_0\":\"Living Room\"}",
                                      "{\"READ_COMFORT_LEVELS\":[\"Living Room\"]}",
                                      "{\"GET_TIMER_0\":\"Living Room\"}",
                                      "{\"VIEW_ROC\":[\"Living Room\"]}"}));
}

TEST_F(DetailsTest, ZoneStopsAtTheFirstFailure) {
  fake.FailOn("READ_COMFORT_LEVELS");
  Dashboard srv{Opts()};
  Response r = Call(srv, "GET", "/api/zone?name=Kitchen");
  EXPECT_EQ(r.status, 500);
  auto doc = json::Parse(r.body);
  ASSERT_TRUE(doc);
  EXPECT_FALSE((*doc)["error"].get<std::string>().empty());
  // GET_PROFILE_0 succeeded and READ_COMFORT_LEVELS failed, so two commands were sent; GET_TIMER_0
  // and VIEW_ROC never go out.
  EXPECT_EQ(fake.Count(), 2u);
}

TEST_F(DetailsTest, Templog) {
  fake.SetReply("GET_TEMPLOG", "{\"Kitchen\":[20.5, 21]}");
  Dashboard srv{Opts()};
  Response r = Call(srv, "GET", "/api/templog?name=Kitchen");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"Kitchen\":[20.5,21]}\n");
  EXPECT_EQ(fake.Commands(), std::vector<std::string>{"{\"GET_TEMPLOG\":[\"Kitchen\"]}"});
}

TEST(DetailsNoHubTest, HubErrorsAre500) {
  // A fake built this way makes each hub call fail with "no hub found yet", and both hub endpoints
  // report that as a 500.
  FakeClient hub("");
  Dashboard srv{Options{.hub = &hub}};
  for (const char* target : {"/api/zone?name=Kitchen", "/api/templog?name=Kitchen"}) {
    Response r = Call(srv, "GET", target);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"no hub found yet\"}\n");
  }
  Response config = Call(srv, "GET", "/api/config");
  // With no version in Options, /api/config still answers, giving an empty host, port 4242 and an
  // empty version.
  EXPECT_EQ(config.body, "{\"hubHost\":\"\",\"hubPort\":4242,\"version\":\"\"}\n");
}

TEST_F(DetailsTest, Log) {
  Dashboard srv{Opts()};
  Response empty = Call(srv, "GET", "/api/log");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]\n");
  // Each hub command is logged; the /api/log reads themselves are not, so after two templog calls
  // the log holds exactly two entries.
  ASSERT_EQ(Call(srv, "GET", "/api/templog?name=A").status, 200);
  ASSERT_EQ(Call(srv, "GET", "/api/templog?name=B").status, 200);
  auto log = json::Parse(Call(srv, "GET", "/api/log").body);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0]["cmd"], "{\"GET_TEMPLOG\":[\"B\"]}");  // newest first
  EXPECT_EQ((*log)[0]["ok"], true);
}

TEST_F(DetailsTest, Host) {
  Dashboard none{Opts()};
  Response r = Call(none, "GET", "/api/host");
  // Without Options::host the route answers 404 with a JSON error rather than an empty object.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{\"error\":\"host information is not available on this server\"}\n");

  Options o = Opts();
  // The host callback writes the whole body through the json::Writer it is handed; the server
  // appends only the trailing newline.
  o.host = [](json::Writer& w) { w.BeginObject().Key("hostname").String("pc").EndObject(); };
  Dashboard with{std::move(o)};
  r = Call(with, "GET", "/api/host");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"hostname\":\"pc\"}\n");
}

TEST_F(DetailsTest, ConfigAndHub) {
  Dashboard srv{Opts()};
  std::string port = std::to_string(fake.Port());
  EXPECT_EQ(Call(srv, "GET", "/api/config").body,
            "{\"hubHost\":\"127.0.0.1\",\"hubPort\":" + port + ",\"version\":\"1.3.1\"}\n");
  EXPECT_EQ(Call(srv, "GET", "/api/hub").body,
            "{\"host\":\"127.0.0.1\",\"port\":" + port +
                ",\"firmware\":\"\",\"searching\":false}\n");

  Options o = Opts();
  // A hubInfo callback replaces what /api/hub derives from the client; lastError appears in the
  // body only here, not in the default answer above.
  o.hubInfo = [] {
    return HubInfo{.host = "10.0.0.2", .port = 4242, .firmware = "2134",
                   .searching = true, .lastError = "timeout"};
  };
  Dashboard with{std::move(o)};
  EXPECT_EQ(Call(with, "GET", "/api/hub").body,
            "{\"host\":\"10.0.0.2\",\"port\":4242,\"firmware\":\"2134\",\"searching\":true,"
            "\"lastError\":\"timeout\"}\n");
}

// Whatever throws in work on the pool is answered there, once, as a 500; the
// pool carries on.
TEST_F(DetailsTest, AThrowOnTheWorkersIsA500Reply) {
  // Each thrown call still reaches the fake and is counted: one each for identify, templog and
  // zone (zone stops after GET_PROFILE_0), plus the final identify, giving 4.
  for (const char* key : {"IDENTIFY", "GET_TEMPLOG", "GET_PROFILE_0"}) fake.ThrowOn(key, "boom");
  Dashboard srv{Opts()};
  const std::pair<const char*, const char*> requests[] = {
      {"POST", "/api/action"}, {"GET", "/api/templog?name=A"}, {"GET", "/api/zone?name=A"}};
  for (const auto& [method, target] : requests) {
    SCOPED_TRACE(target);
    // Only the POST gets a body, the action that sends IDENTIFY.
    Response r = Call(srv, method, target, *method == 'P' ? R"({"action":"identify"})" : "");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"boom\"}\n");
    EXPECT_EQ(r.Get("Content-Type"), "application/json; charset=utf-8");
  }
  fake.ClearFailures();
  // The same pool still serves work after three throws, so a throw is not fatal to a worker.
  EXPECT_EQ(Call(srv, "POST", "/api/action", R"({"action":"identify"})").status, 200);
  EXPECT_EQ(fake.Count(), 4u);
}

TEST_F(DetailsTest, HubFreeEndpointsAnswerWhileTheHubHangs) {
  // Every hub reply is held from here on, so each hub-bound request blocks in the fake until
  // Release.
  fake.Hold();
  Options o = Opts();
  o.host = [](json::Writer& w) { w.BeginObject().EndObject(); };
  o.addresses = [] { return std::vector<std::string>{"192.168.1.5"}; };
  o.listenPort = 8484;
  Dashboard srv{o};
  // Hub reads that hang fill both workers and more wait behind them.
  std::vector<std::future<Response>> stuck;
  for (const char* target : {"/api/zone?name=A", "/api/zone?name=B",
                             "/api/templog?name=A", "/api/status"})
    stuck.push_back(Start(srv, "GET", target));
  // At least one hub read is in flight, so the workers are genuinely busy before the hub-free
  // routes are tried.
  ASSERT_TRUE(fake.WaitCommands(1));

  for (const char* target :
       {"/api/config", "/api/hub", "/api/host", "/api/addresses", "/phone"}) {
    SCOPED_TRACE(target);
    auto answer = Start(srv, "GET", target);
    // Each of these must be answered within a second while both workers are stuck, so none of them
    // may wait behind the hub-bound queue.
    ASSERT_EQ(answer.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(answer.get().status, 200);
  }
  fake.Release();
  // After Release all four queued requests, including /api/status, must still finish.
  for (auto& f : stuck) EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
}

TEST(ParseSinceTest, Cases) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The cases pin down the rules. Empty input, junk, a fraction, a leading space, a lone sign or
  // two signs all give 0, and one optional sign is accepted. Values past either int64 limit clamp
  // to that limit, so "9223372036854775808" gives kMax. Trailing junk after too many digits still
  // gives 0, not a clamp.
  const std::pair<const char*, int64_t> cases[] = {
      {"", 0},
      {"1714557600000", 1714557600000},
      {"+5", 5},
      {"-5", -5},
      {"abc", 0},
      {"12x", 0},
      {"1.5", 0},
      {" 5", 0},
      {"-", 0},
      {"+-5", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"-99999999999999999999999", kMin},
      {"99999999999999999999999x", 0},
  };
  for (auto [in, want] : cases) EXPECT_EQ(ParseSince(in), want) << in;
}

}  // namespace
}  // namespace emberly::server

namespace emberly::server {
namespace {

// What a capture may carry out of the house: no PIN digit, no whole serial
// number; everything else exactly as the hub sent it.
TEST(CaptureMask, PinsAndSerials) {
  struct Case {
    const char* name;
    const char* command;
    const char* reply;
    const char* want;
  };
  // PIN_NUMBER and PIN values become "****" whether sent as string or number. Serials keep only
  // their last two characters, and a numeric serial such as 123456 becomes the string "56". A
  // reply that needed masking is re-serialised with sorted keys.
  const Case cases[] = {
      {"a PIN in the live data", R"({"GET_LIVE_DATA":0})",
       R"({"devices":[{"ZONE_NAME":"Hall","PIN_NUMBER":"1234","LOCK":true}]})",
       R"({"devices":[{"LOCK":true,"PIN_NUMBER":"****","ZONE_NAME":"Hall"}]})"},
      {"a PIN as a number", R"({"GET_LIVE_DATA":0})", R"({"PIN":4321})", R"({"PIN":"****"})"},
      {"the serial list", R"({"DEVICES_SN":0})",
       R"({"Hall":[3,"0123456789AB",1],"Study":"5566778899","Attic":[9,123456,1]})",
       R"({"Attic":[9,"56",1],"Hall":[3,"AB",1],"Study":"99"})"},
      {"a serial anywhere", R"({"GET_SYSTEM":0})", R"({"x":{"SERIAL_NUMBER":"NH-0042-7719"}})",
       R"({"x":{"SERIAL_NUMBER":"19"}})"},
      // Left as sent, spacing and order included.
      {"nothing to hide", R"({"GET_SYSTEM":0})", R"({ "SPINDLE" : "1234", "PINNED": 5 })",
       R"({ "SPINDLE" : "1234", "PINNED": 5 })"},
      {"not JSON", R"({"FIRMWARE":0})", "PIN_NUMBER 1234", "PIN_NUMBER 1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MaskReply(c.command, c.reply), c.want);
  }
}

TEST(CaptureEndpoint, ReadsEachOnceAndOneCaptureAtATime) {
  FakeClient fake;
  fake.SetReply("GET_LIVE_DATA", R"({"devices":[{"ZONE_NAME":"Hall","PIN_NUMBER":"1111"}]})");
  fake.FailOn("GET_HOLIDAY", "simulated failure");
  // captureGap of 0ms keeps the thirteen reads back to back so the test stays quick.
  Dashboard srv{Options{.hub = &fake, .version = "1.3.1", .workers = 2, .captureGap = 0ms}};
  fake.Hold();
  auto first = Start(srv, "GET", "/api/capture");
  // The first capture is now blocked inside its first read, so the second request overlaps it and
  // gets 409 instead of queuing.
  ASSERT_TRUE(fake.WaitCommands(1));
  Response second = Call(srv, "GET", "/api/capture");
  EXPECT_EQ(second.status, 409) << second.body;
  fake.Release();
  Response r = first.get();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.Get("Content-Disposition").starts_with("attachment; filename=\"emberly-capture-"));
  // The fixed global reads come first, then the per-zone reads for "Hall", the ZONE_NAME found in
  // the live data. The GET_HOLIDAY failure does not stop the sequence.
  EXPECT_EQ(fake.Keys(), (std::vector<std::string>{
                             "GET_LIVE_DATA", "GET_SYSTEM", "GET_ENGINEERS", "GET_PROFILES",
                             "GET_HOLIDAY", "FIRMWARE", "GET_ZONES", "DEVICES_SN",
                             "GET_PROFILE_0", "GET_TIMER_0", "READ_COMFORT_LEVELS", "VIEW_ROC",
                             "GET_TEMPLOG"}));
  auto doc = json::Parse(r.body);
  ASSERT_TRUE(doc) << r.body;
  EXPECT_EQ((*doc)["emberly"], "1.3.1");
  const json::Value& replies = (*doc)["replies"];
  ASSERT_EQ(replies.size(), 13u);
  EXPECT_EQ(replies[0]["reply"], R"({"devices":[{"PIN_NUMBER":"****","ZONE_NAME":"Hall"}]})");
  // Index 4 is GET_HOLIDAY: a failed read is recorded with a null reply and its error text,
  // keeping each reply at the same index as its command.
  EXPECT_TRUE(replies[4]["reply"].is_null());
  EXPECT_EQ(replies[4]["error"], "simulated failure");
  EXPECT_EQ(replies[12]["command"], R"({"GET_TEMPLOG":["Hall"]})");
  // Done: the next one may start.
  EXPECT_EQ(Call(srv, "GET", "/api/capture").status, 200);
}

}  // namespace
}  // namespace emberly::server
