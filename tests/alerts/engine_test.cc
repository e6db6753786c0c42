/*
 * Table-driven tests of the alert engine. Each Case feeds a run of polls built with At, Down and
 * Every, and expects, for each poll index, the sorted alerts that start or end there, written as
 * short strings; a case may adjust the settings first. Further tests check that a MemoryStore
 * carries alerts across two engines, the order and per-kind counts of active alerts, the cap on
 * the recent list, decoding a status text into a Poll, and duration text. ClockStub renders every
 * time as "m<minute>", so the expected texts stay fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "alerts/alerts.h"
#include "json/json.h"

namespace emberly::alerts {
namespace {

// One minute in milliseconds, the unit of poll times.
constexpr int64_t kMin = 60000;

ZoneState Room(std::string name, double temp = 20, std::optional<double> target = 20) {
  ZoneState z;
  z.name = std::move(name);
  z.temp = temp;
  z.target = target;
  return z;
}
// The comma expression sets the flag on the by-value copy and returns it, so the helpers nest, as
// in LowBattery(Offline(bed)).
ZoneState Offline(ZoneState z) { return z.offline = true, z; }
ZoneState LowBattery(ZoneState z) { return z.lowBattery = true, z; }
ZoneState Standby(ZoneState z) { return z.standby = true, z; }
ZoneState Heating(ZoneState z) { return z.heating = true, z; }
// A time clock: no sensor, no target.
ZoneState TimeClock(std::string name) {
  ZoneState z;
  z.name = std::move(name);
  z.thermostat = false;
  z.heating = true;
  return z;
}

// A good poll at minute m; the hub clock agrees unless skewed.
Poll At(double m, std::vector<ZoneState> zones = {}, double skewSeconds = 0) {
  // hubUtc is in seconds: At(1, {}, 420) gives t = 60000 and hubUtc = 60 + 420 = 480, seven
  // minutes ahead.
  Poll p;
  p.t = int64_t(m * kMin);
  p.ok = true;
  p.zones = std::move(zones);
  p.hubUtc = double(p.t) / 1000 + skewSeconds;
  return p;
}
Poll Down(double m) { return FailedPoll(int64_t(m * kMin), "connect: connection refused"); }

// "+kind zone: text" for a start, "-kind zone" for an end.
using Events = std::map<size_t, std::vector<std::string>>;

struct Case {
  const char* name;
  std::vector<Poll> polls;
  Events want;  // by poll index
  std::function<void(Settings&)> tweak = {};
};

// Polls every minute from..to (inclusive) built by make(minute).
std::vector<Poll> Every(int from, int to, const std::function<Poll(double)>& make) {
  // Both ends are included: Every(0, 5, down) gives six polls at minutes 0 to 5. When a run starts
  // at 0 each minute, a poll's index equals its minute.
  std::vector<Poll> out;
  for (int m = from; m <= to; ++m) out.push_back(make(m));
  return out;
}
// Joins runs of polls, so a case reads as a series of phases.
std::vector<Poll> operator+(std::vector<Poll> a, const std::vector<Poll>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Whole minutes, truncated: 0 gives "m0" and 90000 gives "m1".
std::string ClockStub(int64_t ms) { return "m" + std::to_string(ms / kMin); }

std::vector<Case> Cases() {
  // ok copies the zone list into a maker of good polls for any minute.
  auto ok = [](std::vector<ZoneState> z) { return [z](double m) { return At(m, z); }; };
  auto down = [](double m) { return Down(m); };
  const ZoneState bed = Room("Bedroom");
  const ZoneState garage = Room("Garage", 6.5, 12);
  const ZoneState kitchen = Heating(Room("Kitchen", 18, 21));
  // Keys in want are poll indices. In the first case, failures at minutes 0 to 5 raise the hub
  // alert at index 5, five minutes after the first failure. Good polls at 6 and 7 end it at 7.
  return {
      {"hub: five minutes of failures raise it, two good polls end it",
       Every(0, 5, down) + Every(6, 7, ok({bed})),
       {{5, {"+hub : Hub not answering since m0"}}, {7, {"-hub "}}}},
      {"hub: a single good poll between failures does not end it",
       Every(0, 5, down) + Every(6, 6, ok({bed})) + Every(7, 7, down) + Every(8, 8, ok({bed})) +
           Every(9, 9, ok({bed})),
       {{5, {"+hub : Hub not answering since m0"}}, {9, {"-hub "}}}},
      {"hub: failures shorter than the delay raise nothing",
       Every(0, 4, down) + Every(5, 5, ok({bed})) + Every(6, 9, down), {}},
      {"hub: the local API turned off raises it at once",
       {FailedPoll(0, "the hub at 10.0.0.5 has its local API turned off: turn it on"),
        At(1, {bed}), At(2, {bed})},
       {{0, {"+hub : Hub's local API is turned off"}}, {2, {"-hub "}}}},
      {"offline: ten minutes offline raise it with its start",
       Every(0, 10, ok({Offline(bed)})) + Every(11, 12, ok({bed})),
       {{10, {"+offline Bedroom: Bedroom thermostat offline since m0"}}, {12, {"-offline Bedroom"}}}},
      {"offline: back within the delay raises nothing",
       Every(0, 9, ok({Offline(bed)})) + Every(10, 10, ok({bed})) + Every(11, 19, ok({Offline(bed)})),
       {}},
      {"offline: a time clock is named as it is",
       Every(0, 10, ok({Offline(TimeClock("Upstairs Timer"))})),
       {{10, {"+offline Upstairs Timer: Upstairs Timer offline since m0"}}}},
      {"battery: at once; ends after two polls without, not after one",
       {At(0, {LowBattery(bed)}), At(1, {bed}), At(2, {LowBattery(bed)}), At(3, {bed}), At(4, {bed})},
       {{0, {"+battery Bedroom: Bedroom thermostat battery low"}}, {4, {"-battery Bedroom"}}}},
      {"battery: failed polls tell nothing of a zone",
       {At(0, {LowBattery(bed)}), Down(1), Down(2), Down(3), At(4, {bed}), At(5, {bed})},
       {{0, {"+battery Bedroom: Bedroom thermostat battery low"}}, {5, {"-battery Bedroom"}}}},
      {"battery: a zone gone from the list ends it",
       {At(0, {LowBattery(bed)}), At(1, {}), At(2, {})},
       {{0, {"+battery Bedroom: Bedroom thermostat battery low"}}, {2, {"-battery Bedroom"}}}},
      {"cold: fifteen minutes below the threshold",
       Every(0, 15, ok({garage})) + Every(16, 17, ok({Room("Garage", 9, 12)})),
       {{15, {"+cold Garage: Garage at 6.5 \u00b0C"}}, {17, {"-cold Garage"}}}},
      {"cold: hovering around the threshold does not flap",
       Every(0, 15, ok({garage})) +
           std::vector<Poll>{At(16, {Room("Garage", 8.1, 12)}), At(17, {garage}),
                             At(18, {Room("Garage", 8.1, 12)}), At(19, {garage})},
       {{15, {"+cold Garage: Garage at 6.5 \u00b0C"}}}},
      {"cold: standby zones, time clocks and zones without a reading never count",
       Every(0, 30, ok({Standby(Room("Loft", 4, std::nullopt)), TimeClock("Upstairs Timer"),
                        Room("Porch", 0, 12)}))
           // The porch's reading is gone from here on.
           + Every(31, 60, [](double m) {
               // The porch's temperature is reset, so from here on the zone has no reading. The
               // cold alert raised at index 15 is expected to end at index 32, on the second poll
               // without a reading.
               ZoneState porch = Room("Porch");
               porch.temp.reset();
               return At(m, {porch});
             }),
       {{15, {"+cold Porch: Porch at 0.0 \u00b0C"}}, {32, {"-cold Porch"}}}},
      {"not-warming: ninety minutes calling without rising",
       Every(0, 90, ok({kitchen})) + Every(91, 92, ok({Room("Kitchen", 18, 21)})),
       {{90,
         {"+not-warming Kitchen: Kitchen has been heating for 1 h 30 min without warming \u2014 "
          "check the boiler"}},
        {92, {"-not-warming Kitchen"}}}},
      {"not-warming: a room that warms, even slowly, is fine",
       Every(0, 120,
             [](double m) { return At(m, {Heating(Room("Kitchen", 17 + m * 0.004, 21))}); }),
       {}},
      {"not-warming: the window slides: a room that stops warming is caught",
       Every(0, 60, [](double m) { return At(m, {Heating(Room("Kitchen", 16 + m * 0.02, 21))}); }) +
           Every(61, 151, ok({Heating(Room("Kitchen", 17.25, 21))})),
       {{138,
         {"+not-warming Kitchen: Kitchen has been heating for 2 h 18 min without warming \u2014 "
          "check the boiler"}}}},
      {"not-warming: placeholders, standby, time clocks and near targets never count",
       Every(0, 120, ok({Heating(Room("Hall", 15, std::nullopt)),
                         Standby(Heating(Room("Loft", 10, 21))), TimeClock("Upstairs Timer"),
                         Heating(Room("Study", 20.2, 21))})),
       {}},
      {"not-warming: a break in the call starts the window again",
       Every(0, 60, ok({kitchen})) + Every(61, 61, ok({Room("Kitchen", 18, 21)})) +
           Every(62, 151, ok({kitchen})) + Every(152, 152, ok({kitchen})),
       {{152,
         {"+not-warming Kitchen: Kitchen has been heating for 1 h 30 min without warming \u2014 "
          "check the boiler"}}}},
      {"clock: more than five minutes off, either way",
       {At(0, {bed}, 299), At(1, {bed}, 420), At(2, {bed}, 0), At(3, {bed}, 0),
        At(4, {bed}, -600)},
       {{1, {"+clock : Hub clock 7 min fast"}},
        {3, {"-clock "}},
        {4, {"+clock : Hub clock 10 min slow"}}}},
      {"off: kinds turned off never raise",
       Every(0, 20, ok({LowBattery(Offline(Room("Garage", 2, 12)))})),
       {{15, {"+cold Garage: Garage at 2.0 \u00b0C"}}},
       [](Settings& s) { s.off = {"battery", "offline"}; }},
      {"delays and threshold from the settings, fractions of a minute",
       {At(0, {Offline(Room("Garage", 11, 12))}), At(0.05, {Offline(Room("Garage", 11, 12))}),
        At(0.1, {Offline(Room("Garage", 11, 12))})},
       {{1, {"+cold Garage: Garage at 11.0 \u00b0C"}}, {2, {"+offline Garage: Garage thermostat offline since m0"}}},
       [](Settings& s) {
         // Fractions of a minute: 0.05 min is 3000 ms and 0.1 min is 6000 ms, the times of the
         // second and third polls. So at 11 °C below 12, cold starts at index 1 and offline at
         // index 2; offline's "since m0" comes from ClockStub(0).
         s.coldBelow = 12;
         s.coldMinutes = 0.05;
         s.offlineMinutes = 0.1;
       }},
  };
}

// Alerts without a zone, such as hub and clock, keep the trailing space, which is why want holds
// "-hub ".
std::string Describe(const Alert& a) {
  if (a.ended) return "-" + a.kind + " " + a.zone;
  return "+" + a.kind + " " + a.zone + ": " + a.text;
}

// Each case gets a fresh engine with no store. Events from one poll are sorted, so the order in
// which the engine reports them does not matter. Polls with no events are left out of got, which
// is why want names only the polls that emit.
TEST(AlertRulesTest, RaiseHoldEndAndNoFlapPerKind) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Settings s;
    if (c.tweak) c.tweak(s);
    Engine engine(s, nullptr, nullptr, ClockStub);
    std::vector<std::string> seen;
    engine.Listen([&](const Alert& a) { seen.push_back(Describe(a)); });
    Events got;
    for (size_t i = 0; i < c.polls.size(); ++i) {
      seen.clear();
      engine.Update(c.polls[i]);
      std::sort(seen.begin(), seen.end());
      if (!seen.empty()) got[i] = seen;
    }
    EXPECT_EQ(got, c.want);
  }
}

// An in-memory store that stands for the climate database across restarts.
class MemoryStore : public Store {
 public:
  // Open alerts come first in id order, then up to `recent` ended ones, newest id first.
  Result<std::vector<Alert>> Load(size_t recent) override {
    std::vector<Alert> out;
    for (const auto& [id, a] : rows)
      if (!a.ended) out.push_back(a);
    std::vector<Alert> ended;
    for (auto it = rows.rbegin(); it != rows.rend() && ended.size() < recent; ++it)
      if (it->second.ended) ended.push_back(it->second);
    out.insert(out.end(), ended.begin(), ended.end());
    return out;
  }
  Result<int64_t> Add(const Alert& a) override {
    Alert copy = a;
    // ids count up from last, so the first alert stored gets 41.
    copy.id = ++last;
    rows[copy.id] = copy;
    return copy.id;
  }
  Status End(int64_t id, int64_t ended) override {
    // operator[] adds the row if the id was never stored.
    rows[id].ended = ended;
    return {};
  }
  std::map<int64_t, Alert> rows;
  int64_t last = 40;
};

// Bedroom's battery alert gets id 41 at m0 and ends at m2 after two polls without it. Hall's gets
// 42 at m3, and the Kitchen never heats long enough to raise anything. The second engine restores
// Hall as active and Bedroom as recent. Hall staying low at m10 must add no row, and the polls at
// m11 and m12 end it with ended = 12 * kMin.
TEST(AlertEngineTest, KeptAlertsOutliveARestartAndEndThere) {
  MemoryStore store;
  {
    Engine first({}, &store, nullptr, ClockStub);
    first.Update(At(0, {LowBattery(Room("Bedroom")), Heating(Room("Kitchen", 18, 21))}));
    first.Update(At(1, {Room("Bedroom"), Heating(Room("Kitchen", 18, 21))}));
    first.Update(At(2, {Room("Bedroom"), Heating(Room("Kitchen", 18, 21))}));
    first.Update(At(3, {LowBattery(Room("Hall"))}));
    ASSERT_EQ(first.Active().size(), 1u);
    EXPECT_EQ(first.Active()[0].id, 42);
  }
  Engine second({}, &store, nullptr, ClockStub);
  second.Restore();
  ASSERT_EQ(second.Active().size(), 1u);
  EXPECT_EQ(second.Active()[0].zone, "Hall");
  ASSERT_EQ(second.Recent().size(), 1u);
  EXPECT_EQ(second.Recent()[0].zone, "Bedroom");
  // Still true: held, no second alert for the same thing.
  second.Update(At(10, {LowBattery(Room("Hall"))}));
  EXPECT_EQ(store.rows.size(), 2u);
  second.Update(At(11, {Room("Hall")}));
  second.Update(At(12, {Room("Hall")}));
  EXPECT_TRUE(second.Active().empty());
  EXPECT_EQ(store.rows[42].ended, 12 * kMin);
  // A new alert takes the next id after those kept.
  second.Update(At(13, {LowBattery(Room("Study"))}));
  EXPECT_EQ(second.Active()[0].id, 43);
}

TEST(AlertEngineTest, ListsMostSeriousFirstAndCountsPerKind) {
  Engine engine({}, nullptr, nullptr, ClockStub);
  // A 600 s skew keeps the clock alert up, the battery one is raised at once, and the Kitchen
  // heating at 18 toward 21 is expected to reach not-warming by minute 90.
  for (int m = 0; m <= 90; ++m)
    engine.Update(At(m, {LowBattery(Room("Bedroom")), Heating(Room("Kitchen", 18, 21))}, 600));
  std::vector<std::string> kinds;
  for (const Alert& a : engine.Active()) kinds.push_back(a.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"not-warming", "battery", "clock"}));
  auto counts = engine.ActiveCounts();
  // counts holds one entry per kind in kKinds, zero for kinds with nothing active.
  EXPECT_EQ(counts.size(), std::size(kKinds));
  EXPECT_EQ(counts["battery"], 1);
  EXPECT_EQ(counts["cold"], 0);

  // Two polls with only a Kitchen that is not heating, at zero skew, end all three alerts:
  // Bedroom's battery because the zone is gone from the list. The newest recent entry ended at
  // minute 92, which is 01:32:00 after the epoch.
  engine.Update(At(91, {Room("Kitchen", 20.5, 21)}));
  engine.Update(At(92, {Room("Kitchen", 20.5, 21)}));
  auto doc = json::Parse(engine.Json());
  ASSERT_TRUE(doc);
  EXPECT_TRUE((*doc)["active"].empty());
  ASSERT_EQ((*doc)["recent"].size(), 3u);
  const json::Value& r = (*doc)["recent"][0];
  for (const char* key : {"id", "kind", "zone", "text", "since", "ended"})
    EXPECT_TRUE(r.contains(key)) << key;
  EXPECT_EQ(r["ended"], "1970-01-01T01:32:00Z");
}

TEST(AlertEngineTest, RecentKeepsTheNewestHundred) {
  Engine engine({}, nullptr, nullptr, ClockStub);
  // Each round raises Bedroom's battery alert and ends it two polls later, so 110 ended alerts
  // pile up. The newest ended at minute 3 * 109 + 2 = 329.
  for (int i = 0; i < 110; ++i) {
    engine.Update(At(3 * i, {LowBattery(Room("Bedroom"))}));
    engine.Update(At(3 * i + 1, {Room("Bedroom")}));
    engine.Update(At(3 * i + 2, {Room("Bedroom")}));
  }
  auto recent = engine.Recent();
  ASSERT_EQ(recent.size(), kRecentKept);
  EXPECT_EQ(*recent.front().ended, (3 * 109 + 2) * kMin);
}

TEST(AlertPollTest, StatusTextGivesZonesWithPlaceholdersAndTimeClocksMarked) {
  const char* status = R"({"live":{"devices":[
    {"ZONE_NAME":"Hall","DEVICE_ID":1,"ACTUAL_TEMP":"19.5","SET_TEMP":"21.0","HEAT_ON":true,
     "LOW_BATTERY":true,"THERMOSTAT":true},
    {"ZONE_NAME":"Loft","DEVICE_ID":2,"ACTUAL_TEMP":"12.0","SET_TEMP":"255.5","STANDBY":true,
     "OFFLINE":true,"THERMOSTAT":true},
    {"ZONE_NAME":"Upstairs Timer","DEVICE_ID":3,"ACTUAL_TEMP":"255.255","THERMOSTAT":false,
     "TIMECLOCK":true}]}})";
  // Per the expectations below, SET_TEMP "255.5" leaves no target and ACTUAL_TEMP "255.255" leaves
  // no temperature. A zone with THERMOSTAT false is not a thermostat, and hubUtc is taken from the
  // argument.
  Poll p = PollOfStatus(5000, status, 1234.5);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.hubUtc, 1234.5);
  ASSERT_EQ(p.zones.size(), 3u);
  EXPECT_EQ(p.zones[0].temp, 19.5);
  EXPECT_EQ(p.zones[0].target, 21.0);
  EXPECT_TRUE(p.zones[0].heating && p.zones[0].lowBattery);
  EXPECT_FALSE(p.zones[1].target.has_value());
  EXPECT_TRUE(p.zones[1].standby && p.zones[1].offline);
  EXPECT_FALSE(p.zones[2].thermostat);
  EXPECT_FALSE(p.zones[2].temp.has_value());

  // Only a local-API message, as in the hub case in Cases, sets apiOff; a timeout does not.
  EXPECT_FALSE(FailedPoll(0, "connect: timed out").apiOff);
}

TEST(AlertTextTest, Durations) {
  // Hours with minutes; a whole hour drops the minutes, and under a minute it shows seconds, so
  // 3000 ms gives "3 s".
  EXPECT_EQ(DurationText(90 * kMin), "1 h 30 min");
  EXPECT_EQ(DurationText(120 * kMin), "2 h");
  EXPECT_EQ(DurationText(45 * kMin), "45 min");
  EXPECT_EQ(DurationText(3000), "3 s");
}

}  // namespace
}  // namespace emberly::alerts
