/*
 * Drives RunAction end to end with a FakeClient that records every command text it is given and
 * answers with scripted replies, falling back to a reply holding every word the actions look for.
 * Table-driven tests cover the exact command bytes per action, decoding and lookup errors,
 * argument checks, reply checks, multi-command actions that stop at a failure, a missing hub, and
 * origin checks. Later tests call CheckNum, Truthy, ParseHolidayTime and HolidayStamp directly to
 * reach branches the endpoint cannot. Status 400 marks a request that could not be decoded or
 * looked up, 500 a failed action and 403 a refused origin.
 */
#include "server/actions.h"

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "fake_client.h"
#include "hub/client.h"
#include "json/json.h"
#include "server/actions_internal.h"

namespace emberly::server {
namespace {

using emberly::testing::FakeClient;
using namespace std::chrono_literals;

// A reply whose "result" holds every word any action looks for.
constexpr const char* kAllWords =
    R"({"result":"temperature was set, hold, frost, timer, lock, unlock, )"
    R"(set, limit, profile, away, holiday, format, timezone, dst, ntp, )"
    R"(date, time, flash, channel"})";

// Command texts as the hub client is given them, in order. (The terminator
// the client adds on the wire is the hub client's own test.)
using Texts = std::vector<std::string>;

// The message passes through json::Quote, so quotes and control characters in the expected text
// are escaped the same way the endpoint escapes them. For example, unknown action "" becomes
// {"error":"unknown action \"\""}.
std::string ErrorBody(const std::string& message) {
  return "{\"error\":" + json::Quote(message) + "}";
}

class ActionsTest : public ::testing::Test {
 protected:
  // With this fallback every action's reply-word check passes unless a test scripts other replies.
  ActionsTest() { fake_.SetFallback(kAllWords); }

  // An empty origin with this host is a combination the origin tests show is allowed, so most
  // tests never hit the 403 path.
  ActionOutcome Run(std::string_view body, std::string_view origin = "",
                    std::string_view host = "localhost:8484") {
    ActionContext ctx;
    ctx.hub = &hub_;
    ctx.body = body;
    ctx.origin = origin;
    ctx.host = host;
    return RunAction(ctx);
  }

  FakeClient fake_;
  // ActionContext takes a hub::Client pointer, and this reference is the base-class view of fake_.
  hub::Client& hub_ = fake_;
};

// Every action's exact command bytes, in the order sent.
struct WireCase {
  const char* body;
  std::vector<std::string> commands;
};

const WireCase kWireCases[] = {
    {R"({"action":"setTemp","zones":["Kitchen"],"temp":21.5})",
     {R"({"SET_TEMP":[21.5,["Kitchen"]]})"}},
    {R"({"action":"setTemp","zones":["<Kids> & Co","Hall"],"temp":"20"})",
     {R"({"SET_TEMP":[20,["\u003cKids\u003e \u0026 Co","Hall"]]})"}},
    {R"({"action":"hold","temp":22,"hours":1,"zones":["A","B"]})",
     {R"({"HOLD":[{"hours":1,"id":"A","minutes":0,"temp":22},["A"]]})",
      R"({"HOLD":[{"hours":1,"id":"B","minutes":0,"temp":22},["B"]]})"}},
    {R"({"action":"hold","temp":"21.5","hours":"2","minutes":30.5,"zones":["A"]})",
     {R"({"HOLD":[{"hours":2,"id":"A","minutes":30.5,"temp":21.5},["A"]]})"}},
    {R"({"action":"cancelHold","zones":["A"]})",
     {R"({"HOLD":[{"hours":0,"id":"A","minutes":0,"temp":20},["A"]]})"}},
    {R"({"action":"standby","zones":["A"],"on":"1"})", {R"({"FROST_ON":["A"]})"}},
    {R"({"action":"standby","zones":["A"],"on":false})", {R"({"FROST_OFF":["A"]})"}},
    {R"({"action":"timer","zones":["A","B"],"on":true})",
     {R"({"TIMER_ON":["A","B"]})"}},
    {R"({"action":"timer","zones":["A"]})", {R"({"TIMER_OFF":["A"]})"}},
    {R"({"action":"lock","pin":"0123","zones":["A"]})",
     {R"({"LOCK":[[0,1,2,3],["A"]]})"}},
    {R"({"action":"unlock","zones":["A"]})", {R"({"UNLOCK":["A"]})"}},
    {R"({"action":"renameZone","from":" Kitchen ","to":"Galley"})",
     {R"({"ZONE_TITLE":["Kitchen","Galley"]})"}},
    {R"({"action":"setFrost","temp":12,"zones":["A"]})",
     {R"({"SET_FROST":[12,["A"]]})"}},
    {R"({"action":"setDiff","value":"1.5","zones":["A"]})",
     {R"({"SET_DIFF":[1.5,["A"]]})"}},
    {R"({"action":"setDelay","value":15,"zones":["A"]})",
     {R"({"SET_DELAY":[15,["A"]]})"}},
    {R"({"action":"setPreheat","value":0,"zones":["A"]})",
     {R"({"SET_PREHEAT":[0,["A"]]})"}},
    {R"({"action":"setFloor","value":28.0,"zones":["A"]})",
     {R"({"SET_FLOOR":[28,["A"]]})"}},
    {R"({"action":"setUserLimit","value":30,"zones":["A"]})",
     {R"({"USER_LIMIT":[30,["A"]]})"}},
    {R"({"action":"setComfortLevels","zone":" A ","levels":{"wake":["07:00",21.0],"leave":["08:30",16.5]}})",
     {R"({"SET_COMFORT_LEVELS":[{"leave":["08:30",16.5],"wake":["07:00",21]},["A"]]})"}},
    {R"({"action":"runProfile","profileId":2.7,"zones":["A"]})",
     {R"({"RUN_PROFILE_ID":[2,["A"]]})"}},
    {R"({"action":"clearProfile","zones":["A"]})",
     {R"({"CLEAR_CURRENT_PROFILE":["A"]})"}},
    {R"({"action":"storeProfile","name":" Winter ","info":{"b":1,"a":[2.0,"x"]}})",
     {R"({"STORE_PROFILE":{"info":{"a":[2,"x"],"b":1},"name":"Winter"}})"}},
    {R"({"action":"deleteProfile","name":"Winter"})",
     {R"({"CLEAR_PROFILE":"Winter"})"}},
    {R"({"action":"renameProfile","from":"Old","to":"New"})",
     {R"({"PROFILE_TITLE":["Old","New"]})"}},
    {R"({"action":"away","on":true})", {R"({"AWAY_ON":0})"}},
    {R"({"action":"away","on":0})", {R"({"AWAY_OFF":0})"}},
    {R"({"action":"holiday","start":"2025-12-24T18:00","end":"2026-01-05T07:30:00+01:00"})",
     {R"({"HOLIDAY":["18000024122025","07300005012026"]})"}},
    {R"({"action":"cancelHoliday"})", {R"({"CANCEL_HOLIDAY":0})"}},
    {R"({"action":"setFormat","format":"5DAY/2DAY"})",
     {R"({"SET_FORMAT":"5DAY/2DAY"})"}},
    {R"({"action":"setTempFormat","unit":"F"})", {R"({"SET_TEMP_FORMAT":"F"})"}},
    {R"({"action":"timezone","tz":-5.5})", {R"({"TIME_ZONE":-5.5})"}},
    {R"({"action":"dst","on":true,"region":"EU"})", {R"({"DST_ON":"EU"})"}},
    {R"({"action":"dst","on":false,"region":"NZ"})", {R"({"DST_OFF":0})"}},
    {R"({"action":"ntp","on":"true"})", {R"({"NTP_ON":0})"}},
    {R"({"action":"ntp"})", {R"({"NTP_OFF":0})"}},
    {R"({"action":"setDateTime","year":2025,"month":12,"day":24,"hour":18.9,"minute":"5"})",
     {R"({"SET_DATE":[2025,12,24]})", R"({"SET_TIME":[18,5]})"}},
    {R"({"action":"identify"})", {R"({"IDENTIFY":0})"}},
    {R"({"action":"setChannel","channel":26})", {R"({"SET_CHANNEL":26})"}},
    {R"({"action":"raw","command":"{\"GET_ZONES\":0}"})", {R"({"GET_ZONES":0})"}},
};

