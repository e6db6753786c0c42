// The climate log: what each poll writes, the folding of old minutes, and
// files it cannot use.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/log.h"
#include "climate/climate.h"
#include "support.h"

namespace emberly::climate {
namespace {

namespace fs = std::filesystem;

// The log lines written, in memory.
struct CapturedLog {
  CapturedLog() {
    file = std::tmpfile();
    logger = std::make_unique<Logger>(file, false);
  }
  std::string Text() {
    std::fflush(file);
    std::rewind(file);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) out.append(buf, n);
    return out;
  }
  std::FILE* file;  // closed by the logger
  std::unique_ptr<Logger> logger;
};

struct LogTest : ::testing::Test {
  std::unique_ptr<Log> OpenLog() {
    Options o;
    o.path = dir.File("climate.db");
    o.logger = captured.logger.get();
    o.now = [this] { return now; };
    auto log = Log::Open(std::move(o));
    EXPECT_TRUE(log) << (log ? "" : log.error().message);
    return log ? std::move(*log) : nullptr;
  }
  testing::TempDir dir;
  CapturedLog captured;
  int64_t now = 1'700'000'000;
};

// Runs SQL on the file as another program (or version of this one) would.
void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

int64_t Version(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  int64_t v = -1;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

std::string Live(const std::string& devices) {
  return R"({"live":{"HUB_AWAY":false,"devices":[)" + devices + "]},\"system\":{}}";
}

TEST(ReadingsTest, DecodesTheLiveData) {
  auto r = ReadingsOfStatus(Live(
      R"({"ZONE_NAME":"Hall","DEVICE_ID":3,"ACTUAL_TEMP":"20.5","SET_TEMP":"21","HEAT_ON":true,)"
      R"("STANDBY":false,"HOLD_ON":1,"OFFLINE":false,"LOW_BATTERY":true},)"
      R"({"ZONE_NAME":"Loft","DEVICE_ID":4,"ACTUAL_TEMP":19.25,"SET_TEMP":"n/a","OFFLINE":true},)"
      R"({"ZONE_NAME":"","DEVICE_ID":5},"junk",{"DEVICE_ID":6})"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].zone, "Hall");
  EXPECT_EQ(r[0].deviceId, 3);
  EXPECT_EQ(r[0].temp, 20.5);
  EXPECT_EQ(r[0].set, 21.0);
  EXPECT_TRUE(r[0].heating && r[0].hold && r[0].lowBattery);
  EXPECT_FALSE(r[0].standby || r[0].offline);
  EXPECT_EQ(r[1].temp, 19.25);
  EXPECT_FALSE(r[1].set.has_value());
  EXPECT_TRUE(r[1].offline);
  // A hub error instead of live data, or no JSON at all: nothing to write.
  EXPECT_TRUE(ReadingsOfStatus(R"({"live":{"error":"busy"}})").empty());
  EXPECT_TRUE(ReadingsOfStatus("not json").empty());
}

// Placeholders and devices that are not thermostats give no temperature;
// their flags still count.
TEST(ReadingsTest, NotApplicableGivesNoTemperature) {
  struct Case {
    const char* device;
    const char* engineers;
    std::optional<double> temp, set;
  };
  const Case cases[] = {
      {R"("ACTUAL_TEMP":"18.1","SET_TEMP":"255.5","STANDBY":true)", "{}", 18.1, std::nullopt},
      {R"("ACTUAL_TEMP":"18.1","SET_TEMP":"239.5")", "{}", 18.1, std::nullopt},
      {R"("ACTUAL_TEMP":"255.255","SET_TEMP":"100")", "{}", std::nullopt, std::nullopt},
      {R"("ACTUAL_TEMP":"18.1","SET_TEMP":"99.5")", "{}", 18.1, 99.5},
      {R"("ACTUAL_TEMP":"18.1","SET_TEMP":"21.0","THERMOSTAT":false)", "{}", std::nullopt, std::nullopt},
      {R"("ACTUAL_TEMP":"18.1","SET_TEMP":"21.0","TIMECLOCK":true)", "{}", std::nullopt, std::nullopt},
      {R"("ACTUAL_TEMP":"18.1","SET_TEMP":"21.0")", R"({"Z":{"DEVICE_TYPE":13}})", std::nullopt, std::nullopt},
      {R"("ACTUAL_TEMP":"18.1","SET_TEMP":"21.0","THERMOSTAT":true)", R"({"Z":{"DEVICE_TYPE":13}})", 18.1, 21.0},
      {R"("ACTUAL_TEMP":"18.1","SET_TEMP":"21.0","THERMOSTAT":true)", R"({"Z":{"DEVICE_TYPE":12}})", 18.1, 21.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    std::string status = R"({"engineers":)" + std::string(c.engineers) +
                         R"(,"live":{"devices":[{"ZONE_NAME":"Z","DEVICE_ID":1,"HEAT_ON":true,)" +
                         c.device + "}]}}";
    auto r = ReadingsOfStatus(status);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].temp, c.temp);
    EXPECT_EQ(r[0].set, c.set);
    EXPECT_TRUE(r[0].heating);
  }
}

// Polls fold into one row per zone and minute: means of what the polls
// had, heating when at least half of them were, flags of any; a failed poll
// adds nothing.
TEST_F(LogTest, PollsFoldIntoMinuteRows) {
  auto log = OpenLog();
  ASSERT_TRUE(log);
  auto dev = [](const char* zone, int id, const char* temp, bool heat, bool offline = false) {
    return std::string(R"({"ZONE_NAME":")") + zone + R"(","DEVICE_ID":)" + std::to_string(id) +
           R"(,"ACTUAL_TEMP":")" + temp + R"(","SET_TEMP":"21","HEAT_ON":)" +
           (heat ? "true" : "false") + R"(,"OFFLINE":)" + (offline ? "true" : "false") + "}";
  };
  struct Poll {
    int64_t t;
    std::string status;
  };
  const std::vector<Poll> polls = {
      {970, Live(dev("Hall", 1, "20.0", true) + "," + dev("Loft", 2, "18.0", false))},
      {990, Live(dev("Hall", 1, "21.0", true) + "," + dev("Loft", 2, "18.0", false, true))},
      {1000, R"({"live":{"error":"hub busy"}})"},                               // failed
      {1019, Live(dev("Hall", 1, "22.0", false) + "," + dev("Loft", 2, "n/a", false))},
      {1060, Live(dev("Hall", 1, "20.5", true) + "," + dev("Loft", 2, "18.0", false) + "," +
                  dev("Den", 3, "19.0", false))},                             // Den appears
      {1120, Live(dev("Hall", 1, "21.0", false))},                            // Loft and Den gone
      {1130, Live(dev("Hall", 1, "21.0", true))},
      {1135, Live(dev("Hall", 1, "21.0", false))},
      {1240, Live(dev("Foyer", 1, "21.0", false) + "," + dev("Loft", 2, "0", false, true))},
      {1240, Live(dev("Foyer", 1, "99", true))},                              // same second again
  };
  for (const auto& p : polls) ASSERT_TRUE(log->Write(p.t, ReadingsOfStatus(p.status)));

  struct Want {
    std::string zone;
    std::vector<std::tuple<int64_t, double, int, int>> rows;  // t, temp, heat, flags
  };
  const std::vector<Want> wants = {
      {"Hall", {{960, 21.0, 1, 0}, {1020, 20.5, 1, 0}, {1080, 21.0, 0, 0}}},  // 2 of 3, 1 of 3
      {"Loft", {{960, 18.0, 0, kOffline}, {1020, 18.0, 0, 0}, {1200, 0.0, 0, kOffline}}},
      {"Den", {{1020, 19.0, 0, 0}}},
      {"Foyer", {{1200, 60.0, 1, 0}}},  // a renamed zone starts a series of its own; 1 of 2
      {"Nowhere", {}},
  };
  auto check = [&log](const Want& w) {
    auto rows = log->Rows(w.zone, 0, 10'000);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), w.rows.size()) << w.zone;
    for (size_t i = 0; i < w.rows.size(); ++i) {
      const Row& r = (*rows)[i];
      auto [t, temp, heat, flags] = w.rows[i];
      EXPECT_EQ(r.t, t) << w.zone;
      EXPECT_EQ(r.temp, temp) << w.zone << " " << t;
      EXPECT_EQ(r.set, 21.0);
      EXPECT_EQ(r.heat, heat) << w.zone << " " << t;
      EXPECT_EQ(r.flags, flags) << w.zone << " " << t;
      EXPECT_EQ(r.span, 60);
      EXPECT_EQ(r.n, 1);
    }
  };
  for (const auto& w : wants) check(w);
  // Reopened, everything is still there, and a poll in a stored minute
  // folds into its row (counted as one poll).
  log.reset();
  log = OpenLog();
  ASSERT_TRUE(log);
  for (const auto& w : wants) check(w);
  ASSERT_TRUE(log->Write(1100, ReadingsOfStatus(Live(dev("Hall", 1, "24.0", true)))));
  check({"Hall", {{960, 21.0, 1, 0}, {1020, 20.5, 1, 0}, {1080, 22.5, 1, 0}}});
}

// A file of the version before alerts gains their table and keeps its
// minutes as they are; alerts then outlive a reopening, and only the newest
// ended ones are kept.
TEST_F(LogTest, AlertsAreKeptAndAFileFromBeforeThemGainsTheirTable) {
  const std::string path = dir.File("climate.db");
  OpenLog().reset();
  Sql(path, "DROP TABLE alert; INSERT INTO zone(id,name) VALUES(1,'Hall');"
            "INSERT INTO sample VALUES(1," + std::to_string(now / 60 * 60) +
            ",7,60,1,20.5,21,1,0); PRAGMA user_version=2");
  auto log = OpenLog();
  ASSERT_TRUE(log);
  EXPECT_EQ(Version(path), 3);
  ASSERT_EQ(log->Rows("Hall", 0, now + 60)->size(), 1u) << "a minute row, not one per poll";

  auto add = [&](const char* kind, const char* zone, int64_t since) {
    auto id = log->AddAlert({.id = 0, .kind = kind, .zone = zone, .text = "t", .since = since,
                             .ended = {}});
    EXPECT_TRUE(id);
    return id.value_or(0);
  };
  const int64_t hub = add("hub", "", 1000);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(log->EndAlert(add("battery", "Hall", 2000 + i), 3000 + i, 2));
  log.reset();
  log = OpenLog();
  auto kept = log->Alerts(10);
  ASSERT_TRUE(kept) << kept.error().message;
  ASSERT_EQ(kept->size(), 3u);
  EXPECT_EQ((*kept)[0].id, hub);
  EXPECT_EQ((*kept)[0].kind, "hub");
  EXPECT_FALSE((*kept)[0].ended.has_value());
  EXPECT_EQ((*kept)[1].ended, 3003);
  EXPECT_EQ((*kept)[2].ended, 3002);
  EXPECT_EQ((*kept)[2].since, 2002);
  EXPECT_EQ(log->Alerts(1)->size(), 2u);
}

// A file from the version that stored a row per poll is read as it is until
// its rows are folded into minutes: once, in the background, a chunk at a
// time, carried on after a restart, and logged when done.
TEST_F(LogTest, RowsStoredPerPollAreFoldedIntoMinutesOnce) {
  const std::string path = dir.File("climate.db");
  const int64_t b = (now - 86400) / kQuarter * kQuarter;
  OpenLog().reset();  // the tables
  auto row = [](int zone, int64_t t, const char* temp, int heat, int flags) {
    return "(" + std::to_string(zone) + "," + std::to_string(t) + ",7,60,1," + temp + ",21," +
           std::to_string(heat) + "," + std::to_string(flags) + ")";
  };
  std::string rows = row(1, b + 5, "20", 1, 0) + "," + row(1, b + 25, "21", 1, kHold) + "," +
                     row(1, b + 45, "NULL", 0, 0) + "," + row(1, b + 65, "19", 0, 0) + "," +
                     row(2, b + 10, "22", 0, 0);
  // Three hours every 10 s: 18 to 23 each minute, heating for half of it.
  const int64_t stretch = b + 7200;
  for (int64_t k = 0; k < 3 * 360; ++k)
    rows += "," + row(1, stretch + k * 10, std::to_string(18 + k % 6).c_str(), k % 6 < 3, 0);
  Sql(path, "INSERT INTO zone(id,name) VALUES(1,'Hall'),(2,'Loft');"
            "INSERT INTO sample(zone,t,device,span,n,temp,setp,heat,flags) VALUES" + rows + ";"
            // A quarter the old compaction folded from 90 polls, 45 of them heating.
            "INSERT INTO sample VALUES(1," + std::to_string(b - 3600) + ",7,900,90,17,21,45,0);"
            "PRAGMA user_version=1");

  auto log = OpenLog();
  ASSERT_TRUE(log);
  EXPECT_EQ(log->Rows("Hall", 0, now)->size(), 1 + 4 + 1080u) << "read as they are";
  Reading r;
  r.zone = "Hall";
  r.deviceId = 7;
  r.temp = 23;
  r.set = 21;
  ASSERT_TRUE(log->Write(b + 50, {r}));  // a poll in a minute still stored per poll
  int chunks = 2;
  ASSERT_TRUE(log->MaybeCompact([&chunks] { return chunks-- > 0; }));
  EXPECT_EQ(log->Rows("Hall", stretch, now)->size(), 1080u) << "not folded yet";
  EXPECT_EQ(Version(path), 1);
  EXPECT_EQ(captured.Text().find("climate: folded"), std::string::npos);

  log.reset();
  {
    Recorder rec(OpenLog());
    rec.Flush();  // no poll needed
  }
  log = OpenLog();
  auto hall = log->Rows("Hall", 0, now);
  ASSERT_TRUE(hall);
  ASSERT_EQ(hall->size(), 1 + 2 + 180u);
  const Row& quarter = (*hall)[0];
  EXPECT_EQ(quarter.n, 15);
  EXPECT_EQ(quarter.heat, 8);  // 45 of 90 polls: half the quarter
  const Row& first = (*hall)[1];
  EXPECT_EQ(first.t, b);
  EXPECT_NEAR(*first.temp, (23 + 20 + 21) / 3.0, 1e-9);
  EXPECT_EQ(first.heat, 1);  // 2 of 4 polls
  EXPECT_EQ(first.flags, kHold);
  EXPECT_EQ((*hall)[2].t, b + 60);
  EXPECT_EQ((*hall)[2].temp, 19.0);
  for (size_t i = 3; i < hall->size(); ++i) {
    const Row& m = (*hall)[i];
    EXPECT_EQ(m.t, stretch + int64_t(i - 3) * 60);
    EXPECT_EQ(m.temp, 20.5);
    EXPECT_EQ(m.heat, 1);
    EXPECT_EQ(m.span, 60);
  }
  auto loft = log->Rows("Loft", 0, now);
  ASSERT_EQ(loft->size(), 1u);
  EXPECT_EQ(loft->front().t, b);
  EXPECT_EQ(Version(path), 3);
  const std::string text = captured.Text();
  const size_t line = text.find("climate: folded");
  EXPECT_NE(line, std::string::npos) << text;
  EXPECT_EQ(text.find("climate: folded", line + 1), std::string::npos) << text;
}

// A fortnight and more of minutes, folded with a clock that is moved on.
TEST_F(LogTest, FoldsOldMinutesIntoQuarters) {
  auto log = OpenLog();
  ASSERT_TRUE(log);
  const int64_t start = 1'700'000'000 - 1'700'000'000 % kQuarter + 7 * 60;  // mid-quarter
  const int64_t minutes = 17 * 1440;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> tenths(150, 240);
  struct Minute {
    int64_t t;
    double temp, set;
    bool heat;
    int flags;
  };
  std::map<std::string, std::vector<Minute>> truth;
  for (int64_t i = 0; i < minutes; ++i) {
    const int64_t t = start + i * 60 + (i % 3);  // polls drift a little within the minute
    std::vector<Reading> rs;
    for (const char* zone : {"Hall", "Loft"}) {
      Reading r;
      r.zone = zone;
      r.deviceId = zone[0];
      r.temp = tenths(rng) / 10.0;
      r.set = (i / 240) % 2 ? 21.0 : 16.5;
      r.heating = rng() % 3 == 0;
      r.hold = i % 1000 == 0;
      // Some minutes without a temperature: means skip them.
      if (i % 97 == 0) r.temp.reset();
      rs.push_back(r);
      truth[zone].push_back({t, r.temp ? *r.temp : NAN, *r.set, r.heating, r.hold ? kHold : 0});
    }
    ASSERT_TRUE(log->Write(t, rs));
  }

  now = start + minutes * 60;
  ASSERT_TRUE(log->MaybeCompact());
  const int64_t cutoff = (now - 14 * 86400) / kQuarter * kQuarter;
  for (auto& [zone, ms] : truth) {
    auto rows = log->Rows(zone, 0, now + 60);
    ASSERT_TRUE(rows);
    // Brute force: every minute before the cutoff in its quarter, the rest as they are.
    std::map<int64_t, std::vector<const Minute*>> quarters;
    size_t kept = 0;
    for (const auto& m : ms) {
      if (m.t < cutoff) {
        quarters[m.t / kQuarter * kQuarter].push_back(&m);
      } else {
        ++kept;
      }
    }
    ASSERT_EQ(rows->size(), quarters.size() + kept) << zone;
    auto it = quarters.begin();
    for (size_t i = 0; i < quarters.size(); ++i, ++it) {
      const Row& r = (*rows)[i];
      double sum = 0, setSum = 0;
      int n = 0, heat = 0, flags = 0;
      for (const Minute* m : it->second) {
        if (!std::isnan(m->temp)) sum += m->temp, ++n;
        setSum += m->set;
        heat += m->heat;
        flags |= m->flags;
      }
      EXPECT_EQ(r.t, it->first);
      EXPECT_EQ(r.span, 900);
      EXPECT_EQ(r.n, int(it->second.size()));
      ASSERT_TRUE(r.temp);
      EXPECT_NEAR(*r.temp, sum / n, 1e-9);
      EXPECT_NEAR(*r.set, setSum / it->second.size(), 1e-9);
      EXPECT_EQ(r.heat, heat);
      EXPECT_EQ(r.flags, flags);
    }
    for (size_t i = quarters.size(); i < rows->size(); ++i) EXPECT_EQ((*rows)[i].span, 60);
  }

  // Within the hour nothing more is folded; after it, the next stretch is.
  auto before = log->Rows("Hall", 0, now + 60)->size();
  now += 1800;
  ASSERT_TRUE(log->MaybeCompact());
  EXPECT_EQ(log->Rows("Hall", 0, now + 60)->size(), before);
  now += 1800;
  ASSERT_TRUE(log->MaybeCompact());
  // An hour's minutes became four quarters.
  EXPECT_EQ(log->Rows("Hall", 0, now + 60)->size(), before - 60 + 4);
}

// Checkpoints keep up with the writes: the WAL stays small and the rows
// reach the database file itself (a statement left open would stop them).
TEST_F(LogTest, TheWalIsCheckpointed) {
  auto log = OpenLog();
  ASSERT_TRUE(log);
  std::vector<Reading> poll(20);
  for (int z = 0; z < 20; ++z) poll[z].zone = "Zone " + std::to_string(z);
  for (int64_t i = 0; i < 2000; ++i) {
    for (auto& r : poll) r.temp = 15 + (i % 100) / 10.0;
    ASSERT_TRUE(log->Write(1000 + i * 60, poll));
    if (i == 1000) {
      ASSERT_TRUE(log->MaybeCompact());
      ASSERT_TRUE(log->Rows("Zone 3", 0, 1'000'000));
      ASSERT_TRUE(log->HeatingByDay(0, 200'000));
    }
  }
  EXPECT_GT(fs::file_size(dir.File("climate.db")), 512u * 1024);
  EXPECT_LT(fs::file_size(dir.File("climate.db-wal")), 16u << 20);
}

TEST_F(LogTest, CorruptOrNewerFileIsMovedAside) {
  const std::string path = dir.File("climate.db");
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const std::vector<Case> cases = {
      {"garbage", [&] { std::ofstream(path) << std::string(8192, 'x'); }},
      {"newer",
       [&] {
         auto log = OpenLog();
         log.reset();
         // A later version of the program marks its files with a higher number.
         Sql(path, "PRAGMA user_version=99");
       }},
  };
  for (const auto& c : cases) {
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    c.spoil();
    now += 1;
    auto log = OpenLog();
    ASSERT_TRUE(log) << c.name;
    Reading r;
    r.zone = "Hall";
    r.temp = 20;
    EXPECT_TRUE(log->Write(100, {r})) << c.name;
    EXPECT_EQ(log->Rows("Hall", 0, 200)->size(), 1u);
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      aside += e.path().filename().string().starts_with("climate.db.broken-") &&
               !e.path().filename().string().ends_with("-wal") &&
               !e.path().filename().string().ends_with("-shm");
    }
    EXPECT_EQ(aside, 1) << c.name;
  }
  const std::string text = captured.Text();
  EXPECT_NE(text.find("climate: " + path + " unusable"), std::string::npos) << text;
  EXPECT_NE(text.find("newer than this program"), std::string::npos) << text;
}

TEST_F(LogTest, ReadOnlyFolderIsLoggedOnce) {
  if (geteuid() == 0) {
    // root writes anywhere: a file where the folder should be stands in.
    dir.Write("sub", "a file, not a folder");
  } else {
    fs::create_directory(dir.File("sub"));
    chmod(dir.File("sub").c_str(), 0555);
  }
  Options o;
  o.path = dir.File("sub") + "/climate.db";
  o.logger = captured.logger.get();
  auto log = Log::Open(o);
  ASSERT_FALSE(log);
  EXPECT_NE(captured.Text().find("climate: open: cannot open"), std::string::npos)
      << captured.Text();
}

// A write that cannot get the file (another program holds it) is logged once
// however often it fails, and the polls after it go through again.
TEST_F(LogTest, WriteFailuresAreLoggedOncePerKind) {
  auto log = OpenLog();
  ASSERT_TRUE(log);
  Recorder rec(std::move(log));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("climate.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto status = std::make_shared<const std::string>(
      Live(R"({"ZONE_NAME":"Hall","DEVICE_ID":1,"ACTUAL_TEMP":"20"})"));
  for (int64_t t : {100, 160, 220}) rec.Offer(t, status);
  rec.Flush();
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  rec.Offer(280, status);
  rec.Flush();
  auto rows = rec.log().Rows("Hall", 0, 1000);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().t, 240);  // the minute of the poll at 280
  const std::string text = captured.Text();
  size_t first = text.find("climate: write: ");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("climate: write: ", first + 1), std::string::npos) << text;
}

}  // namespace
}  // namespace emberly::climate
