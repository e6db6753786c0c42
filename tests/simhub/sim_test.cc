/*
 * Tests the simulated hub through its JSON command interface: each test builds a Sim whose wall
 * clock reads an int64_t the test owns, sends command text to Handle and checks the parsed reply
 * or the state seen through later reads. Tick advances simulated time, which drives heating,
 * cooling, readings and holds, while the wall clock moves only when a test changes the variable
 * behind the pointer. The write and error tables run every case against a fresh Sim or a saved
 * state snapshot, so no case depends on another. PatchFaults injects faults, and StateJson gives a
 * whole-state dump used to prove that rejected commands change nothing.
 */
#include "sim.h"

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "hubclock.h"

namespace emberly::simhub {
namespace {

// These tests hold the documented reply forms; real_shapes_test.cc holds
// the ones real hubs send.

// Tuesday 10 June 2025, 12:00:00 UTC: British summer time is in force.
const int64_t kNoonMs = DaysFromCivil(2025, 6, 10) * 86400000 + 12 * 3600000;

// Builds options with spec reply shapes on; the defaults give six zones, firmware "2134" and seed
// 1, which the fixed zone names and profile ids checked below depend on.
SimOptions Options(const int64_t* clock, int zones = 6, std::string firmware = "2134",
                   uint64_t seed = 1) {
  SimOptions o;
  o.zones = zones;
  o.firmware = std::move(firmware);
  o.seed = seed;
  o.specShapes = true;
  // The lambda captures the pointer and reads through it on every call, so a later change to the
  // variable moves the hub's wall clock; the variable must outlive the Sim.
  o.clock = [clock] { return *clock; };
  return o;
}

// Parses the reply text; on a parse failure it records a non-fatal failure naming the command and
// returns a default value, so the calling test goes on to its later checks.
json::Value Ask(Sim& sim, std::string_view text) {
  auto v = json::Parse(sim.Handle(text));
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Sends a fresh GET_LIVE_DATA on every call and returns the first device whose ZONE_NAME matches;
// on a miss it records a failure and returns an empty object.
json::Value Device(Sim& sim, std::string_view zone) {
  json::Value live = Ask(sim, R"({"GET_LIVE_DATA":0})");
  for (const auto& d : live["devices"])
    if (d["ZONE_NAME"] == zone) return d;
  ADD_FAILURE() << "no device " << zone;
  return json::Value::object();
}

// ACTUAL_TEMP comes back as a string, so it is converted with std::stod, which throws if the text
// is not numeric.
double Actual(Sim& sim, std::string_view zone) {
  return std::stod(Device(sim, zone)["ACTUAL_TEMP"].get<std::string>());
}

// Expects a {"result": ...} reply containing the word (if any).
void ExpectResult(const json::Value& reply, std::string_view word) {
  // Lowercases the result text before searching it, so the words passed in must be lowercase; the
  // ASSERTs return from this helper early when the reply has the wrong shape.
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  EXPECT_FALSE(reply.contains("error")) << reply.dump();
  ASSERT_TRUE(reply.contains("result") && reply["result"].is_string()) << reply.dump();
  EXPECT_TRUE(str::Contains(str::Lower(reply["result"].get<std::string>()), word))
      << reply.dump() << " lacks " << word;
}

class SimTest : public ::testing::Test {
 protected:
  // now_ is declared before sim_ so it is initialised first; the Sim's clock lambda points at it
  // from construction onwards.
  int64_t now_ = kNoonMs;
  Sim sim_{Options(&now_)};
};

TEST_F(SimTest, ReadsCarryTheMembersTheDashboardReads) {
  struct Case {
    const char* command;
    std::vector<const char*> members;
  };
  // Each read command is listed with the members the reply must contain; the member may be a
  // top-level key or a zone or profile name.
  const Case cases[] = {
      {R"({"FIRMWARE":0})", {"firmware version"}},
      {R"({"GET_SYSTEM":0})",
       {"NTP_ON", "UTC", "TIME_ZONE", "DST_AUTO", "DST_ON", "FORMAT", "CORF", "HUB_TYPE",
        "GLOBAL_SYSTEM_TYPE", "GLOBAL_HC_MODE", "HEATING_LEVELS", "ZIGBEE_CHANNEL",
        "LEGACY_LOCAL_PORT", "EXTENDED_HISTORY"}},
      {R"({"GET_LIVE_DATA":0})",
       {"devices", "HUB_TIME", "HUB_AWAY", "HUB_HOLIDAY", "TIMESTAMP_DEVICE_LISTS",
        "TIMESTAMP_ENGINEERS", "TIMESTAMP_PROFILE_0", "TIMESTAMP_SYSTEM"}},
      {R"({"GET_HOLIDAY":0})", {"start", "end"}},
      {R"({"GET_ZONES":0})", {"Living Room", "Kitchen", "Study"}},
      {R"({"DEVICES_SN":0})", {"Living Room", "Study"}},
      {R"({"GET_ENGINEERS":0})", {"Kitchen", "Bathroom"}},
      {R"({"GET_PROFILES":0})", {"Winter", "Bedrooms"}},
      {R"({"GET_PROFILE_0":"Kitchen"})", {"profiles"}},
      {R"({"GET_TIMER_0":"Kitchen"})", {"profiles"}},
      {R"({"READ_COMFORT_LEVELS":["Kitchen"]})", {"Kitchen"}},
      {R"({"VIEW_ROC":["Kitchen"]})", {"Kitchen"}},
      {R"({"GET_TEMPLOG":["Kitchen"]})", {"Kitchen"}},
  };
  for (const auto& c : cases) {
    // Tags every failure inside this iteration with the command text, so a failed member check
    // names the command it came from.
    SCOPED_TRACE(c.command);
    json::Value reply = Ask(sim_, c.command);
    EXPECT_FALSE(reply.contains("error")) << reply.dump();
    for (const char* m : c.members) EXPECT_TRUE(reply.contains(m)) << m;
  }

  EXPECT_EQ(Ask(sim_, R"({"FIRMWARE":0})")["firmware version"], "2134");
  json::Value system = Ask(sim_, R"({"GET_SYSTEM":0})");
  EXPECT_EQ(system["NTP_ON"], "Running");
  // UTC is the wall clock in seconds as a double, so noon in milliseconds divided by 1000.0 must
  // match exactly.
  EXPECT_DOUBLE_EQ(system["UTC"].get<double>(), kNoonMs / 1000.0);
  EXPECT_EQ(system["FORMAT"], kFormat7Day);
}

TEST_F(SimTest, DevicesCarryEveryZoneMember) {
  const char* keys[] = {"ZONE_NAME", "DEVICE_ID", "ACTUAL_TEMP", "SET_TEMP", "HEAT_ON", "STANDBY",
                        "OFFLINE", "HOLD_ON", "HOLD_TEMP", "HOLD_TIME", "PREHEAT_ACTIVE",
                        "ACTIVE_PROFILE", "LOCK", "LOW_BATTERY", "WINDOW_OPEN", "AWAY", "HOLIDAY",
                        "HC_MODE", "THERMOSTAT", "FAN_CONTROL", "ACTIVE_LEVEL", "DATE", "TIME",
                        "PIN_NUMBER", "RECENT_TEMPS", "TIMER_ON"};
  // Zones are listed in creation order, and the names array below follows the six default zones.
  json::Value live = Ask(sim_, R"({"GET_LIVE_DATA":0})");
  const char* names[] = {"Living Room", "Kitchen", "Hall", "Main Bedroom", "Bathroom", "Study"};
  ASSERT_EQ(live["devices"].size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const json::Value& d = live["devices"][i];
    SCOPED_TRACE(names[i]);
    for (const char* k : keys) EXPECT_TRUE(d.contains(k)) << k;
    EXPECT_EQ(d["ZONE_NAME"], names[i]);
    // Device ids count from 1 in list order, so the i-th device has id i + 1.
    EXPECT_EQ(d["DEVICE_ID"], int(i + 1));
    // The stat's clock is the hub's local time: 13:00 on a Tuesday in summer.
    EXPECT_EQ(d["DATE"], "tuesday");
    // 12:00 UTC plus the one summer-time hour gives 13:00 on the stat's own clock.
    EXPECT_EQ(d["TIME"], "13:00");
    const json::Value& temps = d["RECENT_TEMPS"];
    ASSERT_EQ(temps.size(), size_t(kReadings));
    for (const auto& t : temps) {
      double v = std::stod(t.get<std::string>());
      EXPECT_GT(v, 5);
      EXPECT_LT(v, 35);
    }
    // The newest reading is the last entry and matches the current temperature string exactly.
    EXPECT_EQ(temps.back(), d["ACTUAL_TEMP"]);
    // Temperatures are always written with a decimal point, even when the value is whole.
    EXPECT_NE(d["ACTUAL_TEMP"].get<std::string>().find('.'), std::string::npos);
  }
  // HUB_TIME is local time in seconds: the UTC seconds plus 3600 for summer time.
  EXPECT_EQ(live["HUB_TIME"], kNoonMs / 1000 + 3600);
  // Main Bedroom starts on profile 2, the one whose removal later resets it to 0.
  EXPECT_EQ(Device(sim_, "Main Bedroom")["ACTIVE_PROFILE"], 2);
  // 13:00 on a weekday falls in the "leave" level.
  EXPECT_EQ(Device(sim_, "Kitchen")["ACTIVE_LEVEL"], 2);

  json::Value eng = Ask(sim_, R"({"GET_ENGINEERS":0})")["Kitchen"];
  for (const char* k : {"FROST_TEMP", "SWITCHING DIFFERENTIAL", "OUTPUT_DELAY", "MAX_PREHEAT",
                        "FLOOR_LIMIT", "USER_LIMIT", "DEVICE_TYPE", "STAT_VERSION", "SENSOR_MODE",
                        "RF_SENSOR_MODE", "DEADBAND", "WINDOW_SWITCH_OPEN", "TIMESTAMP"})
    EXPECT_TRUE(eng.contains(k)) << k;
  json::Value serial = Ask(sim_, R"({"DEVICES_SN":0})")["Kitchen"];
  ASSERT_TRUE(serial.is_array() && serial.size() >= 2);
  EXPECT_FALSE(serial[1].get<std::string>().empty());
  json::Value winter = Ask(sim_, R"({"GET_PROFILES":0})")["Winter"];
  // Winter is the seeded profile with id 1; its week has seven day rows, and Monday's wake level
  // starts at 06:00.
  EXPECT_EQ(winter["PROFILE_ID"], 1);
  EXPECT_EQ(winter["name"], "Winter");
  EXPECT_EQ(winter["info"].size(), 7u);
  EXPECT_EQ(winter["info"]["monday"]["wake"][0], "06:00");
}

TEST(SimOptionsTest, ZoneCountAndFirmwareAreConfigurable) {
  int64_t now = kNoonMs;
  Sim eight(Options(&now, 8, "2218"));
  json::Value live = Ask(eight, R"({"GET_LIVE_DATA":0})");
  ASSERT_EQ(live["devices"].size(), 8u);
  std::set<std::string> names;
  for (const auto& d : live["devices"]) names.insert(d["ZONE_NAME"].get<std::string>());
  // A set drops duplicates, so eight entries prove all eight generated zone names are distinct.
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(Ask(eight, R"({"FIRMWARE":0})")["firmware version"], "2218");

  // Zero zones is allowed and yields an empty device list rather than an error.
  Sim none(Options(&now, 0));
  EXPECT_TRUE(Ask(none, R"({"GET_LIVE_DATA":0})")["devices"].empty());
}

TEST(SimWritesTest, WritesAnswerTheirWordAndChangeTheState) {
  struct Case {
    const char* command;
    const char* word;  // "" when any result will do
    std::function<void(Sim&)> check;
  };
  // Each case holds a command, a word its result must contain and a check run on the same Sim
  // afterwards.
  const Case cases[] = {
      {R"({"SET_TEMP":[21.5,["Kitchen"]]})", "temperature was set",
       [](Sim& s) { EXPECT_EQ(Device(s, "Kitchen")["SET_TEMP"], "21.5"); }},
      {R"({"HOLD":[{"hours":1,"id":"Hall","minutes":30,"temp":23},["Hall"]]})", "hold",
       [](Sim& s) {
         json::Value d = Device(s, "Hall");
         EXPECT_EQ(d["HOLD_ON"], true);
         EXPECT_EQ(d["HOLD_TEMP"], 23);
         EXPECT_EQ(d["HOLD_TIME"], "1:30");
         // While a hold runs, SET_TEMP reports the hold temperature to one decimal place, and
         // HOLD_TIME shows the remaining hours and minutes.
         EXPECT_EQ(d["SET_TEMP"], "23.0");
       }},
      {R"({"HOLD":[{"hours":0,"id":"Hall","minutes":0,"temp":20},["Hall"]]})", "hold",
       [](Sim& s) { EXPECT_EQ(Device(s, "Hall")["HOLD_ON"], false); }},
      {R"({"FROST_ON":["Hall","Study"]})", "frost",
       [](Sim& s) {
         EXPECT_EQ(Device(s, "Hall")["STANDBY"], true);
         EXPECT_EQ(Device(s, "Study")["STANDBY"], true);
         EXPECT_EQ(Device(s, "Kitchen")["STANDBY"], false);
       }},
      {R"({"FROST_OFF":["Hall"]})", "frost",
       [](Sim& s) { EXPECT_EQ(Device(s, "Hall")["STANDBY"], false); }},
      {R"({"TIMER_ON":["Study"]})", "timer",
       [](Sim& s) { EXPECT_EQ(Device(s, "Study")["TIMER_ON"], true); }},
      {R"({"TIMER_OFF":["Study"]})", "timer",
       [](Sim& s) { EXPECT_EQ(Device(s, "Study")["TIMER_ON"], false); }},
      {R"({"LOCK":[[0,4,2,7],["Study"]]})", "lock",
       [](Sim& s) {
         EXPECT_EQ(Device(s, "Study")["LOCK"], true);
         // The four PIN digits are joined into a string, keeping a leading zero: [0,4,2,7] becomes
         // "0427".
         EXPECT_EQ(Device(s, "Study")["PIN_NUMBER"], "0427");
       }},
      {R"({"UNLOCK":["Study"]})", "unlock",
       [](Sim& s) { EXPECT_EQ(Device(s, "Study")["LOCK"], false); }},
      {R"({"ZONE_TITLE":["Study","Office"]})", "",
       [](Sim& s) {
         json::Value zones = Ask(s, R"({"GET_ZONES":0})");
         // Renaming keeps the zone's id; Study, the sixth default zone, stays id 6 as Office.
         EXPECT_EQ(zones["Office"], 6);
         EXPECT_FALSE(zones.contains("Study"));
       }},
      {R"({"SET_FROST":[9,["Hall"]]})", "set",
       [](Sim& s) { EXPECT_EQ(Ask(s, R"({"GET_ENGINEERS":0})")["Hall"]["FROST_TEMP"], 9); }},
      {R"({"SET_DIFF":[2,["Hall"]]})", "set",
       [](Sim& s) {
         EXPECT_EQ(Ask(s, R"({"GET_ENGINEERS":0})")["Hall"]["SWITCHING DIFFERENTIAL"], 2);
       }},
      {R"({"SET_DELAY":[5,["Hall"]]})", "set",
       [](Sim& s) { EXPECT_EQ(Ask(s, R"({"GET_ENGINEERS":0})")["Hall"]["OUTPUT_DELAY"], 5); }},
      {R"({"SET_PREHEAT":[4,["Hall"]]})", "set",
       [](Sim& s) { EXPECT_EQ(Ask(s, R"({"GET_ENGINEERS":0})")["Hall"]["MAX_PREHEAT"], 4); }},
      {R"({"SET_FLOOR":[30,["Hall"]]})", "",
       [](Sim& s) { EXPECT_EQ(Ask(s, R"({"GET_ENGINEERS":0})")["Hall"]["FLOOR_LIMIT"], 30); }},
      {R"({"USER_LIMIT":[25,["Hall"]]})", "limit",
       [](Sim& s) { EXPECT_EQ(Ask(s, R"({"GET_ENGINEERS":0})")["Hall"]["USER_LIMIT"], 25); }},
      {R"({"SET_COMFORT_LEVELS":[{"monday":{"wake":["07:15",22.5,26,true]}},["Main Bedroom"]]})",
       "",
       [](Sim& s) {
         json::Value levels = Ask(s, R"({"READ_COMFORT_LEVELS":["Main Bedroom"]})");
         EXPECT_EQ(levels["Main Bedroom"]["monday"]["wake"],
                   json::Value::array({"07:15", 22.5, 26, true}));
         // Setting comfort levels directly detaches the zone from its profile, so ACTIVE_PROFILE
         // drops to 0.
         EXPECT_EQ(Device(s, "Main Bedroom")["ACTIVE_PROFILE"], 0);
       }},
      {R"({"RUN_PROFILE_ID":[1,["Kitchen"]]})", "profile",
       [](Sim& s) {
         EXPECT_EQ(Device(s, "Kitchen")["ACTIVE_PROFILE"], 1);
         EXPECT_EQ(Ask(s, R"({"READ_COMFORT_LEVELS":["Kitchen"]})")["Kitchen"]["monday"]["wake"][0],
                   "06:00");
       }},
      {R"({"CLEAR_CURRENT_PROFILE":["Main Bedroom"]})", "profile",
       [](Sim& s) { EXPECT_EQ(Device(s, "Main Bedroom")["ACTIVE_PROFILE"], 0); }},
      {R"({"STORE_PROFILE":{"info":{"monday":{"wake":["06:45",20,26,true]}},"name":"Spring"}})", "",
       [](Sim& s) {
         json::Value p = Ask(s, R"({"GET_PROFILES":0})")["Spring"];
         // A stored profile takes the next id, 3, after the seeded profiles 1 and 2.
         EXPECT_EQ(p["PROFILE_ID"], 3);
         EXPECT_EQ(p["info"]["monday"]["wake"][0], "06:45");
       }},
      {R"({"CLEAR_PROFILE":"Bedrooms"})", "profile",
       [](Sim& s) {
         EXPECT_FALSE(Ask(s, R"({"GET_PROFILES":0})").contains("Bedrooms"));
         // Removing a profile also detaches the zones that ran it.
         EXPECT_EQ(Device(s, "Main Bedroom")["ACTIVE_PROFILE"], 0);
       }},
      {R"({"PROFILE_TITLE":["Winter","Cold snap"]})", "profile",
       [](Sim& s) { EXPECT_EQ(Ask(s, R"({"GET_PROFILES":0})")["Cold snap"]["PROFILE_ID"], 1); }},
      {R"({"AWAY_ON":0})", "away",
       [](Sim& s) {
         EXPECT_EQ(Ask(s, R"({"GET_LIVE_DATA":0})")["HUB_AWAY"], true);
         EXPECT_EQ(Device(s, "Kitchen")["AWAY"], true);
       }},
      {R"({"AWAY_OFF":0})", "away",
       [](Sim& s) { EXPECT_EQ(Ask(s, R"({"GET_LIVE_DATA":0})")["HUB_AWAY"], false); }},
      // 10 June 2025 12:00 local to 24 December 2025 18:00 local (BST, then GMT).
      {R"({"HOLIDAY":["12000010062025","1800002412025"]})", "",
       [](Sim& s) {
         json::Value h = Ask(s, R"({"GET_HOLIDAY":0})");
         // The start of 12:00 local in summer time is 11:00 UTC, an hour before noon; the December
         // end of 18:00 local is GMT, so it carries no offset.
         EXPECT_EQ(h["start"], kNoonMs / 1000 - 3600);
         EXPECT_EQ(h["end"], DaysFromCivil(2025, 12, 24) * 86400 + 18 * 3600);
         EXPECT_EQ(Ask(s, R"({"GET_LIVE_DATA":0})")["HUB_HOLIDAY"], true);
         EXPECT_EQ(Device(s, "Hall")["HOLIDAY"], true);
       }},
      {R"({"CANCEL_HOLIDAY":0})", "holiday",
       [](Sim& s) { EXPECT_EQ(Ask(s, R"({"GET_HOLIDAY":0})")["start"], 0); }},
      {R"({"SET_FORMAT":"5DAY/2DAY"})", "format",
       [](Sim& s) {
         EXPECT_EQ(Ask(s, R"({"GET_SYSTEM":0})")["FORMAT"], kFormat5Day2Day);
         json::Value levels = Ask(s, R"({"READ_COMFORT_LEVELS":["Kitchen"]})")["Kitchen"];
         EXPECT_EQ(levels.size(), 2u);
         EXPECT_TRUE(levels.contains("monday") && levels.contains("sunday"));
       }},
      {R"({"SET_TEMP_FORMAT":"F"})", "format",
       [](Sim& s) { EXPECT_EQ(Ask(s, R"({"GET_SYSTEM":0})")["CORF"], "F"); }},
      {R"({"TIME_ZONE":-5})", "timezone",
       [](Sim& s) {
         EXPECT_EQ(Ask(s, R"({"GET_SYSTEM":0})")["TIME_ZONE"], -5);
         // Zone -5 plus the summer-time hour puts local time 4 hours behind UTC: kNoonMs / 1000 -
         // 14400.
         EXPECT_EQ(Ask(s, R"({"GET_LIVE_DATA":0})")["HUB_TIME"], kNoonMs / 1000 - 4 * 3600);
       }},
      {R"({"DST_ON":"NZ"})", "dst",
       [](Sim& s) {
         // June is winter in New Zealand.
         EXPECT_EQ(Ask(s, R"({"GET_SYSTEM":0})")["DST_ON"], false);
         // Naming a region turns automatic daylight saving on, while DST_ON reports whether that
         // region's summer time is in force now.
         EXPECT_EQ(Ask(s, R"({"GET_SYSTEM":0})")["DST_AUTO"], true);
       }},
      {R"({"DST_OFF":0})", "dst",
       [](Sim& s) {
         EXPECT_EQ(Ask(s, R"({"GET_SYSTEM":0})")["DST_AUTO"], false);
         // With daylight saving off and the default zone, local time equals UTC.
         EXPECT_EQ(Ask(s, R"({"GET_LIVE_DATA":0})")["HUB_TIME"], kNoonMs / 1000);
       }},
      {R"({"NTP_OFF":0})", "ntp",
       [](Sim& s) { EXPECT_EQ(Ask(s, R"({"GET_SYSTEM":0})")["NTP_ON"], "Stopped"); }},
      {R"({"NTP_ON":0})", "ntp",
       [](Sim& s) { EXPECT_EQ(Ask(s, R"({"GET_SYSTEM":0})")["NTP_ON"], "Running"); }},
      {R"({"SET_DATE":[2025,12,24]})", "date",
       [](Sim& s) {
         // Same time of day (13:00 local), new date, though December has no
         // summer time: the clock was an hour short when set across seasons.
         EXPECT_EQ(Ask(s, R"({"GET_LIVE_DATA":0})")["HUB_TIME"],
                   DaysFromCivil(2025, 12, 24) * 86400 + 13 * 3600);
       }},
      {R"({"SET_TIME":[18,5]})", "time",
       [](Sim& s) { EXPECT_EQ(Device(s, "Kitchen")["TIME"], "18:05"); }},
      {R"({"IDENTIFY":0})", "flash", [](Sim&) {}},
      {R"({"SET_CHANNEL":20})", "channel",
       [](Sim& s) { EXPECT_EQ(Ask(s, R"({"GET_SYSTEM":0})")["ZIGBEE_CHANNEL"], "20"); }},
  };
  // Each case gets its own clock and Sim, so the table's order does not matter and no write leaks
  // into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    int64_t now = kNoonMs;
    // sim is declared after now, so it is destroyed first and its clock pointer never dangles.
    Sim sim(Options(&now));
    ExpectResult(Ask(sim, c.command), c.word);
    c.check(sim);
  }
}

TEST_F(SimTest, BadCommandsAndArgumentsAnswerAnErrorObject) {
  struct Case {
    const char* command;
    const char* error;  // part of the error text
  };
  const Case cases[] = {
      {"not json", "invalid JSON"},
      {"[1]", "one member"},
      {"{}", "one member"},
      {R"({"GET_ZONES":0,"FIRMWARE":0})", "one member"},
      {R"({"NO_SUCH_COMMAND":0})", "unknown command: NO_SUCH_COMMAND"},
      {R"({"get_zones":0})", "unknown command"},
      {R"({"SET_TEMP":[21,["Nowhere"]]})", "zone not found: Nowhere"},
      {R"({"SET_TEMP":[40,["Kitchen"]]})", "temperature 40 out of range 5..35"},
      {R"({"SET_TEMP":[21,[]]})", "zone names"},
      {R"({"SET_TEMP":21})", "SET_TEMP"},
      {R"({"SET_TEMP":["warm",["Kitchen"]]})", "must be a number"},
      {R"({"HOLD":[{"temp":22,"hours":100,"minutes":0,"id":"Hall"},["Hall"]]})", "hours 100"},
      {R"({"HOLD":[22,["Hall"]]})", "hold object"},
      {R"({"FROST_ON":[1]})", "zone names"},
      {R"({"LOCK":[[1,2,3],["Hall"]]})", "PIN"},
      {R"({"LOCK":[[1,2,3,10],["Hall"]]})", "PIN"},
      {R"({"UNLOCK":["Nowhere"]})", "zone not found"},
      {R"({"ZONE_TITLE":["Kitchen","Hall"]})", "already exists"},
      {R"({"ZONE_TITLE":["Kitchen","  "]})", "new name"},
      {R"({"SET_DIFF":[1.5,["Hall"]]})", "whole number"},
      {R"({"SET_FROST":[18,["Hall"]]})", "out of range 5..17"},
      {R"({"SET_FLOOR":[19,["Hall"]]})", "out of range 20..40"},
      {R"({"SET_COMFORT_LEVELS":[{"funday":{}},["Hall"]]})", "invalid day"},
      {R"({"SET_COMFORT_LEVELS":[{"monday":{"wake":["25:00",20]}},["Hall"]]})", "invalid time"},
      {R"({"SET_COMFORT_LEVELS":[{"monday":{"wake":["07:00",0]}},["Hall"]]})", "temperature"},
      {R"({"RUN_PROFILE_ID":[9,["Hall"]]})", "profile not found"},
      {R"({"STORE_PROFILE":{"name":"X","info":0}})", "schedule"},
      {R"({"STORE_PROFILE":{"name":"","info":{}}})", "name"},
      {R"({"CLEAR_PROFILE":"Nope"})", "profile not found"},
      {R"({"PROFILE_TITLE":["Winter","Bedrooms"]})", "already exists"},
      {R"({"HOLIDAY":["bad","bad"]})", "HOLIDAY"},
      {R"({"HOLIDAY":["1800002412025","120000106025"]})", "end after"},
      {R"({"HOLIDAY":["120000302025","1800002412025"]})", "no such date"},
      {R"({"SET_FORMAT":"7day"})", "format must be"},
      {R"({"SET_TEMP_FORMAT":"c"})", "unit must be C or F"},
      {R"({"DST_ON":"FR"})", "region must be UK, EU or NZ"},
      {R"({"TIME_ZONE":15})", "out of range -12..14"},
      {R"({"SET_DATE":[2025,2,30]})", "no such date"},
      {R"({"SET_TIME":[24,0]})", "hours 24"},
      {R"({"SET_CHANNEL":27})", "channel 27"},
      {R"({"GET_TEMPLOG":["Nowhere"]})", "zone not found"},
      {R"({"GET_PROFILE_0":7})", "zone names"},
  };
  // Snapshots the whole state before the bad commands, so the end of the test can prove none of
  // them changed anything.
  std::string before = json::Dump(sim_.StateJson());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    json::Value reply = Ask(sim_, c.command);
    // An error reply is an object with exactly one member, a string "error".
    ASSERT_TRUE(reply.is_object() && reply.size() == 1 && reply["error"].is_string())
        << reply.dump();
    EXPECT_TRUE(str::Contains(reply["error"].get<std::string>(), c.error)) << reply.dump();
  }
  // A command with one unknown zone changes none of the others.
  Ask(sim_, R"({"SET_TEMP":[30,["Kitchen","Nowhere"]]})");
  // Nothing changed: Kitchen's valid target of 30 was not applied either, because Nowhere made the
  // whole command fail.
  EXPECT_EQ(json::Dump(sim_.StateJson()), before);
}

TEST_F(SimTest, ZonesHeatTowardsTheirTargetAndCoolInStandby) {
  double living = Actual(sim_, "Living Room");
  double kitchen = Actual(sim_, "Kitchen");
  ExpectResult(Ask(sim_, R"({"SET_TEMP":[26,["Living Room"]]})"), "temperature");
  ExpectResult(Ask(sim_, R"({"FROST_ON":["Kitchen"]})"), "frost");
  // Tick advances simulated seconds only; the wall clock behind now_ stays at noon.
  sim_.Tick(2 * 3600);
  EXPECT_GT(Actual(sim_, "Living Room"), living + 1);
  EXPECT_EQ(Device(sim_, "Living Room")["HEAT_ON"], true);
  // Standby lets the zone cool by more than a degree in two hours, with its heat output off.
  EXPECT_LT(Actual(sim_, "Kitchen"), kitchen - 1);
  EXPECT_EQ(Device(sim_, "Kitchen")["HEAT_ON"], false);

  // Left alone, a zone settles around its target rather than overshooting.
  ExpectResult(Ask(sim_, R"({"SET_TEMP":[21,["Living Room"]]})"), "temperature");
  // Twelve more hours at a target of 21 should bring Living Room to within 0.8 degrees of it.
  sim_.Tick(12 * 3600);
  EXPECT_NEAR(Actual(sim_, "Living Room"), 21, 0.8);
  // Simulated seconds add up across ticks: 2 h + 12 h = 14 h, 50400 s.
  EXPECT_DOUBLE_EQ(sim_.SimSeconds(), 14 * 3600);
}

TEST_F(SimTest, ReadingsAdvanceEveryFifteenMinutes) {
  json::Value before = Device(sim_, "Hall")["RECENT_TEMPS"];
  // After 14 minutes the 15-minute step has not been reached, so the history is unchanged.
  sim_.Tick(14 * 60);
  EXPECT_EQ(Device(sim_, "Hall")["RECENT_TEMPS"], before);
  // One more minute reaches the step: the history moves one place towards the front and the
  // current reading is appended.
  sim_.Tick(60);
  json::Value d = Device(sim_, "Hall");
  json::Value after = d["RECENT_TEMPS"];
  ASSERT_EQ(after.size(), size_t(kReadings));
  for (int i = 0; i + 1 < kReadings; ++i) EXPECT_EQ(after[i], before[i + 1]) << i;
  EXPECT_EQ(after.back(), d["ACTUAL_TEMP"]);
}

// A failed boiler: the thermostat still calls for heat, and the room cools
// towards the outdoor temperature all the same; fixed, it warms again.
TEST_F(SimTest, FailedBoilerLeavesCallingRoomsCooling) {
  ExpectResult(Ask(sim_, R"({"SET_TEMP":[28,["Kitchen"]]})"), "set");
  // PatchFaults takes a JSON object of fault settings; here the boiler fails and the outdoor
  // temperature is forced to -10.
  ASSERT_TRUE(sim_.PatchFaults(*json::Parse(R"({"boilerFailed":true,"outdoor":-10})")));
  auto temp = [&] { return std::stod(Device(sim_, "Kitchen")["ACTUAL_TEMP"].get<std::string>()); };
  const double start = temp();
  sim_.Tick(3 * 3600);
  EXPECT_EQ(Device(sim_, "Kitchen")["HEAT_ON"], true);
  // Heat is still called for at 28, yet the room loses more than 2 degrees in three hours.
  EXPECT_LT(temp(), start - 2);
  const double cooled = temp();
  // Repairing the boiler lets the still-calling thermostat warm the room by over a degree within
  // one hour.
  ASSERT_TRUE(sim_.PatchFaults(*json::Parse(R"({"boilerFailed":false,"outdoor":null})")));
  sim_.Tick(3600);
  EXPECT_GT(temp(), cooled + 1);
}

TEST_F(SimTest, HoldsRunOutWithSimulatedTime) {
  ExpectResult(Ask(sim_, R"({"HOLD":[{"temp":25,"hours":0,"minutes":2,"id":"Hall"},["Hall"]]})"),
               "hold");
  sim_.Tick(60);
  // One simulated minute into a two-minute hold, one minute remains.
  EXPECT_EQ(Device(sim_, "Hall")["HOLD_TIME"], "0:01");
  sim_.Tick(61);
  json::Value d = Device(sim_, "Hall");
  // After 121 s the hold has run out, and the target falls back to the zone's own 18.0.
  EXPECT_EQ(d["HOLD_ON"], false);
  EXPECT_EQ(d["SET_TEMP"], "18.0");
}

TEST(SimDeterminismTest, SameSeedSameHub) {
  int64_t now = kNoonMs;
  // The clock is shared and never advanced, so two runs differ only in their seed.
  auto run = [&](uint64_t seed) {
    Sim sim(Options(&now, 6, "2134", seed));
    sim.Handle(R"({"SET_TEMP":[24,["Kitchen"]]})");
    sim.Tick(5 * 3600);
    // Serial numbers are included because they also come from the seed.
    return sim.Handle(R"({"GET_LIVE_DATA":0})") + sim.Handle(R"({"DEVICES_SN":0})");
  };
  // The same seed gives byte-identical replies, and a different seed gives different ones.
  EXPECT_EQ(run(7), run(7));
  EXPECT_NE(run(7), run(8));
}

TEST_F(SimTest, ClockFollowsSetDateSetTimeAndNtp) {
  ExpectResult(Ask(sim_, R"({"SET_TIME":[9,30]})"), "time");
  // Advancing the wall clock by 5000 ms moves the set hub clock on by 5 s.
  now_ += 5000;  // the hub's clock keeps running from what was set
  EXPECT_EQ(Ask(sim_, R"({"GET_LIVE_DATA":0})")["HUB_TIME"],
            DaysFromCivil(2025, 6, 10) * 86400 + 9 * 3600 + 30 * 60 + 5);
  // Starting time synchronisation puts the clock right again.
  ExpectResult(Ask(sim_, R"({"NTP_ON":0})"), "ntp");
  // Once time synchronisation is on again, UTC matches the wall clock once more and no longer
  // follows the time set by hand.
  EXPECT_DOUBLE_EQ(Ask(sim_, R"({"GET_SYSTEM":0})")["UTC"].get<double>(), now_ / 1000.0);
}

TEST_F(SimTest, StoredFiveTwoProfileOnFirmware2218TakesTheWeekendRow) {
  const char* store =
      R"({"STORE_PROFILE":{"info":{"monday":{"wake":["06:00",21,26,true]},)"
      R"("sunday":{"wake":["09:00",19,26,true]}},"name":"Split"}})";
  int64_t now = kNoonMs;
  // The same 5/2 store runs on both firmwares, each on a fresh Sim with the format switched first.
  for (const char* firmware : {"2134", "2218"}) {
    SCOPED_TRACE(firmware);
    Sim sim(Options(&now, 6, firmware));
    ExpectResult(Ask(sim, R"({"SET_FORMAT":"5DAY/2DAY"})"), "format");
    ExpectResult(Ask(sim, store), "");
    json::Value info = Ask(sim, R"({"GET_PROFILES":0})")["Split"]["info"];
    // On 2218 the stored Monday row takes the weekend row's 09:00, while on 2134 it keeps its own
    // 06:00.
    EXPECT_EQ(info["monday"]["wake"][0], std::string(firmware) == "2218" ? "09:00" : "06:00");
    EXPECT_EQ(info["sunday"]["wake"][0], "09:00");
  }
}

}  // namespace
}  // namespace emberly::simhub
