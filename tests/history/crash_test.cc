// A writer killed at any moment loses at most the line it was writing: every
// sample whose Record had returned is there at the next start.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/history.h"

namespace emberly::history {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRounds = 20;
constexpr int64_t kRoundSpan = 10'000'000;  // T values per round

// Runs in the child: records forever (until killed), reporting each T once
// Record has returned.
[[noreturn]] void Writer(const std::string& path, int round, int out) {
  auto store = Store::Open(path, 600000ms);
  const std::vector<std::string> zones = {"Kitchen", "Hall", "Bed & Bath"};
  for (int64_t i = 0; i < kRoundSpan; ++i) {
    Snapshot s;
    s.T = round * kRoundSpan + i;
    s.Hub = i % 2 == 0;  // alternating state: kept even when not forced
    s.Ntp = "Running";
    s.Zones = MakeNames(zones);
    if (i % 5 == 0) s.Off = MakeNames({"Hall"});
    if (!*s.Hub) s.Err = "hub unreachable";
    store->Record(i % 3 == 0, s);
    if (::write(out, &s.T, sizeof s.T) != sizeof s.T) ::_exit(1);
  }
  ::_exit(0);
}

TEST(HistoryCrash, KilledWriterLosesOnlyTheLineInFlight) {
  fs::path dir = fs::temp_directory_path() /
                 ("emberly-history-crash-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "history.jsonl").string();

  std::mt19937 rng(7);
  std::set<int64_t> reported;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      Writer(path, round, fds[1]);
    }
    ::close(fds[1]);

    // Let it write for a random while after its first report, then kill it.
    std::vector<int64_t> got;
    int64_t t;
    ASSERT_EQ(::read(fds[0], &t, sizeof t), ssize_t(sizeof t));
    got.push_back(t);
    ::usleep(useconds_t(rng() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    for (;;) {
      ssize_t n = ::read(fds[0], &t, sizeof t);
      if (n <= 0) break;
      ASSERT_EQ(n, ssize_t(sizeof t));  // pipe writes this small are atomic
      got.push_back(t);
    }
    ::close(fds[0]);
    reported.insert(got.begin(), got.end());

    auto all = Store::Open(path, 600000ms)->Since(0);
    std::set<int64_t> loaded;
    int64_t prev = -1;
    for (const auto& s : all) {
      ASSERT_GT(s.T, prev) << "file order broken";
      prev = s.T;
      loaded.insert(s.T);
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
  fs::remove_all(dir);
}

}  // namespace
}  // namespace emberly::history
