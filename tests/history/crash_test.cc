// A writer killed at any moment loses at most the line it was writing: every
// sample whose Record had returned is there at the next start.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "history/history.h"
#include "platform/platform.h"
#include "portable.h"
#include "support.h"

namespace emberly::history {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRounds = 20;
constexpr int64_t kRoundSpan = 10'000'000;  // T values per round

std::string self;  // this test program, started again as the writer

// Runs in the child: records forever (until killed), printing each T once
// Record has returned.
[[noreturn]] void Writer(const std::string& path, int round) {
  auto store = Store::Open(path, 600000ms);
  const std::vector<std::string> zones = {"Kitchen", "Hall", "Bed & Bath"};
  for (int64_t i = 0; i < kRoundSpan; ++i) {
    Snapshot s;
    s.t = round * kRoundSpan + i;
    s.hub = i % 2 == 0;  // alternating state: kept even when not forced
    s.ntp = "Running";
    s.zones = MakeNames(zones);
    if (i % 5 == 0) s.off = MakeNames({"Hall"});
    if (!*s.hub) s.err = "hub unreachable";
    store->Record(i % 3 == 0, s);
    std::printf("%lld\n", static_cast<long long>(s.t));
    if (std::fflush(stdout) != 0) std::_Exit(1);
  }
  std::_Exit(0);
}

// The complete lines the writer printed.
std::vector<int64_t> Reported(const std::string& out) {
  std::vector<int64_t> got;
  std::istringstream in(out.substr(0, out.rfind('\n') + 1));
  for (long long t; in >> t;) got.push_back(t);
  return got;
}

TEST(HistoryCrash, KilledWriterLosesOnlyTheLineInFlight) {
  const std::string dir = testing::MakeTempDir("emberly-history-crash");
  const std::string path = dir + "/history.jsonl";

  std::mt19937 rng(7);
  std::set<int64_t> reported;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    testing::Process writer({self, "--writer", path, std::to_string(round)});
    // Let it write for a random while after its first report, then kill it.
    ASSERT_TRUE(writer.WaitForOutput("\n", 30s)) << writer.Stderr();
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    writer.Kill();
    EXPECT_EQ(writer.Wait(10s), 128 + 9);
    std::vector<int64_t> got = Reported(writer.Stdout());
    ASSERT_FALSE(got.empty());
    reported.insert(got.begin(), got.end());

    auto all = Store::Open(path, 600000ms)->Since(0);
    std::set<int64_t> loaded;
    int64_t prev = -1;
    for (const auto& s : all) {
      ASSERT_GT(s.t, prev) << "file order broken";
      prev = s.t;
      loaded.insert(s.t);
    }
    for (int64_t r : reported) ASSERT_TRUE(loaded.count(r)) << "lost " << r;
    // Beyond the reported ones, only the sample after the last report.
    for (int64_t l : loaded) {
      if (reported.count(l)) continue;
      ASSERT_EQ(l, got.back() + 1) << "stray " << l;
      reported.insert(l);  // written, just not reported in time
    }
  }
  EXPECT_GT(reported.size(), size_t(kRounds));
  std::error_code ec;
  fs::remove_all(platform::PathFromUtf8(dir), ec);
}

}  // namespace
}  // namespace emberly::history

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--writer") == 0)
    emberly::history::Writer(argv[2], std::atoi(argv[3]));
  emberly::history::self = argv[0];
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
