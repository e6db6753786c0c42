/*
 * Exercises the history Store against a real file in a fresh folder per test. Record keeps a
 * sample when forced, when its state changes, or when the heartbeat has passed since the last kept
 * one, and appends each kept sample as one line. The fixture injects now_ as the clock that Note
 * stamps, and reads or writes the file directly to check exact bytes. Other tests cover where
 * Since starts, reopening, crash-cut and junk lines, the line length bound, file permissions, and
 * failed writes that are cut back and logged once per run.
 */
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/file_limit.h"
#include "history/history.h"
#include "../support/portable.h"

namespace emberly::history {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The line bound in bytes, counting the line feed and any carriage return: the cases below load a
// line of kMaxLine - 1 bytes plus its line feed, and skip one that is a byte longer.
constexpr size_t kMaxLine = size_t(1) << 20;

// A hub-up poll sample; off and low default to empty.
Snapshot Poll(int64_t t, std::vector<std::string> zones,
              std::vector<std::string> off = {}, std::vector<std::string> low = {}) {
  Snapshot s;
  s.t = t;
  s.hub = true;
  s.ntp = "Running";
  s.zones = MakeNames(std::move(zones));
  s.off = MakeNames(std::move(off));
  s.low = MakeNames(std::move(low));
  return s;
}

std::vector<int64_t> Times(const std::vector<Snapshot>& v) {
  std::vector<int64_t> out;
  for (const auto& s : v) out.push_back(s.t);
  return out;
}

class HistoryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and tests apart, and anything left from an
    // earlier run is removed first.
    dir_ = fs::temp_directory_path() /
           ("emberly-history-" + std::to_string(emberly::testing::ProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "history.jsonl").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The clock lambda reads now_, which Note uses as its time. It captures this, so a store must
  // not outlive the fixture.
  std::unique_ptr<Store> Open(std::chrono::nanoseconds hb = 600000ms) {
    return Store::Open(path_, hb, [this] { return now_; });
  }
  std::string ReadFile() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // trunc replaces the whole file rather than appending.
  void WriteFile(const std::string& text) const {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }
  // Counts line feeds, so a last line without one is not counted.
  size_t Lines() const {
    std::string f = ReadFile();
    return size_t(std::count(f.begin(), f.end(), '\n'));
  }

  fs::path dir_;
  std::string path_;
  int64_t now_ = 0;
};

// Opening creates no file, and before any sample LastZones is an empty list rather than null.
TEST_F(HistoryStore, MissingFileGivesEmptyStoreUntilFirstSample) {
  auto store = Open();
  EXPECT_EQ(store->Size(), 0u);
  EXPECT_TRUE(store->Since(0).empty());
  EXPECT_TRUE(store->Since(std::numeric_limits<int64_t>::min()).empty());
  EXPECT_TRUE(store->Since(std::numeric_limits<int64_t>::max()).empty());
  ASSERT_NE(store->LastZones(), nullptr);
  EXPECT_TRUE(store->LastZones()->empty());
  EXPECT_FALSE(fs::exists(path_));

  store->Record(false, Poll(10, {"A"}));
  // The first sample is kept without force, and its line leaves out empty off and low and zero
  // drift.
  EXPECT_EQ(ReadFile(), "{\"t\":10,\"hub\":true,\"ntp\":\"Running\",\"zones\":[\"A\"]}\n");
}

TEST_F(HistoryStore, NewFileIsCreatedReadableByAllWritableByOwner) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no permission bits";
#else
  struct Case {
    mode_t umask;
    fs::perms want;
  };
  using P = fs::perms;
  const Case cases[] = {
      {022, P::owner_read | P::owner_write | P::group_read | P::others_read},
      {0, P::owner_read | P::owner_write | P::group_read | P::others_read},
      {077, P::owner_read | P::owner_write},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    fs::remove(path_);
    // The umask is changed only around the open and first write, then restored. 022 and 0 both
    // give rw-r--r--, so the store asks for no more than those bits; 077 takes away group and
    // others read.
    mode_t old = ::umask(c.umask);
    Open()->Record(true, Poll(1, {}));
    ::umask(old);
    EXPECT_EQ(fs::status(path_).permissions(), c.want);
  }
#endif
}

struct KeepCase {
  const char* name;
  Snapshot next;
  bool force;
  bool kept;
};

