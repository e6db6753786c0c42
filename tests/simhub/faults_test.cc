/*
 * Tests the fault layer of the simulated hub in three ways: PlanFor picking a per-command
 * FaultPlan from a Faults set, ApplyFaultsJson patching Faults from JSON, and a running Sim
 * applying faults to replies, zone data, system time and reset. Test fault sets are built from
 * JSON text, and PlanFor turns them into a delay, a reply mode, a terminator flag, a stall flag
 * and an error text for one command. The SimFaultTest fixture owns one Sim whose clock reads the
 * fixture's now_, so tests move time by changing now_ or calling Tick. Tests drive the Sim over
 * the wire with Receive, which records each command, or directly with Handle, which records
 * nothing.
 */
#include "faults.h"

#include <gtest/gtest.h>

#include "hubclock.h"
#include "sim.h"

namespace emberly::simhub {
namespace {

// Noon UTC on a fixed date in milliseconds: DaysFromCivil days times 86,400,000 ms per day, plus
// 12 hours of 3,600,000 ms each.
const int64_t kNoonMs = DaysFromCivil(2025, 6, 10) * 86400000 + 12 * 3600000;

// Builds Faults by applying a JSON patch to default Faults, and reports a parse or apply failure
// as a non-fatal test failure that quotes the text.
Faults FromJson(std::string_view text) {
  Faults f;
  auto patch = json::Parse(text);
  EXPECT_TRUE(patch.has_value()) << text;
  auto ok = ApplyFaultsJson(f, *patch);
  // gtest only streams the message when the check fails, so ok.error() is only reached when ok
  // holds an error.
  EXPECT_TRUE(ok.has_value()) << text << ": " << ok.error().message;
  return f;
}

// Each row gives a patch, a command and the plan PlanFor must return. A named command beats "*" (5
// ms for FIRMWARE against 100 ms for GET_ZONES), and a bare number applies to every command, even
// the empty one. A list only hits its members. When several reply faults match, close beats
// garbage and garbage beats error, and an error listed without text gets "simulated hub error".
TEST(FaultPlanTest, CommandSpecificFaultsWinOverTheWildcard) {
  struct Case {
    const char* faults;
    const char* command;
    int64_t delayMs;
    ReplyMode mode;
    bool terminator;
    const char* errorText;
  };
  const Case cases[] = {
      {"{}", "FIRMWARE", 0, ReplyMode::kNormal, true, ""},
      {R"({"delayMs":{"*":100,"FIRMWARE":5}})", "FIRMWARE", 5, ReplyMode::kNormal, true, ""},
      {R"({"delayMs":{"*":100,"FIRMWARE":5}})", "GET_ZONES", 100, ReplyMode::kNormal, true, ""},
      {R"({"delayMs":250})", "", 250, ReplyMode::kNormal, true, ""},
      {R"({"close":"*"})", "GET_SYSTEM", 0, ReplyMode::kClose, true, ""},
      {R"({"close":["FIRMWARE"]})", "GET_SYSTEM", 0, ReplyMode::kNormal, true, ""},
      {R"({"close":["FIRMWARE"],"garbage":"*"})", "FIRMWARE", 0, ReplyMode::kClose, true, ""},
      {R"({"garbage":["FIRMWARE"]})", "FIRMWARE", 0, ReplyMode::kGarbage, true, ""},
      {R"({"noTerminator":["GET_ZONES"]})", "GET_ZONES", 0, ReplyMode::kNormal, false, ""},
      {R"({"error":{"*":"busy","SET_TEMP":"Invalid argument"}})", "SET_TEMP", 0,
       ReplyMode::kError, true, "Invalid argument"},
      {R"({"error":{"*":"busy","SET_TEMP":"Invalid argument"}})", "HOLD", 0, ReplyMode::kError,
       true, "busy"},
      {R"({"error":["HOLD"]})", "HOLD", 0, ReplyMode::kError, true, "simulated hub error"},
      {R"({"garbage":"*","error":"*"})", "HOLD", 0, ReplyMode::kGarbage, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.faults) + " " + c.command);
    FaultPlan plan = PlanFor(FromJson(c.faults), c.command);
    EXPECT_EQ(plan.delayMs, c.delayMs);
    EXPECT_EQ(plan.mode, c.mode);
    EXPECT_EQ(plan.terminator, c.terminator);
    EXPECT_EQ(plan.errorText, c.errorText);
  }
  // stall is a flag of its own rather than a ReplyMode, so it is checked apart and only for the
  // listed command.
  Faults stalled = FromJson(R"({"stall":["GET_ZONES"]})");
  EXPECT_TRUE(PlanFor(stalled, "GET_ZONES").stall);
  EXPECT_FALSE(PlanFor(stalled, "FIRMWARE").stall);
}

// A patch only touches the members it names, and a patch that fails must leave the Faults exactly
// as they were.
TEST(FaultJsonTest, PatchesReplaceClearOrFailWhole) {
  Faults f = FromJson(R"({"close":["A","B"],"clockSkew":90.7,"down":true})");
  // Absent members stay; null switches a fault off; a present one replaces.
  ASSERT_TRUE(ApplyFaultsJson(f, *json::Parse(R"({"close":["C"],"clockSkew":null})")));
  EXPECT_EQ(f.close, (std::set<std::string>{"C"}));
  EXPECT_EQ(f.clockSkewSeconds, 0);
  EXPECT_TRUE(f.down);

  // Each text breaks one rule: an unknown key, a wrong value type, a negative delay, a non-object
  // top level, or an outdoor value the patch rejects. The row with a valid close and a bad
  // ntpStopped shows that even the valid member is not applied.
  const char* bad[] = {
      R"({"bogus":1})",          R"({"down":"yes"})",       R"({"delayMs":-5})",
      R"({"delayMs":{"X":"1"}})", R"({"close":[1]})",        R"({"error":{"X":1}})",
      R"({"offline":{"a":1}})",  R"({"clockSkew":"ahead"})", R"([])",
      R"({"close":["D"],"ntpStopped":3})", R"({"boilerFailed":1})", R"({"outdoor":"cold"})",
      R"({"outdoor":-80})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // The copy taken before the call lets the check prove that a failed patch changes nothing.
    Faults before = f;
    EXPECT_FALSE(ApplyFaultsJson(f, *json::Parse(text)).has_value());
    EXPECT_EQ(f, before);
  }

  // What FaultsJson writes reads back to the same faults.
  Faults all = FromJson(
      R"({"close":["A"],"garbage":["B"],"noTerminator":["C"],"stall":["E"],"error":{"D":"no"},)"
      R"("delayMs":{"*":7},"offline":["Hall"],"lowBattery":["Study"],"clockSkew":-3,)"
      R"("ntpStopped":true,"down":true,"boilerFailed":true,"outdoor":-4.5})");
  // The round trip starts from default Faults, so every field of again comes only from what
  // FaultsJson wrote.
  Faults again;
  ASSERT_TRUE(ApplyFaultsJson(again, FaultsJson(all)));
  EXPECT_EQ(again, all);
}

// The fixture turns spec shapes on and gives the Sim a clock that returns now_, so each test sets
// the time directly.
class SimFaultTest : public ::testing::Test {
 protected:
  SimFaultTest() {
    SimOptions o;
    o.specShapes = true;  // UTC with its milliseconds shows the skew's fraction
    // The lambda captures this and reads now_ on every call, so later changes to now_ are seen,
    // and the Sim must not outlive the fixture.
    o.clock = [this] { return now_; };
    sim_ = std::make_unique<Sim>(o);
  }

