// GET /api/climate, /api/climate/heating, /api/climate.csv and /metrics,
// against a real climate log and a stand-in hub.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "call.h"
#include "base/strings.h"
#include "climate/climate.h"
#include "dashboard.h"
#include "fake_client.h"
#include "hub/client.h"
#include "server/climate_routes.h"
#include "server/history_poller.h"
#include "server/server.h"

namespace emberly::server {
namespace {

using testing::Call;
using emberly::testing::FakeClient;
using testing::Dashboard;
using namespace std::chrono_literals;

// Fixed clock in seconds: the log's `now` returns it and `Opts()` feeds it in milliseconds, so
// default ranges and stored times can be checked exactly.
constexpr int64_t kNow = 1'780'000'000;

class ClimateEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own database file named after the test, so tests never read each other's
    // rows.
    path = ::testing::TempDir() + "/climate_endpoint_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
    // Removes whatever an earlier run left at this path, so every test starts from an empty log.
    Cleanup();
    climate::Options o;
    o.path = path;
    o.now = [] { return kNow; };
    auto log = climate::Log::Open(o);
    ASSERT_TRUE(log);
    rec = std::make_unique<climate::Recorder>(std::move(*log));
  }
  void TearDown() override {
    // The recorder is dropped before `Cleanup()` so the log is closed before its files are
    // removed.
    rec.reset();
    Cleanup();
  }
  void Cleanup() {
    // Deletes the database and the "-wal" and "-shm" files that can sit beside it.
    for (const char* s : {"", "-wal", "-shm"}) std::remove((path + s).c_str());
  }
  Options Opts() {
    // The dashboard clock is in milliseconds, so `kNow * 1000` is the same instant the log sees as
    // `kNow`.
    return Options{.hub = &hub, .climate = rec.get(), .unixNow = [] { return kNow * 1000; }};
  }
  // Fetches a target, expects 200 and valid JSON, and returns a null value on failure so a test
  // records its failures and goes on rather than crashing.
  json::Value Json(Handler& srv, const std::string& target) {
    Response r = Call(srv, "GET", target);
    EXPECT_EQ(r.status, 200) << target << " " << r.body;
    auto doc = json::Parse(r.body);
    EXPECT_TRUE(doc) << r.body;
    return doc ? *doc : json::Value();
  }

  // The CSV as Python's csv module reads it: a list of rows of fields.
  json::Value ParseCsv(const std::string& body) {
    // The CSV round-trips through files: body out, Python script in between, JSON back; both files
    // are removed afterwards.
    const std::string csvPath = path + ".csv";
    std::ofstream(csvPath, std::ios::binary) << body;
    const std::string cmd = "python3 " EMBERLY_TEST_DIR "/climate_csv.py " + csvPath + " > " +
                            csvPath + ".json";
    // A nonzero exit means the script could not read the CSV, which counts as a failure here.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::stringstream out;
    out << std::ifstream(csvPath + ".json").rdbuf();
    std::remove(csvPath.c_str());
    std::remove((csvPath + ".json").c_str());
    auto parsed = json::Parse(out.str());
    EXPECT_TRUE(parsed) << out.str();
    return parsed ? *parsed : json::Value();
  }

  FakeClient fake;
  // A reference to the fake as the hub interface, so `Options` and `PollerOptions` can take its
  // address.
  hub::Client& hub = fake;
  std::string path;
  std::unique_ptr<climate::Recorder> rec;
};

TEST_F(ClimateEndpointTest, BadParametersAre400) {
  Dashboard srv(Opts());
  // Each target must give a 400 with a JSON "error" string. `step=60` over one day means 1440
  // points, which is refused, so the point cap lies below 1440.
  const char* bad[] = {
      "/api/climate",                                        // no zone
      "/api/climate?zone=",                                  // empty zone
      "/api/climate?zone=Hall&from=abc",                     // not a number
      "/api/climate?zone=Hall&from=-5",                      // negative
      "/api/climate?zone=Hall&from=1.5",                     // not whole
      "/api/climate?zone=Hall&from=200&to=100",              // backwards
      "/api/climate?zone=Hall&from=100&to=100",              // empty range
      "/api/climate?zone=Hall&step=30",                      // under a minute
      "/api/climate?zone=Hall&step=90",                      // not whole minutes
      "/api/climate?zone=Hall&from=0&to=86400&step=60",      // 1440 points
      "/api/climate?zone=Hall&from=0&to=40000000",           // over 400 days
      "/api/climate/heating?step=3600",                      // no step there
      "/api/climate/heating?to=x",
      "/api/climate.csv",
      "/api/climate.csv?zone=Hall&to=99999999999999999999",  // out of range
  };
  for (const char* target : bad) {
    Response r = Call(srv, "GET", target);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(r.Get("Content-Type"), "application/json; charset=utf-8") << target;
    auto doc = json::Parse(r.body);
    ASSERT_TRUE(doc) << target;
    EXPECT_TRUE((*doc)["error"].is_string()) << target << " " << r.body;
  }
}

