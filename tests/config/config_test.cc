#include "config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace emberly::config {
namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/emberly-config-XXXXXX";
    root_ = mkdtemp(tmpl);
    dir_ = root_ + "/data/nested";
    setenv("NEOHUB_DATA", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NEOHUB_DATA");
    fs::remove_all(root_);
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
  EXPECT_EQ(cfg.path, dir_ + "/config.json");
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
  struct stat st{};
  ASSERT_EQ(stat(cfg.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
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

TEST_F(ConfigTest, AllowedHostsReadAndWrittenOnlyWhenSet) {
  struct Case {
    const char* file;
    std::vector<std::string> hosts;
  };
  const Case cases[] = {
      {R"({"allowedHosts":["router.lan","Heating.Example"]})", {"router.lan", "Heating.Example"}},
      {R"({"AllowedHosts":["x"]})", {"x"}},
      {R"({"allowedHosts":[]})", {}},
      {R"({"allowedHosts":"router.lan"})", {}},
      {R"({"allowedHosts":["ok",1]})", {}},
      {R"({"allowedHosts":null})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Write(c.file);
    Config cfg = Load();
    EXPECT_EQ(cfg.AllowedHosts, c.hosts);
    ASSERT_TRUE(cfg.Save());
    EXPECT_EQ(Load().AllowedHosts, c.hosts) << "kept across a save";
    if (c.hosts.empty()) {
      EXPECT_TRUE(Read().ends_with("  \"extraPorts\": null\n}\n")) << Read();
    }
  }
  Write(R"({"allowedHosts":["router.lan","a\"b"]})");
  Config cfg = Load();
  ASSERT_TRUE(cfg.Save());
  EXPECT_TRUE(Read().ends_with("  \"extraPorts\": null,\n"
                               "  \"allowedHosts\": [\n"
                               "    \"router.lan\",\n"
                               "    \"a\\\"b\"\n"
                               "  ]\n"
                               "}\n"))
      << Read();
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

  cfg.path = root_ + "/missing-folder/config.json";
  auto st = cfg.Save();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("missing-folder"), std::string::npos);
}

TEST_F(ConfigTest, DataFolderFromLocalAppData) {
  unsetenv("NEOHUB_DATA");
  setenv("LOCALAPPDATA", root_.c_str(), 1);
  EXPECT_EQ(Dir(), root_ + "/neoHub");
  setenv("LOCALAPPDATA", "", 1);
  setenv("XDG_CONFIG_HOME", (root_ + "/xdg").c_str(), 1);
  EXPECT_EQ(Dir(), root_ + "/xdg/neoHub");
  EXPECT_TRUE(fs::is_directory(root_ + "/xdg/neoHub"));
  unsetenv("LOCALAPPDATA");
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace emberly::config
