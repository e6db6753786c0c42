// What one GET /api/host costs (the report is built from scratch for every
// request), and what one QR image of the phone link costs.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "hostinfo/collector.h"
#include "server/phone.h"

namespace {

using emberly::hostinfo::Collector;
using emberly::hostinfo::Settings;

// A data folder like a real one: a configuration, a log and a history file.
std::string makeDataDir() {
  auto dir = std::filesystem::temp_directory_path() /
             ("hostinfo_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.json") << "{\"hubHost\":\"192.168.1.20\"}\n";
  std::ofstream(dir / "neohub.log") << std::string(200000, 'x');
  std::ofstream(dir / "history.jsonl") << std::string(50000, 'y');
  return dir.string();
}

void BM_HostReportJson(benchmark::State& state) {
  const std::string dir = makeDataDir();
  Settings s;
  s.version = "1.3.1";
  s.dataDir = dir;
  s.port = 8484;
  s.startSampling = false;
  s.hubHost = [] { return std::string("192.168.1.20"); };
  s.lanIps = [] { return std::vector<std::string>{"192.168.1.5", "10.0.0.4"}; };
  Collector c(std::move(s));
  c.SampleRound();
  size_t bytes = 0;
  for (auto _ : state) {
    emberly::json::Writer w;
    c.WriteJson(w);
    bytes = w.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = double(bytes);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_HostReportJson)->Unit(benchmark::kMicrosecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_QrPng(benchmark::State& state) {
  const std::string text(size_t(state.range(0)), 'a');
  for (auto _ : state) {
    auto png = emberly::server::QrPng(text);
    benchmark::DoNotOptimize(png);
  }
}
BENCHMARK(BM_QrPng)->Arg(24)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