TEST_F(ActionsTest, EveryActionSendsItsExactCommands) {
  for (const auto& c : kWireCases) {
    SCOPED_TRACE(c.body);
    // A fresh fake per case keeps Commands() to this case's sends only.
    FakeClient fake;
    fake.SetFallback(kAllWords);
    hub::Client& hub = fake;
    ActionContext ctx;
    ctx.hub = &hub;
    ctx.body = c.body;
    ActionOutcome out = RunAction(ctx);
    EXPECT_EQ(out.status, 200) << out.body;
    EXPECT_TRUE(out.invalidate);
    EXPECT_EQ(fake.Commands(), Texts(c.commands));
    // Actions that may send several commands answer with a list.
    std::string action = json::Parse(c.body)->at("action");
    // Only these three wrap their results in a list, even when one command is sent. For example,
    // cancelHold for zone A answers [reply].
    bool list = action == "hold" || action == "cancelHold" || action == "setDateTime";
    std::string result;
    // One copy of the fallback reply per command, joined by commas; setDateTime's two commands
    // give reply,reply.
    for (size_t i = 0; i < c.commands.size(); ++i)
      result += (i ? "," : "") + std::string(kAllWords);
    if (list) result = "[" + result + "]";
    // The hub's reply is embedded verbatim as the result value, not re-encoded as a string.
    EXPECT_EQ(out.body, R"({"ok":true,"result":)" + result + "}");
  }
}

// rediscover is not in this list: the endpoint answers it itself.
TEST_F(ActionsTest, TableHoldsEveryActionOnce) {
  const char* names[] = {
      "setTemp",       "hold",          "cancelHold",     "standby",
      "timer",         "lock",          "unlock",         "renameZone",
      "setFrost",      "setDiff",       "setDelay",       "setPreheat",
      "setFloor",      "setUserLimit",  "setComfortLevels", "runProfile",
      "clearProfile",  "storeProfile",  "deleteProfile",  "renameProfile",
      "away",          "holiday",       "cancelHoliday",  "setFormat",
      "setTempFormat", "timezone",      "dst",            "ntp",
      "setDateTime",   "syncTimeFromPc", "identify",      "setChannel",
      "raw"};
  const ActionTable& table = Actions();
  // Matching the size and then finding each of the 33 distinct names proves the table holds
  // exactly these actions.
  EXPECT_EQ(table.size(), std::size(names));
  for (const char* n : names) EXPECT_TRUE(table.contains(n)) << n;
}

TEST_F(ActionsTest, SyncTimeFromPcSendsLocalDateAndMinute) {
  // Builds the two commands from the local calendar parts of a given instant, so the expectation
  // uses the same time-zone rules as the code.
  auto expected = [](clock::SysTime t) {
    clock::LocalParts p = clock::Local(t);
    return Texts({"{\"SET_DATE\":[" + std::to_string(p.year) + "," +
                     std::to_string(p.month) + "," + std::to_string(p.day) + "]}",
                 "{\"SET_TIME\":[" + std::to_string(p.hour) + "," +
                     std::to_string(p.minute) + "]}"});
  };
  // Taking the time on both sides of the call lets the check pass even if the minute turns over
  // during it.
  auto before = std::chrono::system_clock::now();
  ActionOutcome out = Run(R"({"action":"syncTimeFromPc"})");
  auto after = std::chrono::system_clock::now();
  EXPECT_EQ(out.status, 200) << out.body;
  auto got = fake_.Commands();
  EXPECT_TRUE(got == expected(before) || got == expected(after));

  // One second before midnight (UTC, and whatever local time that is) keeps
  // its minute: seconds are dropped, never rounded.
  FakeClient fake;
  fake.SetFallback(kAllWords);
  hub::Client& hub = fake;
  // SyncTimeAt takes the instant explicitly, so this case is deterministic. The 0.9 s before the
  // next minute must not round up to it.
  clock::SysTime late = clock::FromUnixMillis(1766620799900);  // 2025-12-24T23:59:59.9Z
  ASSERT_TRUE(SyncTimeAt(hub, late));
  EXPECT_EQ(fake.Commands(), expected(late));
}

// The endpoint itself: decoding, lookup and rediscover, with nothing sent.
struct EndpointCase {
  std::string body;
  int status;
  std::string reply;
};

