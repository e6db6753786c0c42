// Reading the log back, checked against brute force over the generated
// minutes, across the spring clock change of the local time zone (the
// tests run with TZ=Europe/London: 2026-03-29 has 23 hours).
#include <cmath>
#include <ctime>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "climate/climate.h"
#include "support.h"

namespace emberly::climate {
namespace {

constexpr int64_t kStart = 1'773'964'800;  // 2026-03-20 00:00 UTC
constexpr int64_t kDays = 20;

struct Minute {
  int64_t t;
  double temp, set;
  bool heat;
};

class QueryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_STREQ(std::getenv("TZ"), "Europe/London") << "run through ctest";
    tzset();
    dir = new testing::TempDir();
    Options o;
    o.path = dir->File("climate.db");
    o.now = [] { return now; };
    o.keepMinutes = 7 * 86400;  // the first two weeks get folded
    auto opened = Log::Open(std::move(o));
    ASSERT_TRUE(opened);
    log = opened->release();
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> tenths(160, 230);
    for (int64_t i = 0; i < kDays * 1440; ++i) {
      const int64_t t = kStart + i * 60;
      std::vector<Reading> rs;
      for (const char* zone : {"Hall", "Loft"}) {
        Reading r;
        r.zone = zone;
        r.temp = tenths(rng) / 10.0;
        r.set = (i / 300) % 2 ? 21.0 : 17.5;
        r.heating = (i / 7 + zone[0]) % 3 == 0;
        rs.push_back(r);
        truth[zone].push_back({t, *r.temp, *r.set, r.heating});
      }
      ASSERT_TRUE(log->Write(t, rs));
    }
    now = kStart + kDays * 86400;
    ASSERT_TRUE(log->MaybeCompact());
  }
  static void TearDownTestSuite() {
    delete log;
    delete dir;
  }

  static inline testing::TempDir* dir = nullptr;
  static inline Log* log = nullptr;
  static inline int64_t now = 0;
  static inline std::map<std::string, std::vector<Minute>> truth;
};

TEST_F(QueryTest, TheDataIsPartlyFolded) {
  auto rows = log->Rows("Hall", 0, now);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->front().span, 900);
  EXPECT_EQ(rows->back().span, 60);
}

TEST_F(QueryTest, SeriesMatchesBruteForce) {
  struct Case {
    int64_t from, to, step;  // step 0: chosen by the log's ladder
  };
  const Case cases[] = {
      {kStart, kStart + kDays * 86400, 0},
      {kStart + 3 * 86400, kStart + 12 * 86400, 3600},  // folded rows only
      {kStart + 8 * 86400, kStart + 10 * 86400, 900},   // the clock change, both kinds
      {kStart + 15 * 86400, kStart + 16 * 86400, 120},  // minutes only
      {kStart, kStart + kDays * 86400, 86400},
  };
  for (const auto& c : cases) {
    const int64_t step = c.step ? c.step : ChooseStep(c.from, c.to);
    EXPECT_LE((c.to - c.from) / step, kMaxPoints);
    for (const auto& [zone, minutes] : truth) {
      struct Acc {
        double temp = 0, set = 0;
        int n = 0;
        int64_t heat = 0;
      };
      std::map<int64_t, Acc> want;
      for (const auto& m : minutes) {
        if (m.t < c.from || m.t >= c.to) continue;
        Acc& a = want[m.t / step * step];
        a.temp += m.temp, a.set += m.set, ++a.n, a.heat += m.heat;
      }
      auto got = log->Series(zone, c.from, c.to, step);
      ASSERT_TRUE(got);
      ASSERT_EQ(got->size(), want.size()) << zone << " step " << step;
      auto it = want.begin();
      for (const Point& p : *got) {
        EXPECT_EQ(p.t, it->first);
        EXPECT_NEAR(*p.temp, it->second.temp / it->second.n, 1e-9) << p.t;
        EXPECT_NEAR(*p.set, it->second.set / it->second.n, 1e-9) << p.t;
        EXPECT_EQ(p.heat, it->second.heat) << p.t;
        ++it;
      }
    }
  }
  EXPECT_TRUE(log->Series("Nowhere", kStart, now, 3600)->empty());
}

TEST_F(QueryTest, HeatingPerLocalDayMatchesBruteForce) {
  const int64_t from = kStart + 5 * 86400 + 3600, to = kStart + 14 * 86400;
  auto got = log->HeatingByDay(from, to);
  ASSERT_TRUE(got);
  // Brute force by each minute's own local date.
  std::map<std::string, std::map<std::string, int64_t>> want;
  auto dateOf = [](int64_t t) {
    time_t tt = time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  };
  const std::string first = dateOf(from), last = dateOf(to - 1);
  for (const auto& [zone, minutes] : truth) {
    for (const auto& m : minutes) {
      const std::string d = dateOf(m.t);
      if (d >= first && d <= last) want[zone][d] += m.heat;
    }
  }
  ASSERT_EQ(got->days.front(), first);
  ASSERT_EQ(got->days.back(), last);
  ASSERT_EQ(got->dayStarts.size(), got->days.size() + 1);
  // The day the clocks go forward is 23 hours long.
  bool shortDay = false;
  for (size_t i = 0; i < got->days.size(); ++i) {
    const int64_t len = got->dayStarts[i + 1] - got->dayStarts[i];
    if (got->days[i] == "2026-03-29") {
      EXPECT_EQ(len, 23 * 3600);
      shortDay = true;
    } else {
      EXPECT_EQ(len, 24 * 3600) << got->days[i];
    }
  }
  EXPECT_TRUE(shortDay);
  ASSERT_EQ(got->zones.size(), 2u);
  for (const auto& z : got->zones) {
    for (size_t i = 0; i < got->days.size(); ++i) {
      EXPECT_EQ(z.minutes[i], want[z.zone][got->days[i]]) << z.zone << " " << got->days[i];
    }
  }
  auto one = log->HeatingByDay(from, to, "Loft");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->zones.size(), 1u);
  EXPECT_EQ(one->zones[0].minutes, got->zones[0].zone == "Loft" ? got->zones[0].minutes
                                                                 : got->zones[1].minutes);
}

}  // namespace
}  // namespace emberly::climate
