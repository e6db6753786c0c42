#include <gtest/gtest.h>
#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "../support/file_limit.h"
#include "app/flags.h"
#include "app/logfile.h"
#include "../support/portable.h"

namespace emberly::app {
namespace {

namespace fs = std::filesystem;

TEST(Flags, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    bool console, open;
    int port;
  };
  const Case cases[] = {
      {{}, false, false, 0},
      {{"-console"}, true, false, 0},
      {{"--console", "-open"}, true, true, 0},
      {{"-port", "9000"}, false, false, 9000},
      {{"-port=9000", "-console=false"}, false, false, 9000},
      {{"--port=0", "-open=true"}, false, true, 0},
      {{"-console", "extra", "-port", "1"}, true, false, 0},  // flags end at "extra"
      {{"--", "-port", "1"}, false, false, 0},
  };
  for (const auto& c : cases) {
    auto out = ParseFlags(c.args, "emberly");
    EXPECT_EQ(out.exitCode, -1) << out.output;
    EXPECT_EQ(out.flags.console, c.console);
    EXPECT_EQ(out.flags.open, c.open);
    EXPECT_EQ(out.flags.port, c.port);
  }
}

TEST(Flags, BadFlagsEndWithStatusTwoAndUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* problem;
  };
  const Case cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port=12x"}, "invalid value \"12x\" for flag -port: parse error"},
      {{"-port=70000"}, "invalid value \"70000\" for flag -port: port out of range 0..65535"},
      {{"-console=maybe"}, "invalid boolean value \"maybe\" for -console: parse error"},
  };
  for (const auto& c : cases) {
    auto out = ParseFlags(c.args, "emberly");
    EXPECT_EQ(out.exitCode, 2);
    EXPECT_TRUE(out.output.starts_with(std::string(c.problem) + "\nUsage of emberly:"))
        << out.output;
    EXPECT_NE(out.output.find("override the listen port"), std::string::npos);
  }
  for (const char* help : {"-h", "-help", "--help"}) {
    auto out = ParseFlags({help}, "emberly");
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.output, Usage("emberly"));
  }
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = emberly::testing::MakeTempDir("emberly-log");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Fill(const std::string& name, size_t bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << std::string(bytes, 'x');
  }
  std::string dir_;
};

TEST_F(LogTest, LineFormat) {
  OpenLog(dir_, false)->Print("emberly 1.3.1 starting");
  std::string text = Read("neohub.log");
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} emberly 1\.3\.1 starting\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LogTest, RotatesOnlyPastFiveMiB) {
  Fill("neohub.log", kLogRotateBytes);
  OpenLog(dir_, false)->Print("kept");
  EXPECT_EQ(Read("neohub.log").size(), size_t(kLogRotateBytes) + 25);
  EXPECT_FALSE(fs::exists(dir_ + "/neohub.old.log"));

  Fill("neohub.log", kLogRotateBytes + 1);
  Fill("neohub.old.log", 10);
  OpenLog(dir_, false)->Print("fresh");
  EXPECT_EQ(fs::file_size(dir_ + "/neohub.old.log"), size_t(kLogRotateBytes) + 1);
  EXPECT_TRUE(Read("neohub.log").ends_with(" fresh\n"));
  EXPECT_EQ(Read("neohub.log").size(), 26u);
}

// These need a per-process file size limit, POSIX error texts and mounts,
// none of which Windows has.
#ifndef _WIN32
// A line that does not fit on the disk is cut back out, so the file never
// ends mid-line; the next line that fits says how many were lost.
TEST_F(LogTest, LinesThatDoNotFitLeaveNoPartAndAreCounted) {
  Fill("neohub.log", 4000);
  auto log = OpenLog(dir_, false);
  {
    emberly::testing::FileSizeLimit full(4010);
    ASSERT_TRUE(full.ok());
    log->Print("first line that does not fit");
    EXPECT_EQ(Read("neohub.log"), std::string(4000, 'x'));
    log->Print("second one");
    EXPECT_EQ(Read("neohub.log"), std::string(4000, 'x'));
  }
  log->Print("back");
  std::string tail = Read("neohub.log").substr(4000);
  std::regex want(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} log: 2 lines not written \(File too large\)\n)"
                  R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} back\n)");
  EXPECT_TRUE(std::regex_match(tail, want)) << tail;
}

