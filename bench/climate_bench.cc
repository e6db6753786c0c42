// The climate log: one poll's write for 20 zones, and queries on a year of
// 20 zones as the log would hold it (14 days of minutes, the rest folded
// into quarter hours). The year is generated once through the log's own
// writes and folding, then kept beside the benchmark for later runs:
//   climate_bench [--benchmark_filter=...]
// EMBERLY_CLIMATE_BENCH_DB names the year's file (default climate-year.db
// in the working folder).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "climate/climate.h"
#include "server/climate_routes.h"

namespace {

namespace fs = std::filesystem;
using emberly::climate::Log;
using emberly::climate::Reading;

constexpr int kZones = 20;
constexpr int64_t kDay = 86400;
// A fixed moment makes every generation produce the same year, so a kept file stays valid for
// later runs.
constexpr int64_t kNow = 1'780'000'020;  // a fixed moment, so the file can be kept

std::string zoneName(int i) { return "Zone " + std::to_string(i + 1); }

// Targets are 21 °C from 06:00 to 22:00 UTC and 16 °C otherwise. Temperatures follow a daily sine
// around 18 °C plus 0.1 °C per zone index, rounded to one decimal, and a zone is heating while it
// is below its target.
std::vector<Reading> poll(int64_t t) {
  std::vector<Reading> rs(kZones);
  for (int i = 0; i < kZones; ++i) {
    Reading& r = rs[i];
    r.zone = zoneName(i);
    r.deviceId = i + 1;
    const int64_t hour = (t / 3600) % 24;
    r.set = hour >= 6 && hour < 22 ? 21.0 : 16.0;
    r.temp = std::round((18 + i * 0.1 + 2.5 * std::sin(double(t) / kDay * 6.283)) * 10) / 10;
    r.heating = *r.temp < *r.set;
  }
  return rs;
}

// The log reads the time through the pointer, so callers move time by changing *clock. A failed
// open ends the process.
std::unique_ptr<Log> open(const std::string& path, int64_t* clock) {
  emberly::climate::Options o;
  o.path = path;
  o.now = [clock] { return *clock; };
  auto log = Log::Open(o);
  if (!log) {
    std::fprintf(stderr, "climate_bench: %s\n", log.error().message.c_str());
    std::exit(1);
  }
  return std::move(*log);
}

int64_t gClock = kNow;

Log& yearLog() {
  // The lambda runs once per process. It generates the year only if the file did not exist and
  // otherwise reuses the kept file unchanged.
  static std::unique_ptr<Log> log = [] {
    const char* env = std::getenv("EMBERLY_CLIMATE_BENCH_DB");
    const std::string path = env && *env ? env : "climate-year.db";
    const bool fresh = !fs::exists(path);
    auto l = open(path, &gClock);
    if (fresh) {
      std::fprintf(stderr, "climate_bench: generating a year of %d zones in %s (once)\n", kZones,
                   path.c_str());
      // Folded once a day: near what the hourly compaction leaves.
      for (int64_t t = kNow - 365 * kDay; t < kNow; t += 60) {
        if (auto s = l->Write(t, poll(t)); !s) std::exit(1);
        // Only the step in the first minute of each UTC day passes, so compaction runs once a day
        // with the clock set to that moment.
        if (t % kDay < 60) {
          gClock = t;
          if (auto s = l->MaybeCompact(); !s) std::exit(1);
        }
      }
      // A last compaction with the clock two hours past kNow folds what the daily passes left
      // behind.
      gClock = kNow + 7200;
      if (auto s = l->MaybeCompact(); !s) std::exit(1);
    }
    std::error_code ec;
    std::fprintf(stderr, "climate_bench: %s holds %.1f MiB\n", path.c_str(),
                 double(fs::file_size(path, ec)) / (1 << 20));
    return l;
  }();
  return *log;
}

void BM_PollWrite20Zones(benchmark::State& state) {
  const std::string path = (fs::temp_directory_path() / "climate_bench_write.db").string();
  // The file and its -wal and -shm companions are removed before the run and after it, so every
  // run starts empty.
  for (const char* s : {"", "-wal", "-shm"}) fs::remove(path + s);
  int64_t clock = kNow;
  auto log = open(path, &clock);
  int64_t t = kNow;
  for (auto _ : state) {
    auto rs = poll(t);
    if (!log->Write(t, rs)) state.SkipWithError("write failed");
    // One minute per iteration, so each write is a new poll while the log's own clock stays at
    // kNow.
    t += 60;
  }
  log.reset();
  for (const char* s : {"", "-wal", "-shm"}) fs::remove(path + s);
}
BENCHMARK(BM_PollWrite20Zones)->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->DisplayAggregatesOnly(true);

void BM_DecodeStatus20Zones(benchmark::State& state) {
  // The status text, 20 devices with 96 recent temperatures each, is built outside the timed loop,
  // so only decoding is measured.
  std::string status = R"({"live":{"devices":[)";
  for (int i = 0; i < kZones; ++i) {
    if (i) status += ',';
    status += R"({"ZONE_NAME":")" + zoneName(i) + R"(","DEVICE_ID":)" + std::to_string(i + 1) +
              R"(,"ACTUAL_TEMP":"20.5","SET_TEMP":"21","HEAT_ON":true,"STANDBY":false,)"
              R"("HOLD_ON":false,"OFFLINE":false,"LOW_BATTERY":false,"RECENT_TEMPS":[)";
    for (int k = 0; k < 96; ++k) status += (k ? ",\"20.5\"" : "\"20.5\"");
    status += "]}";
  }
  status += "]}}";
  for (auto _ : state) benchmark::DoNotOptimize(emberly::climate::ReadingsOfStatus(status));
}
BENCHMARK(BM_DecodeStatus20Zones)->Unit(benchmark::kMicrosecond);

// The whole answer of GET /api/climate for one zone, JSON included.
void seriesAnswer(benchmark::State& state, int64_t days) {
  Log& log = yearLog();
  // Zone 8, from days before kNow up to kNow. bytes keeps the body size of the last answer.
  emberly::server::ClimateQuery q{zoneName(7), kNow - days * kDay, kNow, 0};
  size_t bytes = 0;
  for (auto _ : state) bytes = emberly::server::ClimateSeries(log, q).body.size();
  state.counters["bytes"] = double(bytes);
}
void BM_Series30Days(benchmark::State& state) { seriesAnswer(state, 30); }
void BM_Series1Year(benchmark::State& state) { seriesAnswer(state, 365); }
BENCHMARK(BM_Series30Days)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_Series1Year)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_Heating30DaysAllZones(benchmark::State& state) {
  Log& log = yearLog();
  // An empty zone asks for every zone.
  emberly::server::ClimateQuery q{"", kNow - 30 * kDay, kNow, 0};
  for (auto _ : state) benchmark::DoNotOptimize(emberly::server::ClimateHeating(log, q));
}
BENCHMARK(BM_Heating30DaysAllZones)->Unit(benchmark::kMillisecond);

void BM_Csv30Days(benchmark::State& state) {
  Log& log = yearLog();
  emberly::server::ClimateQuery q{zoneName(3), kNow - 30 * kDay, kNow, 0};
  size_t bytes = 0;
  // Runs each task it is given at once on the calling thread, so the CSV stream is produced
  // synchronously.
  auto inline_ = [](std::function<void()> fn) { fn(); };
  for (auto _ : state) {
    auto stream = emberly::server::ClimateCsv(log, q, inline_).stream;
    bytes = 0;
    for (;;) {
      auto piece = stream->next();
      // Reading stops when the stream gives no piece or an empty one.
      if (!piece || piece->empty()) break;
      bytes += piece->size();
    }
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Csv30Days)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