  json::Value Ask(std::string_view text) { return *json::Parse(sim_->Handle(text)); }
  // Finds the zone by ZONE_NAME among the GET_LIVE_DATA devices and returns an empty object when
  // none matches, so a missing zone shows up as failed field checks.
  json::Value Device(std::string_view zone) {
    json::Value live = Ask(R"({"GET_LIVE_DATA":0})");
    for (const auto& d : live["devices"])
      if (d["ZONE_NAME"] == zone) return d;
    return json::Value::object();
  }
  // ASSERT inside a void helper only returns from the helper, not from the calling test.
  void Patch(std::string_view text) { ASSERT_TRUE(sim_->PatchFaults(*json::Parse(text))); }

  int64_t now_ = kNoonMs;
  std::unique_ptr<Sim> sim_;
};

// Receive must log each text byte for byte, including invalid and empty ones, stamped with the
// clock at arrival; stepping now_ by 250 ms gives atMs of noon, +250, +500 and +750.
TEST_F(SimFaultTest, ReceiveRecordsExactBytesInArrivalOrder) {
  const std::string texts[] = {R"({"FIRMWARE":0})", R"({ "GET_ZONES" : 0 })", "garbage \x01",
                               ""};
  for (const auto& t : texts) {
    sim_->Receive(t);
    now_ += 250;
  }
  sim_->Handle(R"({"GET_SYSTEM":0})");  // not over the wire: not recorded
  auto got = sim_->Commands();
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].text, texts[i]);
    EXPECT_EQ(got[i].atMs, kNoonMs + int64_t(i) * 250);
  }
  // For a command with no fault, Receive's reply equals Handle's for the same text.
  EXPECT_EQ(sim_->Receive(R"({"GET_ZONES":0})").reply, sim_->Handle(R"({"GET_ZONES":0})"));
  sim_->ClearCommands();
  EXPECT_TRUE(sim_->Commands().empty());
}

