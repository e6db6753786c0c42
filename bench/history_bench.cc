// Loading and reading a long connectivity history: a million samples, about
// nine years of a busy hub. Run a Release build:
//   history_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "history/history.h"

namespace {

namespace fs = std::filesystem;
using emberly::history::MakeNames;
using emberly::history::Snapshot;
using emberly::history::Store;
using namespace std::chrono_literals;

constexpr int kSamples = 1'000'000;

// Shared by Generate, the benchmarks and main: the temporary folder, the history file in it, and
// the time of the last sample written.
fs::path gDir;
std::string gPath;
int64_t gLastT = 0;

// Resident memory of this process in bytes, from /proc/self/status.
long ResidentBytes() {
  // VmRSS is reported in kB. atol skips the spaces after the label and stops at " kB", so "VmRSS:
  // 12345 kB" gives 12,641,280 bytes. The result is 0 if the line is missing.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  return 0;
}

// A history as the poller would have kept it: mostly heartbeats, with
// drop-outs, offline zones, low batteries and start/stop notes.
void Generate() {
  gDir = fs::temp_directory_path() /
         ("emberly-history-bench-" + std::to_string(::getpid()));
  fs::create_directories(gDir);
  gPath = (gDir / "history.jsonl").string();
  std::FILE* f = std::fopen(gPath.c_str(), "wb");
  // The fixed seed makes every run write the same history.
  std::mt19937 rng(42);
  // True with a probability of perMille out of 1000, so chance(300) holds for about 30% of draws.
  auto chance = [&](int perMille) { return int(rng() % 1000) < perMille; };
  const std::vector<std::string> names = {"Living Room", "Kitchen", "Main Bedroom",
                                          "Bathroom", "Hall & Stairs", "Office"};
  auto zones = MakeNames(names);
  emberly::history::Names low, off;
  // Times are Unix ms. About 30% of gaps are one minute and the rest are ten minutes.
  int64_t t = 1'600'000'000'000;
  for (int i = 0; i < kSamples; ++i) {
    Snapshot s;
    t += chance(300) ? 60'000 : 600'000;
    s.t = t;
    // About 0.2% of samples are start or stop notes. About 1% of the rest are failed polls, and
    // all others are healthy polls.
    if (chance(2)) {
      s.note = chance(500) ? "dashboard started" : "dashboard stopped";
      s.zones = zones;
    } else if (chance(10)) {
      s.hub = false;
      s.err = chance(500) ? "hub unreachable"
                          : "dial tcp 192.168.1.50:4242: connect: connection timed out";
      s.zones = zones;
    } else {
      s.hub = true;
      s.ntp = chance(990) ? "Running" : "Stopped";
      s.drift = chance(800) ? 0 : int64_t(rng() % 5) - 2;
      // The offline and low-battery sets persist across samples. Each has a small per-sample
      // chance to flip between empty and one random zone.
      if (chance(20)) off = off ? nullptr : MakeNames({names[rng() % 6]});
      if (chance(5)) low = low ? nullptr : MakeNames({names[rng() % 6]});
      s.off = off;
      s.low = low;
      s.zones = zones;
    }
    std::string line = emberly::history::Encode(s);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), f);
  }
  std::fclose(f);
  gLastT = t;
}

void BM_OpenMemory(benchmark::State& state) {
  for (auto _ : state) {
    long before = ResidentBytes();
    auto store = Store::Open(gPath, 600000ms);
    long after = ResidentBytes();
    state.counters["samples"] = double(store->Size());
    // The resident-memory growth across one Open, divided by the sample count; it is measured with
    // a single iteration.
    state.counters["rss_bytes_per_sample"] = double(after - before) / double(store->Size());
    state.counters["file_bytes_per_sample"] = double(fs::file_size(gPath)) / double(store->Size());
  }
}
BENCHMARK(BM_OpenMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Open(benchmark::State& state) {
  for (auto _ : state) {
    auto store = Store::Open(gPath, 600000ms);
    benchmark::DoNotOptimize(store->Size());
  }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

const Store& Opened() {
  // Loaded once on first use and shared by the read benchmarks, so their timings leave out
  // loading.
  static auto store = Store::Open(gPath, 600000ms);
  return *store;
}

void BM_SinceAll(benchmark::State& state) {
  const Store& store = Opened();
  for (auto _ : state) {
    auto v = store.Since(0);
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_SinceAll)->Unit(benchmark::kMillisecond);

void BM_SinceLastHour(benchmark::State& state) {
  const Store& store = Opened();
  for (auto _ : state) {
    // Asks for samples from the last 3,600,000 ms before the newest sample.
    auto v = store.Since(gLastT - 3'600'000);
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_SinceLastHour)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The file is generated after flag checks, so an unknown flag exits before a million lines are
  // written. main deletes the folder at the end.
  Generate();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(gDir);
  return 0;
}