// A missing or non-string action is reported with an empty name, and the key and the name are both
// case-sensitive. A quote and a newline in the name are escaped once in the message and again by
// ErrorBody. Non-objects name their JSON type. rediscover answers "searching" even with no search
// callback set in the context.
TEST_F(ActionsTest, EndpointErrors) {
  const EndpointCase cases[] = {
      {"", 400, ErrorBody("unknown action \"\"")},
      {" \n\t", 400, ErrorBody("unknown action \"\"")},
      {"null", 400, ErrorBody("unknown action \"\"")},
      {"{}", 400, ErrorBody("unknown action \"\"")},
      {R"({"action":5})", 400, ErrorBody("unknown action \"\"")},
      {R"({"Action":"setTemp","temp":21,"zones":["A"]})", 400,
       ErrorBody("unknown action \"\"")},
      {R"({"action":"SetTemp","temp":21,"zones":["A"]})", 400,
       ErrorBody("unknown action \"SetTemp\"")},
      {R"({"action":"no\"pe\n"})", 400,
       ErrorBody("unknown action \"no\\\"pe\\n\"")},
      {"[1,2]", 400, ErrorBody("bad JSON: expected an object, got array")},
      {R"("setTemp")", 400, ErrorBody("bad JSON: expected an object, got string")},
      {"42", 400, ErrorBody("bad JSON: expected an object, got number")},
      {R"({"action":"setTemp","temp":1e400,"zones":["A"]})", 400,
       ErrorBody("bad JSON: number overflow parsing '1e400'")},
      {std::string(1001, '[') + std::string(1001, ']'), 400,
       ErrorBody("bad JSON: nesting deeper than 1000 levels")},
      {R"({"action":"rediscover"})", 200, R"({"ok":true,"result":"searching"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    ActionOutcome out = Run(c.body);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.body, c.reply);
    // None of these reached the hub, so none may invalidate the cache.
    EXPECT_FALSE(out.invalidate);
  }
  // Broken JSON, trailing text, and white space JSON does not know.
  for (const char* cut : {"{\"action\":", "{\"action\":\"identify\"", "{,}",
                          "{\"action\":\"identify\"} {}", "\u00a0"}) {
    ActionOutcome out = Run(cut);
    EXPECT_EQ(out.status, 400);
    EXPECT_TRUE(out.body.starts_with(R"({"error":"bad JSON: )")) << out.body;
  }
  EXPECT_TRUE(fake_.Commands().empty());
}

TEST_F(ActionsTest, BodyOverTheLimitIsBadJson) {
  // 2 MiB of valid JSON arrives cut to its first MiB.
  std::string body = R"({"action":"raw","command":{"X":")" +
                     std::string(2 << 20, 'a') + "\"}}";
  ActionContext ctx;
  ctx.hub = &hub_;
  ctx.body = std::string_view(body).substr(0, 1 << 20);
  // With this flag set, the fixed size message replaces whatever the decoder would have said about
  // the cut text.
  ctx.bodyTruncated = true;
  ActionOutcome out = RunAction(ctx);
  EXPECT_EQ(out.status, 400);
  EXPECT_EQ(out.body, ErrorBody("bad JSON: http: request body too large"));
  EXPECT_FALSE(out.invalidate);

  // Without the flag the cut text still fails as JSON.
  ctx.bodyTruncated = false;
  out = RunAction(ctx);
  EXPECT_EQ(out.status, 400);
  EXPECT_TRUE(out.body.starts_with(R"({"error":"bad JSON: )")) << out.body;
  EXPECT_TRUE(fake_.Commands().empty());
}

TEST_F(ActionsTest, RediscoverCallsTheSearchAndKeepsTheCache) {
  int calls = 0;
  ActionContext ctx;
  ctx.hub = &hub_;
  // Extra fields such as "zones":5 are ignored by rediscover.
  ctx.body = R"({"action":"rediscover","zones":5})";
  ctx.rediscover = [&] { ++calls; };
  ActionOutcome out = RunAction(ctx);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, R"({"ok":true,"result":"searching"})");
  // A search changes nothing on the hub, so the cache stays.
  EXPECT_FALSE(out.invalidate);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(fake_.Commands().empty());
}

// Argument handling: either the exact error (nothing sent) or the commands.
struct ArgCase {
  const char* body;
  // A string holds the exact expected error message; a vector holds the commands that must be
  // sent.
  std::variant<std::string, std::vector<std::string>> want;
};

// Gives a braced list a definite vector type, so each case's initializer picks the command-list
// alternative of the variant.
std::vector<std::string> Cmds(std::vector<std::string> c) { return c; }