TEST_F(SimFaultTest, FaultRepliesDoNotRunTheCommand) {
  Patch(R"({"error":{"SET_TEMP":"Invalid argument"},"garbage":["HOLD"],"close":["FROST_ON"],)"
        R"("delayMs":{"SET_TEMP":40}})");
  // delayMs comes back with the error reply, so a delay and an error can combine for one command.
  Exchange e = sim_->Receive(R"({"SET_TEMP":[30,["Kitchen"]]})");
  EXPECT_EQ(e.reply, R"({"error":"Invalid argument"})");
  EXPECT_EQ(e.delayMs, 40);
  e = sim_->Receive(R"({"HOLD":[{"temp":30,"hours":1,"minutes":0,"id":"Kitchen"},["Kitchen"]]})");
  EXPECT_EQ(e.mode, ReplyMode::kGarbage);
  EXPECT_FALSE(json::Valid(e.reply));
  e = sim_->Receive(R"({"FROST_ON":["Kitchen"]})");
  EXPECT_EQ(e.mode, ReplyMode::kClose);
  json::Value d = Device("Kitchen");
  EXPECT_EQ(d["SET_TEMP"], "20.0");
  EXPECT_EQ(d["HOLD_ON"], false);
  EXPECT_EQ(d["STANDBY"], false);
  EXPECT_EQ(sim_->Commands().size(), 3u);
}

// offline freezes a zone's temperature and heat and stops its readings, while lowBattery only sets
// its flag. Clearing offline brings the zone back with a RECENT_TEMPS buffer of kReadings zeros,
// unlike a zone that stayed online.
TEST_F(SimFaultTest, OfflineZonesFreezeAndRejoinWithAnEmptyBuffer) {
  Patch(R"({"offline":["Kitchen"],"lowBattery":["Hall"]})");
  json::Value off = Device("Kitchen");
  EXPECT_EQ(off["OFFLINE"], true);
  EXPECT_EQ(off["HEAT_ON"], false);
  EXPECT_EQ(Device("Hall")["LOW_BATTERY"], true);
  EXPECT_EQ(Device("Hall")["OFFLINE"], false);

  // Tick takes seconds, so 3600 runs one simulated hour while Kitchen is offline.
  sim_->Tick(3600);
  json::Value later = Device("Kitchen");
  EXPECT_EQ(later["ACTUAL_TEMP"], off["ACTUAL_TEMP"]);
  // No readings arrive from an offline stat.
  const json::Value& temps = later["RECENT_TEMPS"];
  for (int i = kReadings - 4; i < kReadings; ++i) EXPECT_EQ(temps[i], "0.0");

  Patch(R"({"offline":null})");
  json::Value back = Device("Kitchen");
  EXPECT_EQ(back["OFFLINE"], false);
  ASSERT_EQ(back["RECENT_TEMPS"].size(), size_t(kReadings));
  for (const auto& t : back["RECENT_TEMPS"]) EXPECT_EQ(t, "0.0");
  EXPECT_NE(Device("Living Room")["RECENT_TEMPS"][0], "0.0");
}