TEST_F(ClimateEndpointTest, SeriesAndHeating) {
  Dashboard srv(Opts());
  // Rounds down to a multiple of 600: t0 = 1'779'996'000 = kNow - 4000, so thirty minutes of
  // readings fill the first three 600 s buckets.
  const int64_t t0 = (kNow - 3600) / 600 * 600;
  for (int i = 0; i < 30; ++i) {
    climate::Reading r;
    r.zone = "Hall";
    // Temperatures rise by 0.1 a minute, so minutes 0 to 9 average 20.45.
    r.temp = 20 + i / 10.0;
    // The setpoint changes and heating starts at minute 15: bucket 1 has five minutes each side
    // and bucket 2 heats all ten, giving 15 heating minutes in total.
    r.set = i < 15 ? 18.0 : 21.0;
    r.heating = i >= 15;
    ASSERT_TRUE(rec->log().Write(t0 + i * 60, {r}));
  }
  // Unknown zone: an empty list, not an error.
  json::Value none = Json(srv, "/api/climate?zone=Nowhere");
  EXPECT_EQ(none["zone"], "Nowhere");
  EXPECT_TRUE(none["points"].is_array() && none["points"].empty());

  json::Value all = Json(srv, "/api/climate?zone=Hall");
  // With no from or to, the range is the last 86400 s ending now, and the step comes from
  // `ChooseStep`.
  EXPECT_EQ(all["from"], kNow - 86400);
  EXPECT_EQ(all["to"], kNow);
  EXPECT_EQ(all["step"], climate::ChooseStep(kNow - 86400, kNow));

  json::Value fine = Json(srv, "/api/climate?zone=Hall&from=" + std::to_string(t0) +
                                   "&to=" + std::to_string(kNow) + "&step=600");
  EXPECT_EQ(fine["step"], 600);
  // The range covers almost seven 600 s buckets, but only the three holding readings come back as
  // points.
  ASSERT_EQ(fine["points"].size(), 3u);
  // t0 is a multiple of 600, so each point holds ten minutes.
  EXPECT_EQ(fine["points"][0], json::Parse("[" + std::to_string(t0) + ",20.45,18,0]").value());
  EXPECT_EQ(fine["points"][1][2], 19.5);  // five minutes at 18, five at 21
  EXPECT_EQ(fine["points"][1][3], 5);
  EXPECT_EQ(fine["points"][2][3], 10);

  json::Value heat = Json(srv, "/api/climate/heating");
  ASSERT_EQ(heat["zones"].size(), 1u);
  EXPECT_EQ(heat["zones"][0]["zone"], "Hall");
  EXPECT_EQ(heat["zones"][0]["total"], 15);
  // The heating reply has one per-day minutes value for each entry in "days".
  EXPECT_EQ(heat["days"].size(), heat["zones"][0]["minutes"].size());
  EXPECT_TRUE(Json(srv, "/api/climate/heating?zone=Nowhere")["zones"].empty());
}