// Numbers may be strings with surrounding white space or an exponent, but not commas, hex, NaN,
// inf or overflow. Messages print values like %g, so "1e7" shows as 1e+07, and "1e-400" underflows
// to 0 and fails the range check. temp is checked before zones. Zones are neither trimmed nor
// deduplicated. A PIN needs exactly four ASCII digits, so 123 is not zero-padded. Range checks see
// the uncut value (999.5 and 10.5 fail) before integers are cut. dst defaults to UK. A holiday
// start is checked before its end.
const ArgCase kArgCases[] = {
    // Numbers.
    {R"({"action":"setTemp","temp":" 21.5 ","zones":["A"]})",
     Cmds({R"({"SET_TEMP":[21.5,["A"]]})"})},
    {R"({"action":"setTemp","temp":"+2.15e1","zones":["A"]})",
     Cmds({R"({"SET_TEMP":[21.5,["A"]]})"})},
    {R"({"action":"setTemp","temp":"21,5","zones":["A"]})", "temp must be a number"},
    {R"({"action":"setTemp","temp":true,"zones":["A"]})", "temp must be a number"},
    {R"({"action":"setTemp","temp":null,"zones":["A"]})", "temp must be a number"},
    {R"({"action":"setTemp","temp":[21],"zones":["A"]})", "temp must be a number"},
    {R"({"action":"setTemp","temp":"","zones":["A"]})", "temp must be a number"},
    {R"({"action":"setTemp","temp":"0x10","zones":["A"]})", "temp must be a number"},
    {R"({"action":"setTemp","temp":"NaN","zones":["A"]})", "temp must be a number"},
    {R"({"action":"setTemp","temp":"inf","zones":["A"]})", "temp must be a number"},
    {R"({"action":"setTemp","temp":"1e400","zones":["A"]})", "temp must be a number"},
    {R"({"action":"setTemp","zones":["A"]})", "temp required"},
    {R"({"action":"setTemp","temp":35,"zones":["A"]})",
     Cmds({R"({"SET_TEMP":[35,["A"]]})"})},
    {R"({"action":"setTemp","temp":5,"zones":["A"]})",
     Cmds({R"({"SET_TEMP":[5,["A"]]})"})},
    {R"({"action":"setTemp","temp":35.01,"zones":["A"]})",
     "temp 35.01 out of range 5..35"},
    {R"({"action":"setTemp","temp":"1e7","zones":["A"]})",
     "temp 1e+07 out of range 5..35"},
    {R"({"action":"setTemp","temp":-13,"zones":["A"]})",
     "temp -13 out of range 5..35"},
    {R"({"action":"setTemp","temp":"1e-400","zones":["A"]})",
     "temp 0 out of range 5..35"},
    {R"({"action":"setTemp","temp":40})", "temp 40 out of range 5..35"},
    // Zones.
    {R"({"action":"setTemp","temp":21,"zones":["A",""]})",
     "zones must be a non-empty array of zone names"},
    {R"({"action":"setTemp","temp":21,"zones":[]})",
     "zones must be a non-empty array of zone names"},
    {R"({"action":"setTemp","temp":21,"zones":"A"})",
     "zones must be a non-empty array of zone names"},
    {R"({"action":"setTemp","temp":21,"zones":[1]})",
     "zones must be a non-empty array of zone names"},
    {R"({"action":"setTemp","temp":21})",
     "zones must be a non-empty array of zone names"},
    {R"({"action":"unlock","zones":[" A ","B"," A "]})",
     Cmds({R"({"UNLOCK":[" A ","B"," A "]})"})},
    // PIN.
    {R"({"action":"lock","pin":1234,"zones":["A"]})",
     Cmds({R"({"LOCK":[[1,2,3,4],["A"]]})"})},
    {R"({"action":"lock","pin":"1234","zones":["A"]})",
     Cmds({R"({"LOCK":[[1,2,3,4],["A"]]})"})},
    {R"({"action":"lock","pin":"12a4","zones":["A"]})", "PIN must be 4 digits"},
    {R"({"action":"lock","pin":"123","zones":["A"]})", "PIN must be 4 digits"},
    {R"({"action":"lock","pin":123,"zones":["A"]})", "PIN must be 4 digits"},
    {R"({"action":"lock","pin":"12345","zones":["A"]})", "PIN must be 4 digits"},
    {R"({"action":"lock","pin":" 1234","zones":["A"]})", "PIN must be 4 digits"},
    {R"({"action":"lock","pin":1234.5,"zones":["A"]})", "PIN must be 4 digits"},
    {R"({"action":"lock","pin":-123,"zones":["A"]})", "PIN must be 4 digits"},
    {R"({"action":"lock","pin":true,"zones":["A"]})", "PIN must be 4 digits"},
    {R"({"action":"lock","pin":"１２３４","zones":["A"]})", "PIN must be 4 digits"},
    {R"({"action":"lock"})", "PIN must be 4 digits"},
    {R"({"action":"lock","pin":"1234"})",
     "zones must be a non-empty array of zone names"},
    // Optional numbers.
    {R"({"action":"hold","temp":21,"hours":"","minutes":null,"zones":["A"]})",
     Cmds({R"({"HOLD":[{"hours":0,"id":"A","minutes":0,"temp":21},["A"]]})"})},
    {R"({"action":"hold","temp":21,"hours":100,"zones":["A"]})",
     "hours 100 out of range 0..99"},
    {R"({"action":"hold","temp":21,"hours":" ","zones":["A"]})",
     "hours must be a number"},
    {R"({"action":"hold","temp":21,"minutes":60,"zones":["A"]})",
     "minutes 60 out of range 0..59"},
    {R"({"action":"hold","hours":1,"zones":["A"]})", "temp required"},
    {R"({"action":"hold","temp":21,"zones":["A",""]})",
     "zones must be a non-empty array of zone names"},
    {R"({"action":"cancelHold","zones":[]})",
     "zones must be a non-empty array of zone names"},
    // Switches.
    {R"({"action":"standby","zones":["A"],"on":"yes"})", Cmds({R"({"FROST_OFF":["A"]})"})},
    {R"({"action":"standby","zones":["A"]})", Cmds({R"({"FROST_OFF":["A"]})"})},
    {R"({"action":"standby","zones":["A"],"on":2})", Cmds({R"({"FROST_ON":["A"]})"})},
    {R"({"action":"standby","zones":["A"],"on":"True"})", Cmds({R"({"FROST_OFF":["A"]})"})},
    {R"({"action":"standby","on":true})", "zones must be a non-empty array of zone names"},
    {R"({"action":"ntp","on":"true"})", Cmds({R"({"NTP_ON":0})"})},
    {R"({"action":"ntp","on":"TRUE"})", Cmds({R"({"NTP_OFF":0})"})},
    // Texts.
    {R"({"action":"renameZone","from":"A","to":"   "})", "from/to required"},
    {R"({"action":"renameZone","from":5,"to":"B"})", "from/to required"},
    {R"({"action":"setComfortLevels","zone":"A","levels":[]})",
     "zone and levels required"},
    {R"({"action":"setComfortLevels","zone":" ","levels":{}})",
     "zone and levels required"},
    {R"({"action":"storeProfile","name":"P","info":null})", "name and info required"},
    {R"({"action":"storeProfile","name":"P"})", "name and info required"},
    {R"({"action":"storeProfile","name":" ","info":{}})", "name and info required"},
    {R"({"action":"storeProfile","name":"P","info":0})",
     Cmds({R"({"STORE_PROFILE":{"info":0,"name":"P"}})"})},
    {R"({"action":"deleteProfile","name":""})", "name required"},
    {R"({"action":"renameProfile","from":"A"})", "from/to required"},
    {R"({"action":"setFormat","format":"7day"})",
     "format must be one of NONPROGRAMMABLE, 24HOURSFIXED, 5DAY/2DAY, 7DAY"},
    {R"({"action":"setFormat","format":" 7DAY "})", Cmds({R"({"SET_FORMAT":"7DAY"})"})},
    {R"({"action":"setTempFormat","unit":"c"})", "unit must be C or F"},
    // Profiles, time zone, channel: integers are cut, bounds still apply.
    {R"({"action":"runProfile","profileId":0,"zones":["A"]})",
     "profileId 0 out of range 1..999"},
    {R"({"action":"runProfile","profileId":999.5,"zones":["A"]})",
     "profileId 999.5 out of range 1..999"},
    {R"({"action":"runProfile","profileId":"999","zones":["A"]})",
     Cmds({R"({"RUN_PROFILE_ID":[999,["A"]]})"})},
    {R"({"action":"timezone","tz":15})", "tz 15 out of range -12..14"},
    {R"({"action":"timezone","tz":-12})", Cmds({R"({"TIME_ZONE":-12})"})},
    {R"({"action":"setChannel","channel":11.9})", Cmds({R"({"SET_CHANNEL":11})"})},
    {R"({"action":"setChannel","channel":10.5})", "channel 10.5 out of range 11..26"},
    // Daylight saving.
    {R"({"action":"dst","on":true})", Cmds({R"({"DST_ON":"UK"})"})},
    {R"({"action":"dst","on":true,"region":" NZ "})", Cmds({R"({"DST_ON":"NZ"})"})},
    {R"({"action":"dst","on":false,"region":"FR"})", "region must be UK, EU or NZ"},
    {R"({"action":"dst","on":true,"region":"uk"})", "region must be UK, EU or NZ"},
    // Date and time: each number within its own bounds, no calendar check.
    {R"({"action":"setDateTime","year":2025,"month":13,"day":1,"hour":0,"minute":0})",
     "month 13 out of range 1..12"},
    {R"({"action":"setDateTime","month":1,"day":1,"hour":0,"minute":0})",
     "year required"},
    {R"({"action":"setDateTime","year":2019,"month":13})",
     "year 2019 out of range 2020..2099"},
    {R"({"action":"setDateTime","year":2025,"month":2,"day":31,"hour":23,"minute":59})",
     Cmds({R"({"SET_DATE":[2025,2,31]})", R"({"SET_TIME":[23,59]})"})},
    // Holiday.
    {R"({"action":"holiday","start":"2025-12-24T18:00"})", "holiday dates required"},
    {R"({"action":"holiday","start":"2025-12-24T18:00","end":"  "})",
     "holiday dates required"},
    {R"({"action":"holiday","start":5,"end":"2025-12-24T18:00"})",
     "holiday dates required"},
    {R"({"action":"holiday","start":"2025-12-24T18:00","end":"2025-13-01T10:00"})",
     "bad date \"2025-13-01T10:00\""},
    {R"({"action":"holiday","start":" 2025-02-30T10:00 ","end":"x"})",
     "bad date \"2025-02-30T10:00\""},
    {R"({"action":"holiday","start":"2025-03-05T7:30","end":"2025-12-24T18:00:05.250"})",
     Cmds({R"({"HOLIDAY":["07300005032025","18000524122025"]})"})},
    {R"({"action":"holiday","start":"2025-12-24T18:00:00Z","end":"2026-01-02T09:15:00-05:00"})",
     Cmds({R"({"HOLIDAY":["18000024122025","09150002012026"]})"})},
    // Raw commands.
    {R"({"action":"raw","command":{"GET_ZONES":0}})", Cmds({R"({"GET_ZONES":0})"})},
    {R"({"action":"raw","command":" {\"X\" : [1.0, \"<\"]} "})",
     Cmds({R"({"X":[1,"\u003c"]})"})},
    {R"({"action":"raw","command":{"A":1,"B":2}})",
     "command must be a single-key JSON object"},
    {R"({"action":"raw","command":{}})", "command must be a single-key JSON object"},
    {R"({"action":"raw","command":"{}"})", "command must be a single-key JSON object"},
    {R"({"action":"raw","command":"null"})", "command must be a single-key JSON object"},
    {R"({"action":"raw","command":5})", "command must be a single-key JSON object"},
    {R"({"action":"raw"})", "command must be a single-key JSON object"},
    {R"({"action":"raw","command":"[1]"})",
     "command is not valid JSON: expected an object, got array"},
};

