#include "config/config.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/portable.h"
#include "platform/platform.h"

namespace emberly::config {
namespace {

namespace fs = std::filesystem;
using emberly::testing::SetEnv;
using emberly::testing::UnsetEnv;

// A path joined by the system's rules, as the code under test joins it.
std::string Join(const std::string& dir, const std::string& name) {
  return platform::PathToUtf8(platform::PathFromUtf8(dir) / platform::PathFromUtf8(name));
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = emberly::testing::MakeTempDir("emberly-config");
    dir_ = Join(Join(root_, "data"), "nested");
    SetEnv("NEOHUB_DATA", dir_);
  }
  void TearDown() override {
    UnsetEnv("NEOHUB_DATA");
    fs::remove_all(platform::PathFromUtf8(root_));
  }
  void Write(const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ + "/config.json", std::ios::binary) << text;
  }
  std::string Read() {
    std::ifstream in(dir_ + "/config.json", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string root_, dir_;
};

TEST_F(ConfigTest, MissingFileGivesDefaultsAndCreatesNothing) {
  Config cfg = Load();
  EXPECT_EQ(cfg.path, Join(dir_, "config.json"));
  EXPECT_TRUE(fs::is_directory(dir_)) << "NEOHUB_DATA is created as given";
  EXPECT_FALSE(fs::exists(cfg.path));
  EXPECT_EQ(cfg.HubHost, "");
  EXPECT_EQ(cfg.HubPort, 4242);
  EXPECT_EQ(cfg.ListenHost, "0.0.0.0");
  EXPECT_EQ(cfg.ListenPort, 8484);
  EXPECT_EQ(cfg.StatusCacheMs, 4000);
  EXPECT_EQ(cfg.HubTimeoutMs, 15000);
  EXPECT_EQ(cfg.HistoryPollMs, 60000);
  EXPECT_EQ(cfg.HistoryHeartbeatMs, 600000);
  EXPECT_FALSE(cfg.ExtraPorts.has_value());
}

TEST_F(ConfigTest, SaveWritesTheExactFormat) {
  Write(R"({"hubHost":"192.168.1.20"})");
  Config cfg = Load();
  ASSERT_TRUE(cfg.Save());
  EXPECT_EQ(Read(),
            "{\n"
            "  \"hubHost\": \"192.168.1.20\",\n"
            "  \"hubPort\": 4242,\n"
            "  \"listenHost\": \"0.0.0.0\",\n"
            "  \"listenPort\": 8484,\n"
            "  \"statusCacheMs\": 4000,\n"
            "  \"hubTimeoutMs\": 15000,\n"
            "  \"historyPollMs\": 60000,\n"
            "  \"historyHeartbeatMs\": 600000,\n"
            "  \"mdnsName\": \"\",\n"
            "  \"extraPorts\": null\n"
            "}\n");
#ifndef _WIN32  // Windows files have no permission bits
  struct stat st{};
  ASSERT_EQ(stat(cfg.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
  EXPECT_FALSE(fs::exists(cfg.path + ".tmp"));
}

TEST_F(ConfigTest, ExtraPortsLayouts) {
  struct Case { std::optional<std::vector<int64_t>> ports; const char* tail; };
  const Case cases[] = {
      {std::nullopt, "  \"extraPorts\": null\n}\n"},
      {std::vector<int64_t>{}, "  \"extraPorts\": []\n}\n"},
      {std::vector<int64_t>{80, 9000},
       "  \"extraPorts\": [\n    80,\n    9000\n  ]\n}\n"},
  };
  for (const auto& c : cases) {
    Config cfg = Load();
    cfg.ExtraPorts = c.ports;
    std::string text = cfg.Serialize();
    EXPECT_TRUE(text.ends_with(c.tail)) << text;
  }
}

TEST_F(ConfigTest, RepairsCaseInsensitiveKeysAndEscapes) {
  Write(R"({"HUBHOST":"hub&co<1>","hubPort":0,"listenPort":0,"listenHost":"",
            "hubTimeoutMs":0,"unknown":true,"ExtraPorts":[9000]})");
  Config cfg = Load();
  EXPECT_EQ(cfg.HubHost, "hub&co<1>");
  EXPECT_EQ(cfg.HubPort, 4242);
  EXPECT_EQ(cfg.ListenPort, 8484);
  EXPECT_EQ(cfg.ListenHost, "0.0.0.0");
  EXPECT_EQ(cfg.HubTimeoutMs, 0) << "only three fields are repaired";
  ASSERT_TRUE(cfg.ExtraPorts);
  EXPECT_EQ(*cfg.ExtraPorts, std::vector<int64_t>{9000});
  ASSERT_TRUE(cfg.Save());
  EXPECT_NE(Read().find(R"("hubHost": "hub\u0026co\u003c1\u003e")"),
            std::string::npos);
  EXPECT_EQ(Load().HubHost, "hub&co<1>") << "escapes read back unchanged";
}

TEST_F(ConfigTest, HostileFilesFallBackToDefaults) {
  const char* files[] = {
      "", "not json", "[1,2]", "null", "{\"hubHost\":", "\xff\xfe\x00",
      R"({"hubHost":42,"hubPort":"x","listenPort":1.5,"extraPorts":"80"})",
  };
  for (const char* text : files) {
    Write(text);
    Config cfg = Load();
    EXPECT_EQ(cfg.HubHost, "") << text;
    EXPECT_EQ(cfg.HubPort, 4242) << text;
    EXPECT_EQ(cfg.ListenPort, 8484) << text;
    EXPECT_FALSE(cfg.ExtraPorts) << text;
  }
}

TEST_F(ConfigTest, SaveReplacesAtomicallyAndReportsFailure) {
  Write(R"({"hubHost":"old"})");
  Config cfg = Load();
  cfg.HubHost = "10.0.0.9";
  ASSERT_TRUE(cfg.Save());
  EXPECT_EQ(Load().HubHost, "10.0.0.9");

  cfg.path = Join(Join(root_, "missing-folder"), "config.json");
  auto st = cfg.Save();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("missing-folder"), std::string::npos);
}

TEST_F(ConfigTest, DataFolderFromLocalAppData) {
#ifdef _WIN32
  const char* userConfig = "APPDATA";  // the roaming folder
#else
  const char* userConfig = "XDG_CONFIG_HOME";
#endif
  std::string oldUserConfig = platform::Getenv(userConfig);
  std::string oldLocal = platform::Getenv("LOCALAPPDATA");
  UnsetEnv("NEOHUB_DATA");
  SetEnv("LOCALAPPDATA", root_);
  EXPECT_EQ(Dir(), Join(root_, "neoHub"));
  SetEnv("LOCALAPPDATA", "");
  SetEnv(userConfig, Join(root_, "xdg"));
  EXPECT_EQ(Dir(), Join(Join(root_, "xdg"), "neoHub"));
  EXPECT_TRUE(fs::is_directory(platform::PathFromUtf8(Join(Join(root_, "xdg"), "neoHub"))));
  oldLocal.empty() ? UnsetEnv("LOCALAPPDATA") : SetEnv("LOCALAPPDATA", oldLocal);
  oldUserConfig.empty() ? UnsetEnv(userConfig) : SetEnv(userConfig, oldUserConfig);
}

// Every byte of a non-ASCII folder name must survive to the file system;
// Windows reads a plain narrow path in the ANSI code page.
TEST_F(ConfigTest, NonAsciiDataFolderIsCreatedReadAndWritten) {
  std::string dir = Join(Join(root_, "Bj\xc3\xb6rk"), "\xe6\x95\xb0\xe6\x8d\xae \xf0\x9f\x94\xa5");
  SetEnv("NEOHUB_DATA", dir);
  EXPECT_EQ(Dir(), dir);
  fs::path native = platform::PathFromUtf8(dir);
  EXPECT_TRUE(fs::is_directory(native));
  Config cfg = Load();
  EXPECT_EQ(cfg.path, Join(dir, "config.json"));
  cfg.HubHost = "10.1.2.3";
  ASSERT_TRUE(cfg.Save());
  EXPECT_TRUE(fs::exists(native / "config.json"));
  EXPECT_FALSE(fs::exists(native / "config.json.tmp"));
  EXPECT_EQ(Load().HubHost, "10.1.2.3");
}

// A reader holding the file open (an editor, a virus scanner) blocks the
// replacement on Windows: a short hold is waited out, a long one fails with
// the old file intact and no temporary file left.
TEST_F(ConfigTest, SaveWaitsOutAReaderAndKeepsTheOldFileWhenItCannot) {
  Write(R"({"hubHost":"old"})");
  Config cfg = Load();
  cfg.HubHost = "10.0.0.7";
  std::FILE* reader = platform::OpenFile(cfg.path, "rb");
  ASSERT_NE(reader, nullptr);
  std::thread release([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::fclose(reader);
  });
  EXPECT_TRUE(cfg.Save());
  release.join();
  EXPECT_EQ(Load().HubHost, "10.0.0.7");

#ifdef _WIN32
  reader = platform::OpenFile(cfg.path, "rb");
  ASSERT_NE(reader, nullptr);
  cfg.HubHost = "10.0.0.8";
  auto st = cfg.Save();
  std::fclose(reader);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("rename"), std::string::npos) << st.error().message;
  EXPECT_EQ(Load().HubHost, "10.0.0.7");
  EXPECT_FALSE(fs::exists(platform::PathFromUtf8(cfg.path + ".tmp")));
#endif
}

}  // namespace
}  // namespace emberly::config
