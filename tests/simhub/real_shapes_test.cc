// The simulated hub by default answers in the shapes owners of real hubs
// have published: words for formats, placeholders for "not applicable",
// a time clock among the devices, the real error texts.
#include <gtest/gtest.h>

#include "hubclock.h"
#include "sim.h"

namespace emberly::simhub {
namespace {

// Tuesday 10 June 2025, 06:05 UTC (07:05 in British summer time).
const int64_t kMorningMs = DaysFromCivil(2025, 6, 10) * 86400000 + (6 * 60 + 5) * 60000;

// The fixture builds a Sim with default options, so replies take the real-hub shapes, and gives it
// a clock that reads now_ on every call.
class RealShapesTest : public ::testing::Test {
 protected:
  // A parse failure is reported without stopping the test, and a null Value is returned so later
  // pointer checks fail rather than crash.
  json::Value Ask(std::string_view text) {
    auto v = json::Parse(sim_.Handle(text));
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
  }

  // ADD_FAILURE reports a missing zone, and the empty object it returns makes field checks fail
  // without ending the test.
  json::Value Device(std::string_view zone) {
    json::Value live = Ask(R"({"GET_LIVE_DATA":0})");
    for (const auto& d : live["devices"])
      if (d["ZONE_NAME"] == zone) return d;
    ADD_FAILURE() << "no device " << zone;
    return json::Value::object();
  }