// A sample is kept when forced, when Same finds the state changed, or when t is at least the
// heartbeat past the last kept sample. With 600000 ms, a sample 599999 later is dropped and one
// 600000 later is kept. Drift, error and note are not state, and a clock 700000 back never reaches
// the heartbeat.
TEST_F(HistoryStore, KeepsChangesForcedSamplesAndHeartbeats) {
  const Snapshot base = Poll(1'000'000, {"A", "B"}, {"B"}, {});
  // Copies base, moves its time by dt, then applies the change.
  auto with = [&](int64_t dt, auto change) {
    Snapshot s = base;
    s.t += dt;
    change(s);
    return s;
  };
  auto nothing = [](Snapshot&) {};
  const KeepCase cases[] = {
      {"same state 30 s later", with(30'000, nothing), false, false},
      {"same state just below the heartbeat", with(599'999, nothing), false, false},
      {"same state exactly at the heartbeat", with(600'000, nothing), false, true},
      {"same state, forced", with(1, nothing), true, true},
      {"same state, forced, same moment", with(0, nothing), true, true},
      {"drift only", with(1, [](Snapshot& s) { s.drift = 42; }), false, false},
      {"error only", with(1, [](Snapshot& s) { s.err = "slow"; }), false, false},
      {"note only", with(1, [](Snapshot& s) { s.note = "hi"; }), false, false},
      {"clock went back", with(-700'000, nothing), false, false},
      {"zones reordered", with(1, [](Snapshot& s) { s.zones = MakeNames({"B", "A"}); }), false, true},
      {"zone added", with(1, [](Snapshot& s) { s.zones = MakeNames({"A", "B", "C"}); }), false, true},
      {"offline changed", with(1, [](Snapshot& s) { s.off = nullptr; }), false, true},
      {"low battery changed", with(1, [](Snapshot& s) { s.low = MakeNames({"A"}); }), false, true},
      {"ntp changed", with(1, [](Snapshot& s) { s.ntp = "Stopped"; }), false, true},
      {"hub stopped answering", with(1, [](Snapshot& s) { s.hub = false; }), false, true},
      {"hub absent (a note's state)", with(1, [](Snapshot& s) { s.hub.reset(); }), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from no file, so the store holds only base before next is recorded.
    fs::remove(path_);
    auto store = Open();
    store->Record(false, base);
    store->Record(c.force, c.next);
    size_t want = c.kept ? 2 : 1;
    EXPECT_EQ(store->Size(), want);
    // The file must hold exactly the kept samples.
    EXPECT_EQ(Lines(), want);
    if (c.kept) {
      EXPECT_EQ(store->Since(0).back(), c.next);
    }
  }
}

// From 0, the next kept sample is 600000. 900000 and 1199999 are less than 600000 past it, 1200000
// is exactly at the heartbeat, and 1200001 is only one past that new base.
TEST_F(HistoryStore, HeartbeatCountsFromTheLastKeptSample) {
  auto store = Open(600000ms);
  for (int64_t t : {0, 300'000, 600'000, 900'000, 1'199'999, 1'200'000, 1'200'001})
    store->Record(false, Poll(t, {"A"}));
  EXPECT_EQ(Times(store->Since(0)), (std::vector<int64_t>{0, 600'000, 1'200'000}));

  // A forced sample and a note restart the count too.
  store->Record(true, Poll(1'500'000, {"A"}));
  // This is 500000 after the forced sample at 1500000, under the heartbeat, so the count stays at
  // 4.
  store->Record(false, Poll(2'000'000, {"A"}));
  EXPECT_EQ(store->Size(), 4u);
}

TEST_F(HistoryStore, FractionalAndZeroHeartbeats) {
  {
    // With a 1.5 ms heartbeat, t=1 is 1 past 0 and dropped, t=2 is 2 past and kept, and t=3 is 1
    // past 2 and dropped.
    auto store = Open(1500us);
    for (int64_t t : {0, 1, 2, 3}) store->Record(false, Poll(t, {"A"}));
    EXPECT_EQ(Times(store->Since(0)), (std::vector<int64_t>{0, 2}));
  }
  fs::remove(path_);
  // A zero heartbeat keeps every sample, even a repeated time and one that goes back from 5 to 4.
  auto store = Open(0ms);
  for (int64_t t : {5, 5, 5, 4}) store->Record(false, Poll(t, {"A"}));
  EXPECT_EQ(store->Size(), 4u);
  EXPECT_EQ(Lines(), 4u);
}

TEST_F(HistoryStore, NotesCarryTheZonesAndWakeTheNextPoll) {
  auto store = Open();
  now_ = 50;
  // Notes take t from now_, write hub null, and carry the zones of the last sample, or [] when
  // there is none.
  store->Note("dashboard started");  // empty store: zones []
  store->Record(false, Poll(100, {"Kitchen", "Hall"}));
  now_ = 150;
  store->Note("dashboard stopped");
  // Same state as the poll before the note, yet kept: the note had no hub.
  store->Record(false, Poll(160, {"Kitchen", "Hall"}));

  EXPECT_EQ(ReadFile(),
            "{\"t\":50,\"hub\":null,\"zones\":[],\"note\":\"dashboard started\"}\n"
            "{\"t\":100,\"hub\":true,\"ntp\":\"Running\",\"zones\":[\"Kitchen\",\"Hall\"]}\n"
            "{\"t\":150,\"hub\":null,\"zones\":[\"Kitchen\",\"Hall\"],\"note\":\"dashboard stopped\"}\n"
            "{\"t\":160,\"hub\":true,\"ntp\":\"Running\",\"zones\":[\"Kitchen\",\"Hall\"]}\n");
  auto all = store->Since(0);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_FALSE(all[2].hub.has_value());
  // One list serves every sample that did not change it.
  EXPECT_EQ(all[2].zones, all[1].zones);
  EXPECT_EQ(all[3].zones, all[1].zones);
  // LastZones hands out the same list pointer that the samples share.
  EXPECT_EQ(store->LastZones(), all[1].zones);
}

// With a zero heartbeat all three samples are kept. Since returns every sample from the one before
// the first with t at or past since: since 20 starts at 10, since 21 starts at 20, and a since
// past every sample still gives the last one.
TEST_F(HistoryStore, SinceIncludesTheSampleInForceAtTheStart) {
  auto store = Open(0ms);
  for (int64_t t : {10, 20, 30}) store->Record(false, Poll(t, {"A"}));
  struct Case {
    int64_t since;
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {std::numeric_limits<int64_t>::min(), {10, 20, 30}},
      {5, {10, 20, 30}},
      {10, {10, 20, 30}},
      {20, {10, 20, 30}},
      {21, {20, 30}},
      {30, {20, 30}},
      {31, {30}},
      {std::numeric_limits<int64_t>::max(), {30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since);
    EXPECT_EQ(Times(store->Since(c.since)), c.want);
  }
}

TEST_F(HistoryStore, SinceWalksFromTheFrontWhenTimeWentBack) {
  WriteFile("{\"t\":10}\n{\"t\":30}\n{\"t\":20}\n{\"t\":40}\n");
  auto store = Open();
  // In file order the first t reaching 25 is 30, so the result starts one earlier at 10 and runs
  // to the end, keeping 20 after 30. For 35, the first reaching it is 40, so the result starts at
  // 20.
  EXPECT_EQ(Times(store->Since(25)), (std::vector<int64_t>{10, 30, 20, 40}));
  EXPECT_EQ(Times(store->Since(35)), (std::vector<int64_t>{20, 40}));
  EXPECT_EQ(Times(store->Since(5)), (std::vector<int64_t>{10, 30, 20, 40}));
}

TEST_F(HistoryStore, ReopenedStoreMatchesMemoryInFileOrder) {
  std::vector<Snapshot> before;
  {
    // Four threads record at once with a zero heartbeat, so all 400 are kept. The reopened store
    // must then match memory order, which ties memory order to file order.
    auto store = Open(0ms);
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < 100; ++i) {
          Snapshot s = Poll(w * 1000 + i, {"Z" + std::to_string(w)}, {}, {"L"});
          s.drift = i - 50;
          s.err = i % 7 ? "" : "timeout <" + std::to_string(i) + ">";
          store->Record(i % 2 == 0, s);
        }
      });
    }
    for (auto& t : writers) t.join();
    before = store->Since(std::numeric_limits<int64_t>::min());
    ASSERT_EQ(before.size(), 400u);
  }
  auto store = Open();
  EXPECT_EQ(store->Since(std::numeric_limits<int64_t>::min()), before);
  // After a reload, LastZones comes from the last line of the file.
  EXPECT_EQ(*store->LastZones(), List(before.back().zones));
}

// A run that died mid-line must not take the next run's first sample with it.
TEST_F(HistoryStore, LineCutShortByACrashDoesNotSwallowTheNextSample) {
  {
    auto store = Open(0ms);
    for (int64_t t : {1, 2, 3}) store->Record(false, Poll(t, {"A"}));
  }
  std::string full = ReadFile();
  // Removing ten bytes leaves the third line without its end and its line feed.
  fs::resize_file(path_, full.size() - 10);  // cut inside the third line

  {
    auto store = Open(0ms);
    // The cut line does not load.
    EXPECT_EQ(Times(store->Since(0)), (std::vector<int64_t>{1, 2}));
    // The first append after the cut starts with a line feed, which closes off the partial line so
    // sample 4 stands on its own line, as the expected bytes show.
    store->Record(false, Poll(4, {"A"}));
    store->Record(false, Poll(5, {"A"}));
  }
  std::string after = ReadFile();
  std::string cut = full.substr(0, full.size() - 10);
  ASSERT_EQ(after.substr(0, cut.size()), cut);
  EXPECT_EQ(after.substr(cut.size()),
            "\n{\"t\":4,\"hub\":true,\"ntp\":\"Running\",\"zones\":[\"A\"]}\n"
            "{\"t\":5,\"hub\":true,\"ntp\":\"Running\",\"zones\":[\"A\"]}\n");
  EXPECT_EQ(Times(Open()->Since(0)), (std::vector<int64_t>{1, 2, 4, 5}));

  // A whole file gets no blank line added.
  size_t size = fs::file_size(path_);
  // The file now ends in a line feed, so nothing is added before sample 6.
  Open(0ms)->Record(false, Poll(6, {"A"}));
  EXPECT_EQ(ReadFile().substr(size), "{\"t\":6,\"hub\":true,\"ntp\":\"Running\",\"zones\":[\"A\"]}\n");
}

// Lines that load: one ending in CRLF, one ending in two carriage returns, one with case-folded
// keys, and a last line without a line feed. NUL and binary bytes, blank lines, a carriage return
// inside true, 200000 open brackets and a cut-off object are skipped without stopping the load.
TEST_F(HistoryStore, LoadsWhatItCanFromJunkAndWindowsLineEnds) {
  std::string junk;
  junk += "{\"t\":1,\"hub\":true,\"zones\":[\"A\"]}\r\n";
  junk += std::string("\0\xff\xfe\x01garbage\0\0", 13) + "\n";
  junk += "\n\r\n   \n";
  junk += "{\"t\":2,\"hub\":false,\"zones\":[\"A\"],\"err\":\"x\"}\n";
  junk += "{\"t\":3,\"hub\":tr\rue}\n";  // a carriage return inside a word
  junk += "[[[[" + std::string(200000, '[') + "\n";  // deep nesting
  junk += "{\"t\":\n";
  junk += "{\"t\":4}\r\r\n";  // the second one is white space to JSON
  junk += "{\"T\":5,\"Note\":\"dashboard started\"}\r\n";
  junk += "\x1f\x8b\x08\x00binary\n";
  junk += "{\"t\":6,\"zones\":[\"B\"]}";  // no final line feed
  WriteFile(junk);

  auto store = Open();
  auto all = store->Since(0);
  EXPECT_EQ(Times(all), (std::vector<int64_t>{1, 2, 4, 5, 6}));
  EXPECT_EQ(all[3].note, "dashboard started");
  // LastZones comes from the last line loaded, at t=6.
  EXPECT_EQ(*store->LastZones(), std::vector<std::string>{"B"});
}

// Builds a valid line of exactly n bytes (without its line feed).
std::string LineOfSize(int64_t t, size_t n) {
  std::string head = "{\"t\":" + std::to_string(t) + ",\"note\":\"";
  std::string tail = "\"}";
  // n must be at least head plus tail; the note pads the line to n bytes.
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

// A crash can leave a long run of junk (NUL bytes, say); what follows its
// line feed must still load.
TEST_F(HistoryStore, LongLinesWithinTheBoundLoadAndLongerOnesAreSkipped) {
  const std::string small1 = "{\"t\":1}\n", small3 = "{\"t\":3}\n";
  const std::string nuls(kMaxLine + 5, '\0');
  struct Case {
    const char* name;
    std::string text;
    std::vector<int64_t> want;
  };
  // A line of kMaxLine - 1 bytes plus its line feed exactly fills the bound and loads; a carriage
  // return or one more byte puts it over. A last line without a line feed loads at kMaxLine - 1
  // bytes and is skipped at kMaxLine. Junk far over the bound is skipped, and the next line still
  // loads.
  const Case cases[] = {
      {"line and line feed fill the bound",
       small1 + LineOfSize(2, kMaxLine - 1) + "\n" + small3, {1, 2, 3}},
      {"one byte over is skipped",
       small1 + LineOfSize(2, kMaxLine) + "\n" + small3, {1, 3}},
      {"carriage return counts towards the bound",
       small1 + LineOfSize(2, kMaxLine - 1) + "\r\n" + small3, {1, 3}},
      {"last line without line feed at the bound",
       small1 + LineOfSize(2, kMaxLine - 1), {1, 2}},
      {"last line without line feed over the bound",
       small1 + LineOfSize(2, kMaxLine), {1}},
      {"very long junk line", small1 + std::string(3 * kMaxLine, 'j') + "\n" + small3, {1, 3}},
      {"run of NUL bytes, then more records",
       small1 + nuls + "\n" + small3 + "{\"t\":4}\n", {1, 3, 4}},
      {"two long lines in a row", small1 + nuls + "\n" + nuls + "\n" + small3, {1, 3}},
      {"long line right at the start", nuls + "\n" + small3, {3}},
      {"file ends inside a long line", small1 + nuls, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.text);
    EXPECT_EQ(Times(Open()->Since(0)), c.want);
  }

  // The long line stays in the file, and appends go after it.
  WriteFile(small1 + LineOfSize(2, kMaxLine) + "\n" + small3);
  auto store = Open(0ms);
  store->Record(false, Poll(4, {}));
  std::string text = ReadFile();
  EXPECT_EQ(text.substr(0, small1.size() + kMaxLine + 1 + small3.size()),
            small1 + LineOfSize(2, kMaxLine) + "\n" + small3);
  EXPECT_EQ(Times(store->Since(0)), (std::vector<int64_t>{1, 3, 4}));
  EXPECT_EQ(Times(Open()->Since(0)), (std::vector<int64_t>{1, 3, 4}));
}

TEST_F(HistoryStore, UnwritableFileKeepsSamplesInMemory) {
  // The parent folder does not exist, so every write fails.
  path_ = (dir_ / "missing-folder" / "history.jsonl").string();
  auto store = Open();
  store->Record(false, Poll(1, {"A"}));
  now_ = 2;
  store->Note("dashboard stopped");
  // Both the sample and the note are served from memory, and no file or folder is created.
  EXPECT_EQ(Times(store->Since(0)), (std::vector<int64_t>{1, 2}));
  EXPECT_FALSE(fs::exists(path_));
}

// A full disk stands in as a per-process file size limit, which Windows
// does not have.
#ifndef _WIN32
// A disk that fills up mid-line must not leave half a record (it would
// spoil the next line too), and the log hears of it once per run of
// failures, not once per sample.
TEST_F(HistoryStore, FailedAppendsAreCutBackAndLoggedOncePerRun) {
  std::string logPath = (dir_ / "neohub.log").string();
  Logger log(std::fopen(logPath.c_str(), "w"), false, logPath);
  auto readLog = [&] {
    std::ifstream in(logPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  auto store = Open(0ms);
  store->SetLogger(&log);
  // Enough history that the log stays well under the limit set below.
  for (int64_t t = 1; t <= 100; ++t) store->Record(false, Poll(t, {"Kitchen"}));
  const std::string good = ReadFile();
  // The average number of bytes per line over the 100 lines.
  const size_t lineSize = good.size() / 100;

  {
    // Room for part of one more line: the write goes half-way, then fails.
    emberly::testing::FileSizeLimit full(good.size() + lineSize / 2);
    ASSERT_TRUE(full.ok());
    for (int64_t t = 101; t <= 103; ++t) {
      store->Record(false, Poll(t, {"Kitchen"}));
      // The failed partial line is removed again, so after every attempt the file ends with sample
      // 100.
      EXPECT_EQ(ReadFile(), good) << "sample " << t << " left no trace in the file";
    }
  }
  std::string logged = readLog();
  // Three failures in a row give a single log line.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  EXPECT_NE(logged.find(" history: cannot write " + path_ + " (File too large); "),
            std::string::npos)
      << logged;
  EXPECT_EQ(store->Size(), 103u) << "unsaved samples are still served";

  // With the limit gone this write succeeds, and the log notes the three unsaved samples.
  store->Record(false, Poll(104, {"Kitchen"}));
  logged = readLog();
  EXPECT_NE(logged.find(" history: writing " + path_ + " again; 3 samples were not saved\n"),
            std::string::npos)
      << logged;
  auto reopened = Open()->Since(0);
  // The 100 saved lines plus sample 104; samples 101, 102 and 103 were never written.
  ASSERT_EQ(reopened.size(), 101u);
  EXPECT_EQ(reopened.back().t, 104);

  // A later run of failures is reported again, once; here the whole write
  // fails because the file is already at the limit.
  {
    // A limit at the current size makes the whole write fail. The two notes form a new run of
    // failures and add one log line, for three in all.
    emberly::testing::FileSizeLimit full(fs::file_size(path_));
    store->Note("dashboard stopped");
    store->Note("dashboard stopped");
  }
  logged = readLog();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 3) << logged;
  // The notes were not saved to the file.
  EXPECT_EQ(Open()->Size(), 101u);
}

#endif
}  // namespace
}  // namespace emberly::history