TEST_F(ActionsTest, ArgumentChecks) {
  for (const auto& c : kArgCases) {
    SCOPED_TRACE(c.body);
    FakeClient fake;
    fake.SetFallback(kAllWords);
    hub::Client& hub = fake;
    ActionContext ctx;
    ctx.hub = &hub;
    ctx.body = c.body;
    ActionOutcome out = RunAction(ctx);
    if (const auto* message = std::get_if<std::string>(&c.want)) {
      // An argument error answers 500 with the exact message and must stop the action before
      // anything is sent.
      EXPECT_EQ(out.status, 500);
      EXPECT_EQ(out.body, ErrorBody(*message));
      EXPECT_FALSE(out.invalidate);
      EXPECT_TRUE(fake.Commands().empty());
    } else {
      EXPECT_EQ(out.status, 200) << out.body;
      // A passing case checks only the sent commands, since the fallback reply satisfies every
      // check.
      EXPECT_EQ(fake.Commands(),
                Texts(std::get<std::vector<std::string>>(c.want)));
    }
  }
}

TEST_F(ActionsTest, RawCommandNotJsonCarriesTheDecoderMessage) {
  // An unclosed object, empty text and trailing text all fail as JSON, and the decoder's own
  // message follows the fixed prefix.
  for (const char* text : {"{bad", "", "{\"A\":1} x"}) {
    SCOPED_TRACE(text);
    json::Value req = {{"action", "raw"}, {"command", text}};
    ActionOutcome out = Run(json::Dump(req));
    EXPECT_EQ(out.status, 500);
    EXPECT_TRUE(out.body.starts_with(R"({"error":"command is not valid JSON: )"))
        << out.body;
  }
  EXPECT_TRUE(fake_.Commands().empty());
}

TEST_F(ActionsTest, RawTextAndObjectSendTheSameBytes) {
  // Both forms are decoded and dumped again, so spacing and key order cannot differ between them.
  Run(R"({"action":"raw","command":"{\"GET_TEMPLOG\":[\"A\",\"B\"]}"})");
  Run(R"({"action":"raw","command":{"GET_TEMPLOG":["A","B"]}})");
  auto got = fake_.Commands();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], got[1]);
  // The one-element Texts only turns the literal into a std::string for the comparison.
  EXPECT_EQ(got[0], Texts({R"({"GET_TEMPLOG":["A","B"]})"})[0]);
}