TEST_F(ClimateEndpointTest, CsvParsesBackToTheStoredValues) {
  Dashboard srv(Opts());
  // A zone name with a quote, a comma and a newline, so the CSV must quote the field and double
  // the quote.
  const std::string zone = "Bed \"2\", north\nside";
  std::vector<climate::Reading> rs(1);
  rs[0].zone = zone;
  rs[0].deviceId = 7;
  for (int i = 0; i < 5; ++i) {
    // Reading 2 has no temperature, so its CSV field must be empty; the others are 19.25 + i.
    rs[0].temp = i == 2 ? std::nullopt : std::optional<double>(19.25 + i);
    rs[0].set = 21.5;
    rs[0].heating = i % 2;
    rs[0].offline = i == 4;
    ASSERT_TRUE(rec->log().Write(kNow - 600 + i * 60, rs));
  }
  // The same zone name percent-encoded; the server decodes it back to the exact stored name.
  Response r = Call(srv, "GET", "/api/climate.csv?zone=Bed%20%222%22%2C%20north%0Aside");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Get("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_NE(r.Get("Content-Disposition").find("attachment"), std::string::npos);

#ifdef _WIN32
  // The skip comes after the status and header checks, so those still run on Windows.
  GTEST_SKIP() << "Python's csv module reads the file on the Linux build";
#endif
  auto parsed = ParseCsv(r.body);
  // A header row plus one row for each of the five readings.
  ASSERT_EQ(parsed.size(), 6u);
  EXPECT_EQ(parsed[0][0], "local_time");
  EXPECT_EQ(parsed[0][1], "unix_time");
  auto rows = rec->log().Rows(zone, 0, kNow + 1);
  ASSERT_TRUE(rows);
  for (size_t i = 0; i < rows->size(); ++i) {
    const json::Value& f = parsed[i + 1];
    const climate::Row& row = (*rows)[i];
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f[0], climate::LocalTimeText(row.t));
    EXPECT_EQ(f[1], std::to_string(row.t));
    EXPECT_EQ(f[2], zone);
    EXPECT_EQ(f[3], "7");
    // Stored temperatures must print as `json::Number` prints them, and missing ones as an empty
    // string.
    EXPECT_EQ(f[4], row.temp ? json::Number(*row.temp) : "");
    EXPECT_EQ(f[5], "21.5");
    EXPECT_EQ(f[6], std::to_string(row.heat));
    // Column 10 holds the offline flag, set only on the last reading.
    EXPECT_EQ(f[10], row.flags & climate::kOffline ? "1" : "0");
  }
}

