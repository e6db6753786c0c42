/*
 * Exercises the platform layer where text meets the system: file open, rename and directory
 * listing with non-ASCII names, environment values, local time offsets, network interfaces and the
 * command line. FileSeam gives each file test a fresh temporary folder that is removed afterwards.
 * Its Write and Read helpers go through OpenFile, so every file access takes the UTF-8 path route.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "../support/portable.h"
#include "platform/netif.h"

namespace emberly::platform {
namespace {

namespace fs = std::filesystem;

class FileSeam : public ::testing::Test {
 protected:
  void SetUp() override { root_ = emberly::testing::MakeTempDir("emberly-platform"); }
  // The error_code overload of remove_all reports a failed cleanup in ec_ instead of throwing from
  // TearDown.
  void TearDown() override { fs::remove_all(PathFromUtf8(root_), ec_); }
  std::string Path(const std::string& name) {
    return PathToUtf8(PathFromUtf8(root_) / PathFromUtf8(name));
  }
  static bool Write(const std::string& path, const std::string& text) {
    std::FILE* f = OpenFile(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose runs even after a short write, and both steps must succeed for a true result, so an
    // error on close also fails the write.
    return std::fclose(f) == 0 && ok;
  }
  static std::string Read(const std::string& path) {
    std::FILE* f = OpenFile(path, "rb");
    // Returning a marker instead of "" lets test output tell a failed open apart from an empty
    // file.
    if (!f) return "<missing>";
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  std::string root_;
  std::error_code ec_;
};

// Names that a byte-per-character or ANSI reading would mangle.
TEST_F(FileSeam, NonAsciiNamesOpenRenameAndListAsWritten) {
  const std::string names[] = {"Bj\xc3\xb6rk.json", "\xe6\x95\xb0\xe6\x8d\xae.log",
                               "\xf0\x9f\x94\xa5 fire.jsonl"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Write(Path(name), "x"));
    EXPECT_EQ(Read(Path(name)), "x");
  }
  int listed = 0;
  for (const auto& e : fs::directory_iterator(PathFromUtf8(root_))) {
    std::string n = PathToUtf8(e.path().filename());
    // Each name read back from the directory and converted to UTF-8 must equal one of the written
    // names byte for byte, and exactly three names must be listed.
    EXPECT_NE(std::find(std::begin(names), std::end(names), n), std::end(names)) << n;
    ++listed;
  }
  EXPECT_EQ(listed, 3);
}

TEST_F(FileSeam, RenameOverReplacesAndAFailureKeepsBothFiles) {
  ASSERT_TRUE(Write(Path("new.tmp"), "new"));
  ASSERT_TRUE(Write(Path("config.json"), "old"));
  ASSERT_TRUE(RenameOver(Path("new.tmp"), Path("config.json")));
  EXPECT_EQ(Read(Path("config.json")), "new");
  EXPECT_FALSE(fs::exists(PathFromUtf8(Path("new.tmp"))));

  ASSERT_TRUE(Write(Path("again.tmp"), "again"));
  // Renaming into a folder that does not exist must fail. The message must start with "rename",
  // the source path and ": ", and the source file must keep its contents.
  auto st = RenameOver(Path("again.tmp"), Path("missing/config.json"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message.rfind("rename " + Path("again.tmp") + ": ", 0), 0u)
      << st.error().message;
  EXPECT_EQ(Read(Path("again.tmp")), "again");
}

TEST(Environment, NonAsciiValuesComeBackAsUtf8) {
  const std::string value = "C:\\users\\Bj\xc3\xb6rk\\\xe6\x95\xb0\xe6\x8d\xae";
  emberly::testing::SetEnv("EMBERLY_PLATFORM_TEST", value);
  EXPECT_EQ(Getenv("EMBERLY_PLATFORM_TEST"), value);
  emberly::testing::UnsetEnv("EMBERLY_PLATFORM_TEST");
  EXPECT_EQ(Getenv("EMBERLY_PLATFORM_TEST"), "");
}

// The offset must be the one that turns UTC fields into the local ones.
TEST(LocalTime, OffsetMatchesTheLocalFields) {
  // Times cover three days after the epoch, two fixed instants and now. For each, adding the
  // offset to t and reading UTC fields must reproduce the local hour, minute, day and year.
  for (std::time_t t : {std::time_t(0) + 86400 * 3, std::time_t(1700000000),
                        std::time_t(1719835200), std::time(nullptr)}) {
    SCOPED_TRACE(t);
    LocalTime local = ToLocal(t);
    std::tm shifted = ToUtc(t + local.offsetSeconds);
    EXPECT_EQ(shifted.tm_hour, local.tm.tm_hour);
    EXPECT_EQ(shifted.tm_min, local.tm.tm_min);
    EXPECT_EQ(shifted.tm_mday, local.tm.tm_mday);
    EXPECT_EQ(shifted.tm_year, local.tm.tm_year);
  }
}

TEST(Interfaces, LoopbackIsListedWithItsAddress) {
  auto list = ListInterfaces();
  ASSERT_TRUE(list) << list.error().message;
  bool found = false;
  for (const InterfaceInfo& i : *list) {
    if (!i.loopback) continue;
    for (const InterfaceAddress& a : i.addresses)
      if (a.v4 && a.bytes[0] == 127 && a.bytes[3] == 1) {
        found = true;
        EXPECT_EQ(a.prefix, 8) << i.name;
        EXPECT_FALSE(i.name.empty());
      }
  }
  EXPECT_TRUE(found);
}

TEST(CommandLine, ProgramNameFirst) {
  char prog[] = "emberly", flag[] = "-console";
  char* argv[] = {prog, flag, nullptr};
  // Outside Windows the result is exactly argv up to argc. On Windows only the first element is
  // checked.
  auto args = Arguments(2, argv);
  ASSERT_FALSE(args.empty());
#ifndef _WIN32
  EXPECT_EQ(args, (std::vector<std::string>{"emberly", "-console"}));
#else
  // The process's own command line: this test program's path.
  EXPECT_NE(args[0].find("platform_test"), std::string::npos) << args[0];
#endif
}

}  // namespace
}  // namespace emberly::platform