TEST_F(ActionsTest, RawPassesHubErrorsOnAsResults) {
  // raw does not look for errors in the reply: the hub's error comes back as a 200 result and
  // still invalidates the cache.
  fake_.Script({R"({"error":"Invalid argument"})"});
  ActionOutcome out = Run(R"({"action":"raw","command":{"X":0}})");
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, R"({"ok":true,"result":{"error":"Invalid argument"}})");
  EXPECT_TRUE(out.invalidate);
}

// Reply checks on a one-command action.
struct ReplyCase {
  // Despite its name, this holds the whole request body.
  const char* action;  // request body
  const char* reply;
  int status;
  std::string body;
};

TEST_F(ActionsTest, ReplyChecks) {
  const char* setTemp = R"({"action":"setTemp","temp":21,"zones":["A"]})";
  const char* setFloor = R"({"action":"setFloor","value":21,"zones":["A"]})";
  const char* limit = R"({"action":"setUserLimit","value":21,"zones":["A"]})";
  // Word matching ignores case and looks for a substring, so "TEMPERATURE WAS SET <ok>" passes. An
  // "error" key, matched in any case, fails the action unless its value is null, and it wins over
  // a good result. Strings are shown as they are, numbers like %g (1000000 as 1e+06), and other
  // values as JSON. A non-string result, a missing result or an array reply passes. setFloor
  // accepts any result text, but setUserLimit fails on a reply lacking "limit".
  const ReplyCase cases[] = {
      {setTemp, R"({"result":"Temperature was set"})", 200,
       R"({"ok":true,"result":{"result":"Temperature was set"}})"},
      {setTemp, R"( { "result" : "TEMPERATURE WAS SET <ok>" } )", 200,
       R"({"ok":true,"result":{"result":"TEMPERATURE WAS SET \u003cok\u003e"}})"},
      {setTemp, R"({"error":"Invalid argument"})", 500, ErrorBody("Invalid argument")},
      {setTemp, R"({"error":"Invalid argument","result":"Temperature was set"})",
       500, ErrorBody("Invalid argument")},
      {setTemp, R"({"ERROR":"Zone unknown"})", 500, ErrorBody("Zone unknown")},
      {setTemp, R"({"error":42.5})", 500, ErrorBody("42.5")},
      {setTemp, R"({"error":1000000})", 500, ErrorBody("1e+06")},
      {setTemp, R"({"error":false})", 500, ErrorBody("false")},
      {setTemp, R"({"error":{"code":7,"why":["x"]}})", 500,
       ErrorBody(R"({"code":7,"why":["x"]})")},
      {setTemp, R"({"error":null,"result":"temperature was set"})", 200,
       R"({"ok":true,"result":{"error":null,"result":"temperature was set"}})"},
      {setTemp, R"({"result":"Temperature was not changed"})", 500,
       ErrorBody(R"(unexpected hub reply: {"result":"Temperature was not changed"})")},
      {setTemp, R"({"result":5})", 200, R"({"ok":true,"result":{"result":5}})"},
      {setTemp, R"({"STATUS":"fine"})", 200, R"({"ok":true,"result":{"STATUS":"fine"}})"},
      {setTemp, R"([1,2])", 200, R"({"ok":true,"result":[1,2]})"},
      {setFloor, R"({"result":"anything at all"})", 200,
       R"({"ok":true,"result":{"result":"anything at all"}})"},
      {setFloor, R"({"error":"no floor sensor"})", 500, ErrorBody("no floor sensor")},
      {limit, R"({"result":"set"})", 500,
       ErrorBody(R"(unexpected hub reply: {"result":"set"})")},
      {limit, R"({"result":"User limit set"})", 200,
       R"({"ok":true,"result":{"result":"User limit set"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " <- " + c.reply);
    fake_.Script({c.reply});
    ActionOutcome out = Run(c.action);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.body, c.body);
    // The cache is invalidated exactly when the action succeeds.
    EXPECT_EQ(out.invalidate, c.status == 200);
  }
}

TEST_F(ActionsTest, MultiCommandActionsStopAtTheFirstFailure) {
  const std::string holdA =
      R"({"HOLD":[{"hours":1,"id":"A","minutes":0,"temp":22},["A"]]})";
  const std::string holdB =
      R"({"HOLD":[{"hours":1,"id":"B","minutes":0,"temp":22},["B"]]})";
  const char* holdAB = R"({"action":"hold","temp":22,"hours":1,"zones":["A","B"]})";
  {
    FakeClient fake;
    fake.SetFallback(kAllWords);
    hub::Client& hub = fake;
    // A's hold succeeds and B's is refused: the action fails with B's error, and A's hold, already
    // sent, stays in force.
    fake.Script({R"({"result":"HOLD set"})", R"({"error":"Invalid argument"})"});
    ActionOutcome out = RunAction({&hub, holdAB, false, "", "", nullptr});
    EXPECT_EQ(out.status, 500);
    EXPECT_EQ(out.body, ErrorBody("Invalid argument"));
    EXPECT_FALSE(out.invalidate);
    EXPECT_EQ(fake.Commands(), Texts({holdA, holdB}));  // A's hold was sent
  }
  {
    FakeClient fake;
    fake.SetFallback(kAllWords);
    hub::Client& hub = fake;
    // The first reply lacks the expected word, so the action stops there and B's hold is never
    // sent.
    fake.Script({R"({"result":"nothing"})"});
    ActionOutcome out = RunAction({&hub, holdAB, false, "", "", nullptr});
    EXPECT_EQ(out.body, ErrorBody(R"(unexpected hub reply: {"result":"nothing"})"));
    EXPECT_EQ(fake.Commands(), Texts({holdA}));
  }
  {
    FakeClient fake;
    fake.SetFallback(kAllWords);
    hub::Client& hub = fake;
    // Both replies pass, matched without regard to case, and the results come back as a list in
    // zone order.
    fake.Script({R"({"result":"hold set"})", R"({"result":"HOLD SET"})"});
    ActionOutcome out = RunAction({&hub, holdAB, false, "", "", nullptr});
    EXPECT_EQ(out.body,
              R"({"ok":true,"result":[{"result":"hold set"},{"result":"HOLD SET"}]})");
  }
  {
    // A refused date sends no time.
    FakeClient fake;
    fake.SetFallback(kAllWords);
    hub::Client& hub = fake;
    // SET_DATE is refused, so SET_TIME is never sent.
    fake.Script({R"({"error":"bad date"})"});
    ActionOutcome out = RunAction(
        {&hub,
         R"({"action":"setDateTime","year":2025,"month":1,"day":2,"hour":3,"minute":4})",
         false, "", "", nullptr});
    EXPECT_EQ(out.body, ErrorBody("bad date"));
    EXPECT_EQ(fake.Commands(), Texts({R"({"SET_DATE":[2025,1,2]})"}));
  }
  {
    // A refused time leaves the date set and fails the action.
    FakeClient fake;
    fake.SetFallback(kAllWords);
    hub::Client& hub = fake;
    // The date is accepted, but "?" fails the time's reply check, so both commands went out and
    // the action still fails.
    fake.Script({R"({"result":"Date is set"})", R"({"result":"?"})"});
    ActionOutcome out = RunAction({&hub, R"({"action":"syncTimeFromPc"})", false,
                                   "", "", nullptr});
    EXPECT_EQ(out.body, ErrorBody(R"(unexpected hub reply: {"result":"?"})"));
    EXPECT_EQ(fake.Commands().size(), 2u);
  }
}