  int64_t now_ = kMorningMs;
  // sim_ is declared after now_, so now_ is already set when the Sim is built. The options come
  // from a lambda that runs at once, because the Sim is a direct member.
  Sim sim_{[this] {
    SimOptions o;
    o.clock = [this] { return now_; };
    return o;
  }()};
};

// Each row sends a command and reads one JSON pointer out of the reply. The rows run in order
// against one Sim, so each SET_FORMAT row changes what the next GET_SYSTEM FORMAT row reads. TIME
// shows the morning constant's local 7:05, and UTC shows the clock's whole seconds.
TEST_F(RealShapesTest, RepliesTakeTheShapesRealHubsSend) {
  struct Case {
    const char* command;
    const char* pointer;
    json::Value want;
  };
  const Case cases[] = {
      {R"({"GET_SYSTEM":0})", "/FORMAT", "SEVEN"},
      {R"({"GET_SYSTEM":0})", "/ALT_TIMER_FORMAT", "SEVEN"},
      {R"({"GET_SYSTEM":0})", "/HUB_VERSION", 2134},
      {R"({"GET_SYSTEM":0})", "/UTC", kMorningMs / 1000},
      {R"({"GET_SYSTEM":0})", "/TIME_ZONE", 0.0},
      {R"({"GET_SYSTEM":0})", "/DEVICE_ID", "NeoHub"},
      {R"({"GET_SYSTEM":0})", "/ZIGBEE_CHANNEL", "15"},
      {R"({"GET_SYSTEM":0})", "/PARTITION", "4"},
      {R"({"GET_SYSTEM":0})", "/LEGACY_LOCAL_PORT", true},
      {R"({"GET_SYSTEM":0})", "/COOLBOX_OVERRIDE", nullptr},
      {R"({"GET_LIVE_DATA":0})", "/TIMESTAMP_SYSTEM", 0},
      {R"({"GET_LIVE_DATA":0})", "/TIMESTAMP_PROFILE_COMFORT_LEVELS", 0},
      {R"({"GET_LIVE_DATA":0})", "/devices/0/PIN_NUMBER", "0000"},
      {R"({"GET_LIVE_DATA":0})", "/devices/0/TIME", "7:05"},
      {R"({"GET_LIVE_DATA":0})", "/devices/0/CURRENT_FLOOR_TEMPERATURE", 127.5},
      {R"({"GET_LIVE_DATA":0})", "/devices/0/MODULATION_LEVEL", 170},
      {R"({"GET_LIVE_DATA":0})", "/devices/0/PRG_TEMP", 21},
      {R"({"GET_LIVE_DATA":0})", "/devices/0/THERMOSTAT", true},
      {R"({"GET_ENGINEERS":0})", "/Kitchen/SENSOR_MODE", "BUILT_IN"},
      {R"({"GET_ENGINEERS":0})", "/Kitchen/DEVICE_TYPE", 12},
      {R"({"GET_ENGINEERS":0})", "/Kitchen/DEADBAND", 170},
      {R"({"GET_ENGINEERS":0})", "/Kitchen/PUMP_DELAY", 170},
      {R"({"GET_ENGINEERS":0})", "/Kitchen/FROST_TEMP", 12},
      {R"({"GET_PROFILES":0})", "/Winter/group", nullptr},
      {R"({"GET_PROFILES":0})", "/Winter/info/monday/wake", json::Value::array({"06:00", 21.5, 5.0, false})},
      {R"({"SET_FORMAT":"24HOURSFIXED"})", "/result", "format was set"},
      {R"({"GET_SYSTEM":0})", "/FORMAT", "ONE"},
      {R"({"SET_FORMAT":"5DAY/2DAY"})", "/result", "format was set"},
      {R"({"GET_SYSTEM":0})", "/FORMAT", "TWO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.pointer);
    json::Value reply = Ask(c.command);
    json::Value::json_pointer ptr(c.pointer);
    // The dump is cut to 300 characters so the failure message stays readable when a key is
    // missing.
    ASSERT_TRUE(reply.contains(ptr)) << reply.dump().substr(0, 300);
    const json::Value& got = reply[ptr];
    EXPECT_EQ(got, c.want) << got.dump();
    // Ints stay ints and floats floats, as the hub writes them.
    EXPECT_EQ(got.is_number_float(), c.want.is_number_float()) << got.dump();
  }
}

// Standby shows a placeholder target and an unlocked stat a placeholder PIN. Leaving standby
// brings back Hall's 18.0 target, and LOCK's four digits come back as the string "1234".
TEST_F(RealShapesTest, StandbyTargetAndUnlockedPinArePlaceholders) {
  Ask(R"({"FROST_ON":"Hall"})");
  EXPECT_EQ(Device("Hall")["SET_TEMP"], "255.5");
  Ask(R"({"FROST_OFF":"Hall"})");
  EXPECT_EQ(Device("Hall")["SET_TEMP"], "18.0");

  Ask(R"({"LOCK":[[1,2,3,4],"Hall"]})");
  EXPECT_EQ(Device("Hall")["PIN_NUMBER"], "1234");
  Ask(R"({"UNLOCK":"Hall"})");
  EXPECT_EQ(Device("Hall")["PIN_NUMBER"], "0000");
}

// The seventh and last device is the time clock, with DEVICE_ID 7, THERMOSTAT false and engineers
// DEVICE_TYPE 13, after six thermostats.
TEST_F(RealShapesTest, ATimeClockFollowsTheThermostats) {
  json::Value devices = Ask(R"({"GET_LIVE_DATA":0})")["devices"];
  ASSERT_EQ(devices.size(), 7u);
  const json::Value& clock = devices[6];
  EXPECT_EQ(clock["ZONE_NAME"], kTimeClockName);
  EXPECT_EQ(clock["DEVICE_ID"], 7);
  EXPECT_EQ(clock["THERMOSTAT"], false);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(devices[i]["THERMOSTAT"], true) << i;
  EXPECT_EQ(Ask(R"({"GET_ENGINEERS":0})")[kTimeClockName]["DEVICE_TYPE"], 13);

  // It switches; it has no room to warm.
  json::Value before = Device(kTimeClockName)["ACTUAL_TEMP"];
  Ask(R"({"TIMER_ON":"Upstairs Timer"})");
  // One simulated hour passes after TIMER_ON, enough for a thermostat zone to change temperature
  // or log readings.
  sim_.Tick(3600);
  EXPECT_EQ(Device(kTimeClockName)["TIMER_ON"], true);
  EXPECT_EQ(Device(kTimeClockName)["ACTUAL_TEMP"], before);
  EXPECT_EQ(Device(kTimeClockName)["RECENT_TEMPS"].back(), "0.0");
}

// An unknown zone, an empty list, or a list with one unknown name each get the hub's own error
// text, which names the command and, for SET_TEMP, the argument. A list that mixes a real zone
// with an unknown one is rejected whole, as the Hall check after the loop shows.
TEST_F(RealShapesTest, ZoneArgumentsTheHubCannotUseGetItsOwnWords) {
  struct Case {
    const char* command;
    const char* error;
  };
  const Case cases[] = {
      {R"({"FROST_OFF":"Attic"})",
       "Invalid argument to FROST_OFF, should be a valid device or array of valid devices"},
      {R"({"FROST_ON":[]})",
       "Invalid argument to FROST_ON, should be a valid device or array of valid devices"},
      {R"({"SET_TEMP":[20,"Attic"]})",
       "Invalid second argument to SET_TEMP should be a valid device or array of valid devices"},
      {R"({"SET_TEMP":[20,["Hall","Attic"]]})",
       "Invalid second argument to SET_TEMP should be a valid device or array of valid devices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Ask(c.command), json::Value({{"error", c.error}}));
  }
  // Nothing changed for the zone that did exist.
  EXPECT_EQ(Device("Hall")["SET_TEMP"], "18.0");
}

// Each change must move its stamp in GET_LIVE_DATA to the current clock second. now_ moves on one
// minute before each row, so the new stamp differs from any earlier value, even one set by an
// earlier row on the same stamp. Fault patches go through PatchFaults and must move stamps just as
// hub commands do.
TEST_F(RealShapesTest, StampsMoveWhenTheirDataChanges) {
  struct Case {
    const char* change;  // a hub command, or a fault patch for the control API
    bool fault;
    const char* stamp;
  };
  const Case cases[] = {
      {R"({"ZONE_TITLE":["Hall","Entrance"]})", false, "TIMESTAMP_DEVICE_LISTS"},
      {R"({"SET_FROST":[9,"Kitchen"]})", false, "TIMESTAMP_ENGINEERS"},
      {R"({"STORE_PROFILE":{"name":"Spring","info":{}}})", false, "TIMESTAMP_PROFILE_0"},
      {R"({"RUN_PROFILE_ID":[1,"Kitchen"]})", false, "TIMESTAMP_PROFILE_COMFORT_LEVELS"},
      {R"({"CLEAR_CURRENT_PROFILE":"Kitchen"})", false, "TIMESTAMP_PROFILE_COMFORT_LEVELS"},
      {R"({"TIME_ZONE":1})", false, "TIMESTAMP_SYSTEM"},
      {R"({"offline":["Study"]})", true, "TIMESTAMP_DEVICE_LISTS"},
      {R"({"ntpStopped":true})", true, "TIMESTAMP_SYSTEM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    now_ += 60000;
    int64_t before = Ask(R"({"GET_LIVE_DATA":0})")[c.stamp];
    if (c.fault) {
      ASSERT_TRUE(sim_.PatchFaults(*json::Parse(c.change)).has_value());
    } else {
      ASSERT_FALSE(Ask(c.change).contains("error"));
    }
    int64_t after = Ask(R"({"GET_LIVE_DATA":0})")[c.stamp];
    // Stamps are whole seconds, now_ / 1000 by integer division.
    EXPECT_EQ(after, now_ / 1000);
    EXPECT_NE(after, before);
  }
}

}  // namespace
}  // namespace emberly::simhub