// A name a spreadsheet would run as a formula comes out as text; numbers,
// negative ones too, stay numbers.
TEST_F(ClimateEndpointTest, CsvNamesNeverBecomeFormulas) {
  Dashboard srv(Opts());
  struct Case {
    std::string zone, want;
  };
  // Names starting with =, +, -, @, tab or carriage return get a leading apostrophe. Other names
  // pass unchanged, including one that already starts with an apostrophe.
  const Case cases[] = {
      {"=HYPERLINK(\"http://evil.example/\",\"x\")", "'=HYPERLINK(\"http://evil.example/\",\"x\")"},
      {"+1+1", "'+1+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "'\r=1"},
      {"Hall = warm", "Hall = warm"},
      {"'quoted", "'quoted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    climate::Reading r;
    r.zone = c.zone;
    // A negative temperature checks that numeric columns are never prefixed, although they also
    // start with "-".
    r.temp = -1.5;
    r.set = 5;
    // Every case writes at the same time but under its own zone, so each query finds exactly one
    // row.
    ASSERT_TRUE(rec->log().Write(kNow - 120, {r}));
    Response resp = Call(srv, "GET", "/api/climate.csv?zone=" + str::PercentEscape(c.zone));
    ASSERT_EQ(resp.status, 200) << resp.body;
#ifndef _WIN32
    auto parsed = ParseCsv(resp.body);
    ASSERT_EQ(parsed.size(), 2u) << resp.body;
    EXPECT_EQ(parsed[1][2], c.want);
    EXPECT_EQ(parsed[1][4], "-1.5");
#endif
  }
}

// A long range goes out in pieces of a bounded size, read a batch at a
// time: together they are every row once, in order.
TEST_F(ClimateEndpointTest, CsvOfALongRangeStreamsEveryRowOnce) {
  // 4327 minutes, three days and seven minutes, enough rows for the body to need several pieces.
  const int64_t minutes = 3 * 1440 + 7;
  // Rounded down to a whole minute, so the 4327 readings end at least a minute before `kNow` and
  // all fall inside the queried range.
  const int64_t start = (kNow - minutes * 60) / 60 * 60;
  for (int64_t i = 0; i < minutes; ++i) {
    climate::Reading r;
    r.zone = "Hall";
    r.temp = 15 + double(i % 100) / 10;
    ASSERT_TRUE(rec->log().Write(start + i * 60, {r}));
  }
  // Runs posted work at once on the calling thread, so each `next()` returns its piece directly.
  Post inline_ = [](std::function<void()> fn) { fn(); };
  Response r = ClimateCsv(rec->log(), ClimateQuery{"Hall", start, kNow, 0}, inline_);
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(r.stream);
  std::string body;
  size_t pieces = 0, largest = 0;
  for (;;) {
    auto piece = r.stream->next();
    // A null piece means the stream failed and an empty one means it ended, the same protocol
    // `Start` in call.h reads.
    ASSERT_TRUE(piece);
    if (piece->empty()) break;
    ++pieces;
    largest = std::max(largest, piece->size());
    body += *piece;
  }
  EXPECT_GE(pieces, 4u);
  // No single piece may exceed 128 KiB, however long the range.
  EXPECT_LE(largest, 128u * 1024);
  std::vector<int64_t> times;
  // Skips the header line, then takes the second field (unix_time) of each line. Every line, the
  // last included, ends in CRLF, so the final search lands on body.size() and the loop stops.
  for (size_t at = body.find("\r\n") + 2; at < body.size(); at = body.find("\r\n", at) + 2) {
    const size_t comma = body.find(',', at);
    times.push_back(std::stoll(body.substr(comma + 1, body.find(',', comma + 1) - comma - 1)));
  }
  ASSERT_EQ(times.size(), size_t(minutes));
  for (size_t i = 0; i < times.size(); ++i) ASSERT_EQ(times[i], start + int64_t(i) * 60) << i;
}

// The history poll hands each fetched status to the log and the metrics.
TEST_F(ClimateEndpointTest, EachPollIsLoggedAndCounted) {
  fake.SetReply("GET_LIVE_DATA",
                R"({"devices":[{"ZONE_NAME":"Hall","DEVICE_ID":1,"ACTUAL_TEMP":"19.5",)"
                R"("SET_TEMP":"21","HEAT_ON":true}]})");
  // Each call to the poller's clock adds a minute, so each poll falls in a new minute and writes
  // its own row.
  std::atomic<int64_t> nowMs{kNow * 1000};
  Dashboard srv(Opts());
  HistoryPoller poller(srv.status, PollerOptions{.hub = &hub,
                                                 .metrics = &srv.metrics,
                                                 .climate = rec.get(),
                                                 .interval = 20ms,
                                                 .unixNow = [&nowMs] { return nowMs += 60'000; }});
  std::thread run([&poller] { poller.Run(); });
  const auto until = std::chrono::steady_clock::now() + 10s;
  size_t rows = 0;
  // Polls until three Hall rows are stored or 10 s pass; `Flush()` moves buffered readings into
  // the log before each count.
  while (rows < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    rec->Flush();
    rows = rec->log().Rows("Hall", kNow, kNow + 100'000)->size();
  }
  // Stop before join, since `Run()` only returns once stopped.
  poller.Stop();
  run.join();
  ASSERT_GE(rows, 3u);
  auto all = rec->log().Rows("Hall", kNow, kNow + 100'000);
  EXPECT_EQ(all->front().temp, 19.5);
  EXPECT_EQ(all->front().heat, 1);
  // `kNow` is not a whole minute, yet rows land 60 s apart on multiples of 60, so the log stores
  // the start of each minute.
  EXPECT_EQ(all->at(1).t - all->at(0).t, 60);  // a row a minute, at the minute's start
  EXPECT_EQ(all->at(0).t % 60, 0);
  const std::string m = Call(srv, "GET", "/metrics").body;
  // After a successful poll the hub counts as reachable.
  EXPECT_NE(m.find("emberly_hub_reachable 1\n"), std::string::npos) << m;
  EXPECT_NE(m.find("emberly_status_fetch_duration_seconds "), std::string::npos) << m;
}

TEST_F(ClimateEndpointTest, WithoutALogTheRestGoesOn) {
  // No climate recorder: the climate routes answer 503 with a JSON error while /metrics still
  // works.
  Dashboard srv(Options{.hub = &hub});
  Response r = Call(srv, "GET", "/api/climate?zone=Hall");
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body.find("\"error\""), std::string::npos);
  EXPECT_EQ(Call(srv, "GET", "/metrics").status, 200);
}

// The usual classes and codes are counted apart from any other: the page
// lists them all the same, in one order.
TEST(MetricsTest, RequestCountsOfEveryKindInOneOrder) {
  Metrics m;
  // Mixes usual and unusual classes and codes, and repeats status 200 once so its count is 2.
  const std::pair<const char*, int> counted[] = {{"status", 200}, {"static", 304}, {"odd", 200},
                                                 {"status", 999}, {"api", 99},     {"static", 200},
                                                 {"status", 200}};
  for (auto [cls, code] : counted) m.CountRequest(cls, code);
  const std::string text = m.Text(nullptr);
  size_t at = 0;
  for (const char* line : {"{route=\"api\",code=\"99\"} 1\n", "{route=\"odd\",code=\"200\"} 1\n",
                           "{route=\"static\",code=\"200\"} 1\n",
                           "{route=\"static\",code=\"304\"} 1\n",
                           "{route=\"status\",code=\"200\"} 2\n",
                           "{route=\"status\",code=\"999\"} 1\n"}) {
    // Searching from just past the previous match checks the order: routes alphabetically, codes
    // ascending within a route.
    const size_t found = text.find(std::string("emberly_http_requests_total") + line, at);
    ASSERT_NE(found, std::string::npos) << line << text;
    at = found + 1;
  }
}

TEST_F(ClimateEndpointTest, MetricsComeFromTheCachedStatus) {
  fake.SetReply("GET_LIVE_DATA",
                R"({"devices":[{"ZONE_NAME":"Hall","DEVICE_ID":1,"ACTUAL_TEMP":"20.4",)"
                R"("SET_TEMP":"21","HEAT_ON":true,"STANDBY":false,"HOLD_ON":false,)"
                R"("OFFLINE":false,"LOW_BATTERY":true},)"
                R"({"ZONE_NAME":"Say \"hi\"\\","DEVICE_ID":2,"ACTUAL_TEMP":"18",)"
                R"("SET_TEMP":"17","OFFLINE":true},)"
                // Two devices of one name, neither with an id.
                R"({"ZONE_NAME":"Loft","OFFLINE":true},{"ZONE_NAME":"Loft","OFFLINE":true}]})");
  Dashboard srv(Opts());
  // The status request fills the cached status, and the metrics below are drawn from it.
  ASSERT_EQ(Call(srv, "GET", "/api/status").status, 200);
  // Counting hub commands before and after two scrapes shows that the scrapes send none.
  const size_t commands = fake.Count();
  Response m = Call(srv, "GET", "/metrics");
  Call(srv, "GET", "/metrics");
  EXPECT_EQ(fake.Count(), commands) << "a scrape must not ask the hub";
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(m.Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // Label values escape the quote and backslash in the zone name. The one status request is the
  // only counted request in the first scrape, and reachability stays 0 because no poll has run.
  const char* want[] = {
      "emberly_zone_temperature_celsius{zone=\"Hall\",device_id=\"1\"} 20.4\n",
      "emberly_zone_set_temperature_celsius{zone=\"Hall\",device_id=\"1\"} 21\n",
      "emberly_zone_heating{zone=\"Hall\",device_id=\"1\"} 1\n",
      "emberly_zone_low_battery{zone=\"Hall\",device_id=\"1\"} 1\n",
      "emberly_zone_offline{zone=\"Say \\\"hi\\\"\\\\\",device_id=\"2\"} 1\n",
      "emberly_http_requests_total{route=\"status\",code=\"200\"} 1\n",
      "# TYPE emberly_http_requests_total counter\n",
      "emberly_hub_reachable 0\n",  // no poll has run yet
      "process_resident_memory_bytes ",
  };
  for (const char* w : want) EXPECT_NE(m.body.find(w), std::string::npos) << w << "\n" << m.body;
  const std::string loft = "emberly_zone_offline{zone=\"Loft\",device_id=\"\"} 1\n";
  // The two Loft devices share a name and have no id, so they must form a single series, listed
  // once.
  const size_t first = m.body.find(loft);
  EXPECT_NE(first, std::string::npos) << m.body;
  EXPECT_EQ(m.body.find(loft, first + 1), std::string::npos) << "one series, once";

#ifdef EMBERLY_PROMTOOL
  const std::string file = path + ".prom";
  std::ofstream(file, std::ios::binary) << m.body;
  // When promtool is configured, it must accept the whole exposition text.
  const std::string cmd = std::string(EMBERLY_PROMTOOL) + " check metrics < " + file;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << m.body;
  std::remove(file.c_str());
#else
  GTEST_SKIP() << "promtool not installed (Debian package prometheus)";
#endif
}

}  // namespace
}  // namespace emberly::server