TEST_F(ActionsTest, TransportErrorsFailTheAction) {
  // A fake built with an empty string makes the send fail with "no hub found yet", which the
  // action reports as a 500.
  FakeClient noHub("");
  ActionOutcome out =
      RunAction({&noHub, R"({"action":"identify"})", false, "", "", nullptr});
  EXPECT_EQ(out.status, 500);
  EXPECT_EQ(out.body, ErrorBody("no hub found yet"));
  EXPECT_FALSE(out.invalidate);

  // Argument errors still come first without a hub.
  out = RunAction({&noHub, R"({"action":"setTemp"})", false, "", "", nullptr});
  EXPECT_EQ(out.body, ErrorBody("temp required"));
}

struct OriginCase {
  const char* origin;
  const char* host;
  bool allowed;
  // The defaults leave Referer and Sec-Fetch-Site empty for rows that give only an Origin.
  const char* referer = "";
  const char* fetchSite = "";
};

TEST_F(ActionsTest, CrossOriginRequestsAreRefused) {
  // An empty Origin is allowed; otherwise the scheme must be http, and scheme and host match
  // without regard to case. The port must match exactly, with no default port filled in, and a
  // trailing slash or the literal "null" is refused. A Referer counts only when Origin is empty,
  // judged by its part before the path, query or fragment. Sec-Fetch-Site passes only as
  // same-origin or none, in any case. cross-site refuses even a matching Origin.
  const OriginCase cases[] = {
      {"", "localhost:8484", true},
      {"http://localhost:8484", "localhost:8484", true},
      {"http://LocalHost:8484", "localhost:8484", true},
      {"HTTP://localhost:8484", "localhost:8484", true},
      {"http://[::1]:8484", "[::1]:8484", true},
      {"http://192.168.1.10", "192.168.1.10", true},
      {"http://evil.example", "localhost:8484", false},
      {"http://localhost:9999", "localhost:8484", false},
      {"http://localhost", "localhost:8484", false},
      {"http://localhost:8484.evil.example", "localhost:8484", false},
      {"null", "localhost:8484", false},
      {"localhost:8484", "localhost:8484", false},
      {"http://localhost:8484", "", false},
      // The server speaks only http: any other scheme is another origin.
      {"https://192.168.1.10:8484", "192.168.1.10:8484", false},
      {"ftp://localhost:8484", "localhost:8484", false},
      {"http://localhost:8484/", "localhost:8484", false},
      // Without Origin, a Referer names the page that sent the request.
      {"", "localhost:8484", true, "http://localhost:8484/#zone"},
      {"", "localhost:8484", true, "http://LOCALHOST:8484?x"},
      {"", "localhost:8484", false, "http://evil.example/attack"},
      {"", "localhost:8484", false, "http://localhost:8484.evil.example/"},
      {"", "localhost:8484", false, "https://localhost:8484/"},
      {"", "localhost:8484", false, "http://localhost:9999/"},
      // The Origin wins over the Referer.
      {"http://localhost:8484", "localhost:8484", true, "http://evil.example/"},
      {"http://evil.example", "localhost:8484", false, "http://localhost:8484/"},
      // The browser's own verdict: only the same origin or a user's typing.
      {"", "localhost:8484", true, "", "same-origin"},
      {"", "localhost:8484", true, "", "none"},
      {"", "localhost:8484", false, "", "cross-site"},
      {"", "localhost:8484", false, "", "same-site"},
      {"http://localhost:8484", "localhost:8484", false, "", "cross-site"},
      {"http://localhost:8484", "localhost:8484", true, "", "Same-Origin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " on " + c.host + " from " + c.referer + " " +
                 c.fetchSite);
    int searches = 0;
    ActionContext ctx;
    ctx.hub = &hub_;
    ctx.body = R"({"action":"rediscover"})";
    ctx.origin = c.origin;
    ctx.host = c.host;
    ctx.referer = c.referer;
    ctx.fetchSite = c.fetchSite;
    // rediscover serves as the probe because it sends nothing; the counter shows whether the
    // action ran past the origin check.
    ctx.rediscover = [&] { ++searches; };
    ActionOutcome out = RunAction(ctx);
    if (c.allowed) {
      EXPECT_EQ(out.status, 200);
      EXPECT_EQ(searches, 1);
    } else {
      EXPECT_EQ(out.status, 403);
      EXPECT_EQ(out.body, ErrorBody("cross-origin request refused"));
      EXPECT_EQ(searches, 0);
      EXPECT_FALSE(out.invalidate);
    }
  }
  // Refused before the body is even looked at.
  ActionOutcome out = Run("{not json", "http://evil.example");
  EXPECT_EQ(out.status, 403);
  ActionContext big;
  big.hub = &hub_;
  // A truncated, empty body from another origin is likewise refused with 403 rather than the size
  // error.
  big.bodyTruncated = true;
  big.origin = "http://evil.example";
  big.host = "localhost:8484";
  EXPECT_EQ(RunAction(big).status, 403);
  // A same-origin change goes through to the hub.
  out = Run(R"({"action":"identify"})", "http://localhost:8484");
  EXPECT_EQ(out.status, 200);
  EXPECT_TRUE(out.invalidate);
  // The allowed change sends exactly one command.
  EXPECT_EQ(fake_.Commands(), Texts({R"({"IDENTIFY":0})"}));
}