// UTC is now_ in seconds plus the fractional skew, so noon's seconds + 90.7 and later - 90.7. The
// ntpStopped fault outweighs the NTP_ON command until it is cleared, and then Running shows.
TEST_F(SimFaultTest, ClockSkewAndStoppedNtpShowInTheSystemData) {
  Patch(R"({"clockSkew":90.7,"ntpStopped":true})");
  json::Value system = Ask(R"({"GET_SYSTEM":0})");
  EXPECT_DOUBLE_EQ(system["UTC"].get<double>(), kNoonMs / 1000.0 + 90.7);
  EXPECT_EQ(system["NTP_ON"], "Stopped");
  Ask(R"({"NTP_ON":0})");  // the fault wins over the hub's own setting
  EXPECT_EQ(Ask(R"({"GET_SYSTEM":0})")["NTP_ON"], "Stopped");
  Patch(R"({"clockSkew":-90.7,"ntpStopped":false})");
  system = Ask(R"({"GET_SYSTEM":0})");
  EXPECT_DOUBLE_EQ(system["UTC"].get<double>(), kNoonMs / 1000.0 - 90.7);
  EXPECT_EQ(system["NTP_ON"], "Running");
}

// Zone faults are kept by zone name, so ZONE_TITLE must move them to the new name, and the offline
// set then holds Office and no longer Study.
TEST_F(SimFaultTest, ZoneFaultsFollowARename) {
  Patch(R"({"offline":["Study"],"lowBattery":["Study"]})");
  ASSERT_EQ(Ask(R"({"ZONE_TITLE":["Study","Office"]})")["result"], "zone renamed");
  json::Value d = Device("Office");
  EXPECT_EQ(d["OFFLINE"], true);
  EXPECT_EQ(d["LOW_BATTERY"], true);
  EXPECT_EQ(sim_->GetFaults().offline, (std::set<std::string>{"Office"}));
}

// Reset must clear faults, recorded commands and simulated seconds, and it must give the same live
// data as before any change. The down callback sees true when the fault is set and false when
// Reset clears it.
TEST_F(SimFaultTest, ResetRestoresPowerOnStateAndSwitchesFaultsOff) {
  std::vector<bool> downCalls;
  sim_->OnDownChanged([&](bool down) { downCalls.push_back(down); });
  std::string initial = sim_->Handle(R"({"GET_LIVE_DATA":0})");
  Patch(R"({"down":true,"offline":["Hall"],"close":"*"})");
  // The same change goes over the wire and directly, so Reset has both a recorded command and zone
  // state to undo.
  sim_->Receive(R"({"SET_TEMP":[30,["Kitchen"]]})");
  Ask(R"({"SET_TEMP":[30,["Kitchen"]]})");
  sim_->Tick(7200);

  sim_->Reset();
  EXPECT_EQ(sim_->GetFaults(), Faults{});
  EXPECT_TRUE(sim_->Commands().empty());
  EXPECT_EQ(sim_->SimSeconds(), 0);
  EXPECT_EQ(sim_->Handle(R"({"GET_LIVE_DATA":0})"), initial);
  EXPECT_EQ(downCalls, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace emberly::simhub