TEST_F(LogTest, ReadOnlyFolderIsReportedOnTheConsoleAndInTheLog) {
  // Writable: nothing to say, and the probe leaves nothing behind.
  auto log = OpenLog(dir_, false);
  EXPECT_FALSE(WriteProblem(dir_));
  EXPECT_FALSE(ReportReadOnlyFolder(dir_, *log));
  EXPECT_EQ(Read("neohub.log"), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // A path that is a file stands for a folder nobody can write to.
  Fill("plain", 1);
  auto problem = WriteProblem(dir_ + "/plain");
  ASSERT_TRUE(problem);
  EXPECT_EQ(*problem, "Not a directory");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(ReportReadOnlyFolder(dir_ + "/plain", *log));
  std::string console = ::testing::internal::GetCapturedStderr();
  std::string line = "data folder " + dir_ +
                     "/plain cannot be written (Not a directory); settings, history and "
                     "this log are not saved this run";
  EXPECT_EQ(console, line + "\n");
  EXPECT_TRUE(Read("neohub.log").ends_with(" " + line + "\n")) << Read("neohub.log");
}

// The real thing where this process may make a mount of its own (root, as
// the tests run in CI): a read-only file system.
TEST_F(LogTest, ReadOnlyMountIsFound) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here";
  std::string ro = dir_ + "/ro";
  fs::create_directories(ro);
  ASSERT_EQ(::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0);
  auto problem = WriteProblem(ro);
  ::umount(ro.c_str());
  ASSERT_TRUE(problem);
  EXPECT_EQ(*problem, "Read-only file system");
}

// Under systemd standard error is the journal's stream (JOURNAL_STREAM names
// its device and inode): the journal stamps each line, so the console copy
// carries the message alone while the file keeps its stamp. Any other
// stream, or a stale JOURNAL_STREAM after a redirection, keeps the stamp.
TEST_F(LogTest, ConsoleCopyToTheJournalHasNoStampOfItsOwn) {
  const std::regex stamped(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} dashboard on port 8484\n)");
  enum class Env { Unset, ThisStream, OtherStream, Garbage };
  struct Case {
    Env env;
    bool console;
    bool wantStamp;
  };
  const Case cases[] = {
      {Env::Unset, true, true},        {Env::ThisStream, true, false},
      {Env::OtherStream, true, true},  {Env::Garbage, true, true},
      {Env::ThisStream, false, true},  // not in console mode: nothing on stderr
  };
  for (const auto& c : cases) {
    fs::remove(dir_ + "/neohub.log");
    ::testing::internal::CaptureStderr();  // stderr is a file from here on
    struct stat st{};
    ASSERT_EQ(::fstat(2, &st), 0);
    std::string self = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
    switch (c.env) {
      case Env::Unset: emberly::testing::UnsetEnv("JOURNAL_STREAM"); break;
      case Env::ThisStream: emberly::testing::SetEnv("JOURNAL_STREAM", self); break;
      case Env::OtherStream: emberly::testing::SetEnv("JOURNAL_STREAM", other); break;
      case Env::Garbage: emberly::testing::SetEnv("JOURNAL_STREAM", "journal"); break;
    }
    OpenLog(dir_, c.console)->Print("dashboard on port 8484");
    std::string console = ::testing::internal::GetCapturedStderr();
    emberly::testing::UnsetEnv("JOURNAL_STREAM");
    SCOPED_TRACE(int(c.env));
    EXPECT_TRUE(std::regex_match(Read("neohub.log"), stamped)) << Read("neohub.log");
    if (!c.console)
      EXPECT_EQ(console, "");
    else if (c.wantStamp)
      EXPECT_TRUE(std::regex_match(console, stamped)) << console;
    else
      EXPECT_EQ(console, "dashboard on port 8484\n");
  }
}

#endif
}  // namespace
}  // namespace emberly::app
