// What a hub search costs on a real (namespaced) network: the sweep of an
// empty /24, the sweep that finds a hub at .200, and the first search when
// the configured host answers. Runs only inside a private network
// namespace it makes itself (root); otherwise it refuses to run.
//
//   unshare --net --mount -- sh -c 'ip link set lo up; build/bench/discover_bench'
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "app/search.h"
#include "discover/discover.h"
#include "net_fixture.h"
#include "support.h"

namespace {

using namespace emberly;
using namespace std::chrono_literals;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// 10.77.0.0/24 holds only this machine's .1 (which refuses): every other
// probe runs into the 800 ms limit.
void BM_SweepEmptySubnet(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) {
    double before = CpuSeconds();
    auto r = discover::Sweep({}, "10.77.0.0/24", 4242);
    cpu += CpuSeconds() - before;
    if (r) state.SkipWithError("found a hub in the empty subnet");
  }
  state.counters["cpu_ms_per_sweep"] = 1000 * cpu / double(state.iterations());
}
BENCHMARK(BM_SweepEmptySubnet)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MeasureProcessCPUTime();

// A hub at 192.168.77.200: the fourth round of 64 probes reaches it.
void BM_SweepFindsHubAt200(benchmark::State& state) {
  for (auto _ : state) {
    auto r = discover::Sweep({}, "192.168.77.0/24", 4242);
    if (!r || r->ip != "192.168.77.200") state.SkipWithError("hub not found at .200");
  }
}
BENCHMARK(BM_SweepFindsHubAt200)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MeasureProcessCPUTime();

// Start-up with the hub where the configuration says: one probe.
void BM_FirstSearchConfiguredHostAnswers(benchmark::State& state) {
  testing::TempDir dir;
  config::Config cfg;
  cfg.path = dir.File("config.json");
  cfg.hubHost = "192.168.77.200";
  hub::Hub client(cfg.hubHost, 4242, 15s);
  Logger log(nullptr, false);
  app::Searcher searcher(cfg, client, log);
  for (auto _ : state) {
    searcher.SearchOnce({});
    if (searcher.HubInfo().firmware != "2134") state.SkipWithError("no firmware");
  }
}
BENCHMARK(BM_FirstSearchConfiguredHostAnswers)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!emberly::testing::IsolateNetwork()) {
    std::fprintf(stderr, "discover_bench: needs a private network namespace (run as root)\n");
    return 1;
  }
  emberly::testing::VethPair veth;
  if (!veth.ok() || !veth.Add("v1", "10.77.0.1/24") || !veth.Add("v0", "192.168.77.1/24") ||
      !veth.Add("v0", "192.168.77.200/24")) {
    std::fprintf(stderr, "discover_bench: cannot set up the veth pair\n");
    return 1;
  }
  emberly::testing::TinyHub hub("192.168.77.200", 4242);
  if (!hub.ok()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