// The helpers on their own, where the endpoint cannot reach every branch.
TEST(ActionHelpers, CheckNumFormatsValuesLikePercentV) {
  struct Case {
    json::Value v;
    double min, max;
    // Values print like %g: 0.00001 gives 1e-05, -1e6 gives -1e+06 and a bound of 14.5 stays 14.5.
    // Bounds are inclusive, so "5." passes 5..5. Unicode spaces around a string are trimmed, and a
    // bare leading or trailing dot is accepted. Underscores, a dangling exponent, a doubled sign
    // and objects are refused.
    std::string err;  // empty: passes
  } cases[] = {
      {4.5, 5, 35, "x 4.5 out of range 5..35"},
      {0.00001, 1, 2, "x 1e-05 out of range 1..2"},
      {-1e6, -13, 14.5, "x -1e+06 out of range -13..14.5"},
      {"  \t7\n", 5, 35, ""},
      {"\u00a07\u2003", 5, 35, ""},
      {".5", 0, 1, ""},
      {"5.", 5, 5, ""},
      {"1_0", 0, 100, "x must be a number"},
      {"1e", 0, 100, "x must be a number"},
      {"--1", -5, 5, "x must be a number"},
      {json::Value::object(), 0, 1, "x must be a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::Dump(c.v));
    // CheckNum takes a pointer to the value, with null standing for a missing field. It returns
    // either a value or an error carrying the message.
    auto r = CheckNum(&c.v, "x", c.min, c.max);
    if (c.err.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.err);
    }
  }
  // On its own, CheckNum calls a missing value not a number. So the "temp required" answer the
  // endpoint gives is not CheckNum's message.
  EXPECT_EQ(CheckNum(nullptr, "temp", 5, 35).error().message,
            "temp must be a number");
}

TEST(ActionHelpers, TruthyAcceptsOnlyTheDocumentedForms) {
  // Only true, any nonzero number (even -0.5), and the exact strings "true" and "1" are truthy.
  for (json::Value v : {json::Value(true), json::Value(1), json::Value(-0.5),
                        json::Value("true"), json::Value("1")})
    EXPECT_TRUE(Truthy(&v)) << v.dump();
  // No case folding or trimming is done, so "True" and "1 " are false, as are null, arrays,
  // objects and every other string.
  for (json::Value v :
       {json::Value(false), json::Value(0), json::Value("True"), json::Value("yes"),
        json::Value("on"), json::Value("1 "), json::Value(nullptr),
        json::Value::array({1}), json::Value::object()})
    EXPECT_FALSE(Truthy(&v)) << v.dump();
  // A missing field reads as off.
  EXPECT_FALSE(Truthy(nullptr));
}

TEST(ActionHelpers, HolidayDates) {
  struct Case {
    const char* text;
    // A null stamp means the text must be refused.
    const char* stamp;  // null: refused
  } cases[] = {
      {"2025-12-24T18:00", "18000024122025"},
      {"2026-03-05T07:30", "07300005032026"},
      {"2026-03-05T7:30", "07300005032026"},
      {"2024-02-29T00:00", "00000029022024"},
      {"2025-12-24T18:00:59", "18005924122025"},
      {"2025-12-24T18:00:01.123456789", "18000124122025"},
      {"2025-12-24T18:00:01,5", "18000124122025"},
      {"2025-12-24T18:00:00Z", "18000024122025"},
      {"2025-12-24T23:30:00+14:00", "23300024122025"},
      {"2025-12-24T23:30:00.5-09:30", "23300024122025"},
      {"2023-02-29T00:00", nullptr},
      {"2025-02-30T10:00", nullptr},
      {"2025-13-01T10:00", nullptr},
      {"2025-00-01T10:00", nullptr},
      {"2025-12-00T10:00", nullptr},
      {"2025-12-24T24:00", nullptr},
      {"2025-12-24T23:60", nullptr},
      {"2025-12-24T23:59:60", nullptr},
      {"2025-12-24T018:00", nullptr},
      {"2025-12-24T18:0", nullptr},
      {"2025-1-24T18:00", nullptr},
      {"25-12-24T18:00", nullptr},
      {"2025-12-24 18:00", nullptr},
      {"2025-12-24t18:00", nullptr},
      {"2025-12-24", nullptr},
      {"2025-12-24T18:00Z", nullptr},
      {"2025-12-24T18:00:00.", nullptr},
      {"2025-12-24T18:00:00z", nullptr},
      {"2025-12-24T18:00:00+0100", nullptr},
      {"2025-12-24T18:00:00+25:00", nullptr},
      {"2025-12-24T18:00:00+01:00 ", nullptr},
      {"2025-12-24T18:00:00Zjunk", nullptr},
      {"", nullptr},
  };
  // Calendar checks apply: 2024-02-29 is a leap day and passes, while 2023-02-29 and 2025-02-30
  // fail. Hours must be 0..23, minutes and seconds 0..59. Only the hour may have one digit, the T
  // must be upper case, and a zone needs seconds before it. A fraction after '.' or ',' needs
  // digits and is dropped. Z must be upper case or an offset ±hh:mm within range. The offset is
  // not applied, and nothing may follow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseHolidayTime(c.text);
    if (c.stamp) {
      ASSERT_TRUE(t.has_value());
      // Stamps read hhmmssDDMMYYYY: "2025-12-24T18:00:59" gives 18, 00, 59, then 24, 12, 2025.
      EXPECT_EQ(HolidayStamp(*t), c.stamp);
    } else {
      EXPECT_FALSE(t.has_value());
    }
  }
}

}  // namespace
}  // namespace emberly::server
