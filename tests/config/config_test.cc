#include "config/config.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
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
  EXPECT_EQ(cfg.hubHost, "");
  EXPECT_EQ(cfg.hubPort, 4242);
  EXPECT_EQ(cfg.listenHost, "0.0.0.0");
  EXPECT_EQ(cfg.listenPort, 8484);
  EXPECT_EQ(cfg.statusCacheMs, 4000);
  EXPECT_EQ(cfg.hubTimeoutMs, 15000);
  EXPECT_EQ(cfg.historyPollMs, 60000);
  EXPECT_EQ(cfg.historyHeartbeatMs, 600000);
  EXPECT_FALSE(cfg.extraPorts.has_value());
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
    cfg.extraPorts = c.ports;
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
    EXPECT_EQ(cfg.allowedHosts, c.hosts);
    ASSERT_TRUE(cfg.Save());
    EXPECT_EQ(Load().allowedHosts, c.hosts) << "kept across a save";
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
  EXPECT_EQ(cfg.hubHost, "hub&co<1>");
  EXPECT_EQ(cfg.hubPort, 4242);
  EXPECT_EQ(cfg.listenPort, 8484);
  EXPECT_EQ(cfg.listenHost, "0.0.0.0");
  EXPECT_EQ(cfg.hubTimeoutMs, 0) << "only three fields are repaired";
  ASSERT_TRUE(cfg.extraPorts);
  EXPECT_EQ(*cfg.extraPorts, std::vector<int64_t>{9000});
  ASSERT_TRUE(cfg.Save());
  EXPECT_NE(Read().find(R"("hubHost": "hub\u0026co\u003c1\u003e")"),
            std::string::npos);
  EXPECT_EQ(Load().hubHost, "hub&co<1>") << "escapes read back unchanged";
}

TEST_F(ConfigTest, HostileFilesFallBackToDefaults) {
  const char* files[] = {
      "", "not json", "[1,2]", "null", "{\"hubHost\":", "\xff\xfe\x00",
      R"({"hubHost":42,"hubPort":"x","listenPort":1.5,"extraPorts":"80"})",
  };
  for (const char* text : files) {
    Write(text);
    Config cfg = Load();
    EXPECT_EQ(cfg.hubHost, "") << text;
    EXPECT_EQ(cfg.hubPort, 4242) << text;
    EXPECT_EQ(cfg.listenPort, 8484) << text;
    EXPECT_FALSE(cfg.extraPorts) << text;
  }
}

TEST_F(ConfigTest, SaveReplacesAtomicallyAndReportsFailure) {
  Write(R"({"hubHost":"old"})");
  Config cfg = Load();
  cfg.hubHost = "10.0.0.9";
  ASSERT_TRUE(cfg.Save());
  EXPECT_EQ(Load().hubHost, "10.0.0.9");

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
  cfg.hubHost = "10.1.2.3";
  ASSERT_TRUE(cfg.Save());
  EXPECT_TRUE(fs::exists(native / "config.json"));
  EXPECT_FALSE(fs::exists(native / "config.json.tmp"));
  EXPECT_EQ(Load().hubHost, "10.1.2.3");
}

// A reader holding the file open (an editor, a virus scanner) blocks the
// replacement on Windows: a short hold is waited out, a long one fails with
// the old file intact and no temporary file left.
TEST_F(ConfigTest, SaveWaitsOutAReaderAndKeepsTheOldFileWhenItCannot) {
  Write(R"({"hubHost":"old"})");
  Config cfg = Load();
  cfg.hubHost = "10.0.0.7";
  std::FILE* reader = platform::OpenFile(cfg.path, "rb");
  ASSERT_NE(reader, nullptr);
  std::thread release([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::fclose(reader);
  });
  EXPECT_TRUE(cfg.Save());
  release.join();
  EXPECT_EQ(Load().hubHost, "10.0.0.7");

#ifdef _WIN32
  reader = platform::OpenFile(cfg.path, "rb");
  ASSERT_NE(reader, nullptr);
  cfg.hubHost = "10.0.0.8";
  auto st = cfg.Save();
  std::fclose(reader);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("rename"), std::string::npos) << st.error().message;
  EXPECT_EQ(Load().hubHost, "10.0.0.7");
  EXPECT_FALSE(fs::exists(platform::PathFromUtf8(cfg.path + ".tmp")));
#endif
}

// Every unusable file is named in the log with where it went wrong, the
// program runs on defaults, and the user's text is kept for the first save.
TEST_F(ConfigTest, UnreadableFilesAreReportedWithTheirReason) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // expected inside "config.json not read: ...; using defaults"
  };
  const Case cases[] = {
      {"trailing comma", "{\n  \"hubHost\": \"10.0.0.5\",\n}\n",
       "parse error at line 3, column 1: syntax error while parsing object key"},
      {"not an object", "[1,2]", "not a JSON object"},
      {"too deep", "{\"a\":" + std::string(2000, '['), "nesting deeper than 1000 levels at line 1, column 1005"},
      {"too deep on a later line", "{\n\"a\":\n" + std::string(1500, '['),
       "nesting deeper than 1000 levels at line 3, column 1000"},
      {"brackets inside text do not count", "{\"a\":\"" + std::string(2000, '[') + "\",}",
       "parse error at line 1, column 2009"},
      {"too big", std::string(10 << 20, '['), "larger than 1048576 bytes"},
      {"just over the size cap", "{}" + std::string(kMaxFileBytes - 1, ' '), "larger than 1048576 bytes"},
      {"empty", "", "parse error"},
      {"number too large for JSON", "{\"hubTimeoutMs\": 1e400}", "number overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text);
    Config cfg = Load();
    ASSERT_EQ(cfg.notes.size(), 1u);
    const std::string& note = cfg.notes[0];
    EXPECT_TRUE(note.starts_with("config: config.json not read: ")) << note;
    EXPECT_NE(note.find(c.reason), std::string::npos) << note;
    EXPECT_TRUE(note.ends_with("; using defaults")) << note;
    EXPECT_TRUE(cfg.keepOriginal);
    EXPECT_EQ(cfg.hubHost, "");
    EXPECT_EQ(cfg.hubPort, 4242);
    EXPECT_EQ(cfg.hubTimeoutMs, 15000);
    EXPECT_EQ(Read(), c.text) << "loading never touches the file";
  }

  // A file at the cap still loads.
  Write("{\"hubHost\":\"h\"}" + std::string(kMaxFileBytes - 15, ' '));
  Config atCap = Load();
  EXPECT_EQ(atCap.hubHost, "h");
  EXPECT_TRUE(atCap.notes.empty());

  // A folder in the file's place cannot be read either.
  fs::remove(dir_ + "/config.json");
  fs::create_directories(dir_ + "/config.json");
  Config dirCfg = Load();
  ASSERT_EQ(dirCfg.notes.size(), 1u);
#ifndef _WIN32  // the C runtime there calls it "Permission denied"
  EXPECT_NE(dirCfg.notes[0].find("Is a directory"), std::string::npos) << dirCfg.notes[0];
#endif
}

TEST_F(ConfigTest, ValidAndMissingFilesLeaveNoNotes) {
  Config none = Load();
  EXPECT_TRUE(none.notes.empty());
  EXPECT_FALSE(none.keepOriginal);
  Write(R"({"hubHost":"10.0.0.5","hubTimeoutMs":20000,"historyHeartbeatMs":0,
            "extraPorts":[8080],"hubPort":null})");
  Config cfg = Load();
  EXPECT_TRUE(cfg.notes.empty()) << cfg.notes[0];
  EXPECT_FALSE(cfg.keepOriginal);
  EXPECT_EQ(cfg.hubTimeoutMs, 20000);
  EXPECT_EQ(cfg.historyHeartbeatMs, 0);
  EXPECT_EQ(cfg.hubPort, 4242);
}

// The first save after an unusable file moves it aside (and says so); the
// saves after that simply replace the new file.
TEST_F(ConfigTest, FirstSaveKeepsTheUnreadableFileAside) {
  const std::string broken = "{\n  \"hubHost\": \"10.0.0.5\",\n  \"mdnsName\": \"heat\",\n}\n";
  Write(broken);
  Config cfg = Load();
  std::vector<std::string> logged;
  cfg.log = [&](const std::string& line) { logged.push_back(line); };
  cfg.hubHost = "192.168.1.20";
  ASSERT_TRUE(cfg.Save());
  EXPECT_FALSE(cfg.keepOriginal);

  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(dir_)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("config.json.broken-")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::regex_match(aside[0], std::regex(R"(config\.json\.broken-\d{8}-\d{6})")))
      << aside[0];
  {
    std::ifstream in(dir_ + "/" + aside[0], std::ios::binary);
    std::ostringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), broken);
  }  // closed: Windows refuses to remove an open file below
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "config: the previous config.json is kept as " + aside[0]);
  EXPECT_EQ(Load().hubHost, "192.168.1.20");
  EXPECT_TRUE(Load().notes.empty());

  cfg.hubHost = "192.168.1.21";
  ASSERT_TRUE(cfg.Save());
  EXPECT_EQ(logged.size(), 1u);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 2u) << "config.json and one kept copy";
  EXPECT_EQ(Load().hubHost, "192.168.1.21");

  // A valid file is replaced in place, nothing kept.
  fs::remove(dir_ + "/" + aside[0]);
  Config good = Load();
  ASSERT_TRUE(good.Save());
  files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1u);
}

// Absurd numbers never reach the code that turns them into durations: each
// is brought into range (or back to its default) with a line for the log.
TEST_F(ConfigTest, NumbersOutOfRangeAreClampedAndReported) {
  struct Case {
    const char* json;       // one member
    int64_t Config::*field;
    int64_t want;
    const char* note;       // empty: none expected
  };
  const Case cases[] = {
      {R"("hubTimeoutMs": 9e18)", &Config::hubTimeoutMs, 600000,
       "config: hubTimeoutMs 9e+18 out of range (500 to 600000); using 600000"},
      {R"("hubTimeoutMs": 18446744073709551615)", &Config::hubTimeoutMs, 600000,
       "config: hubTimeoutMs 18446744073709551615 out of range (500 to 600000); using 600000"},
      {R"("hubTimeoutMs": -9223372036854775808)", &Config::hubTimeoutMs, 0,
       "config: hubTimeoutMs -9223372036854775808 out of range (500 to 600000); using 0"},
      {R"("hubTimeoutMs": 1e300)", &Config::hubTimeoutMs, 600000, "using 600000"},
      {R"("hubTimeoutMs": -5)", &Config::hubTimeoutMs, 0, "hubTimeoutMs -5 out of range"},
      {R"("hubTimeoutMs": 1)", &Config::hubTimeoutMs, 500, "hubTimeoutMs 1 out of range (500 to 600000); using 500"},
      {R"("hubTimeoutMs": 0)", &Config::hubTimeoutMs, 0, ""},
      {R"("hubTimeoutMs": 500)", &Config::hubTimeoutMs, 500, ""},
      {R"("hubTimeoutMs": 600000)", &Config::hubTimeoutMs, 600000, ""},
      {R"("hubTimeoutMs": 2.5e3)", &Config::hubTimeoutMs, 2500, ""},
      {R"("hubTimeoutMs": "NaN")", &Config::hubTimeoutMs, 15000,
       "config: hubTimeoutMs \"NaN\" is not a whole number; using 15000"},
      {R"("hubTimeoutMs": "-Infinity")", &Config::hubTimeoutMs, 15000, "is not a whole number"},
      {R"("hubTimeoutMs": 1500.5)", &Config::hubTimeoutMs, 15000, "hubTimeoutMs 1500.5 is not a whole number"},
      {R"("HUBTIMEOUTMS": 9e18)", &Config::hubTimeoutMs, 600000, "hubTimeoutMs 9e+18 out of range"},
      {R"("statusCacheMs": 99999999999)", &Config::statusCacheMs, 3600000, "statusCacheMs 99999999999 out of range (0 to 3600000)"},
      {R"("statusCacheMs": -1)", &Config::statusCacheMs, 0, "using 0"},
      {R"("historyPollMs": 10)", &Config::historyPollMs, 100, "historyPollMs 10 out of range (100 to 86400000); using 100"},
      {R"("historyPollMs": 9e18)", &Config::historyPollMs, 86400000, "using 86400000"},
      {R"("historyHeartbeatMs": -9e18)", &Config::historyHeartbeatMs, 0, "using 0"},
      {R"("historyHeartbeatMs": 9e18)", &Config::historyHeartbeatMs, 604800000, "(0 to 604800000)"},
      {R"("hubPort": 70000)", &Config::hubPort, 4242, "config: hubPort 70000 out of range (1 to 65535); using 4242"},
      {R"("hubPort": -1)", &Config::hubPort, 4242, "using 4242"},
      {R"("hubPort": 65535)", &Config::hubPort, 65535, ""},
      {R"("listenPort": 1e10)", &Config::listenPort, 8484, "listenPort 10000000000.0 out of range"},
      {R"("listenPort": true)", &Config::listenPort, 8484, "listenPort true is not a whole number; using 8484"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Write(std::string("{") + c.json + "}");
    Config cfg = Load();
    EXPECT_EQ(cfg.*c.field, c.want);
    if (*c.note) {
      ASSERT_EQ(cfg.notes.size(), 1u);
      EXPECT_NE(cfg.notes[0].find(c.note), std::string::npos) << cfg.notes[0];
      EXPECT_TRUE(cfg.keepOriginal) << "the user's value is kept aside on save";
    } else {
      EXPECT_TRUE(cfg.notes.empty()) << cfg.notes[0];
    }
    // What users make of the values must not overflow.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::milliseconds(cfg.*c.field));
    EXPECT_EQ(ns.count() / 1000000, cfg.*c.field);
  }
}

// The alerts object: values taken, clamped or dropped with a note each; an
// https webhook refused with its reason and never its password; what was
// taken written back on save.
TEST_F(ConfigTest, AlertSettingsAreCheckedAndKept) {
  struct Case {
    const char* alerts;
    std::function<void(AlertsConfig&)> want;  // applied to the defaults
    std::vector<const char*> notes;  // a part of each note, in order
  };
  const Case cases[] = {
      {R"({"coldBelow":5.5,"hubMinutes":0.05,"offlineMinutes":0.1,"coldMinutes":1,)"
       R"("notWarmingMinutes":30,"off":["clock","battery"],"webhook":"http://ha.lan:8123/api/webhook/x"})",
       [](AlertsConfig& a) {
         a.coldBelow = 5.5, a.hubMinutes = 0.05, a.offlineMinutes = 0.1, a.coldMinutes = 1;
         a.notWarmingMinutes = 30, a.off = {"clock", "battery"};
         a.webhook = "http://ha.lan:8123/api/webhook/x";
       },
       {}},
      {R"({"coldBelow":-40,"hubMinutes":-1,"coldMinutes":1e9,"offlineMinutes":"soon"})",
       [](AlertsConfig& a) { a.coldBelow = -20, a.hubMinutes = 0, a.coldMinutes = 10080; },
       {"config: alerts.coldBelow -40 out of range (-20 to 30); using -20",
        "alerts.hubMinutes -1 out of range (0 to 10080); using 0",
        "alerts.offlineMinutes \"soon\" is not a number; using 10",
        "alerts.coldMinutes 1000000000.0 out of range"}},
      {R"({"off":["cold","fire",3]})", [](AlertsConfig& a) { a.off = {"cold"}; },
       {"alerts.off entry \"fire\" is not a kind of alert; skipped", "alerts.off entry 3"}},
      {R"({"off":"cold"})", [](AlertsConfig&) {}, {"alerts.off \"cold\" is not a list of kinds"}},
      {R"({"webhook":"https://me:secret@push.example/hook"})", [](AlertsConfig&) {},
       {"alerts.webhook \"https://push.example/hook\" refused: this program carries no TLS library"}},
      {R"({"webhook":"ftp://x/y"})", [](AlertsConfig&) {}, {"is not an http:// URL"}},
      {R"({"webhook":7})", [](AlertsConfig&) {}, {"alerts.webhook is not text"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alerts);
    Write(std::string(R"({"alerts":)") + c.alerts + "}");
    Config cfg = Load();
    AlertsConfig want;
    want.given = true;
    c.want(want);
    EXPECT_EQ(cfg.alerts, want);
    ASSERT_EQ(cfg.notes.size(), c.notes.size()) << (cfg.notes.empty() ? "" : cfg.notes[0]);
    for (size_t i = 0; i < c.notes.size(); ++i) {
      EXPECT_NE(cfg.notes[i].find(c.notes[i]), std::string::npos) << cfg.notes[i];
      EXPECT_EQ(cfg.notes[i].find("secret"), std::string::npos) << cfg.notes[i];
    }
    ASSERT_TRUE(cfg.Save());
    Config again = Load();
    EXPECT_EQ(again.alerts, want) << Read();
    EXPECT_TRUE(again.notes.empty()) << again.notes[0];
  }
  Write(R"({"alerts":[1]})");
  Config cfg = Load();
  EXPECT_FALSE(cfg.alerts.given);
  ASSERT_EQ(cfg.notes.size(), 1u);
  EXPECT_EQ(cfg.notes[0], "config: alerts [1] is not an object; ignored");
}

// What the program runs with: a 0 (a file's own, or a negative one brought
// to 0) stands for the default; set values pass through unchanged.
TEST(ConfigDurations, ZeroStandsForTheDefault) {
  using std::chrono::milliseconds;
  struct Case {
    int64_t Config::*field;
    milliseconds (Config::*inForce)() const;
    milliseconds byDefault;
  };
  const Case cases[] = {
      {&Config::statusCacheMs, &Config::StatusCache, std::chrono::seconds(4)},
      {&Config::hubTimeoutMs, &Config::HubTimeout, std::chrono::seconds(15)},
      {&Config::historyPollMs, &Config::HistoryPoll, std::chrono::seconds(60)},
      {&Config::historyHeartbeatMs, &Config::HistoryHeartbeat, std::chrono::minutes(10)},
  };
  for (const auto& c : cases) {
    Config cfg;
    EXPECT_EQ((cfg.*c.inForce)(), c.byDefault);
    EXPECT_EQ(milliseconds(cfg.*c.field), c.byDefault) << "a new record starts with the default";
    cfg.*c.field = 0;
    EXPECT_EQ((cfg.*c.inForce)(), c.byDefault);
    cfg.*c.field = -5;
    EXPECT_EQ((cfg.*c.inForce)(), c.byDefault);
    cfg.*c.field = 250;
    EXPECT_EQ((cfg.*c.inForce)(), milliseconds(250));
  }
}

TEST_F(ConfigTest, WrongTypesAreSkippedOneByOne) {
  Write(R"({"hubHost":42,"listenHost":["x"],"mdnsName":"heat","hubTimeoutMs":20000,
            "extraPorts":[80,70000,"9000",-1,9001.5,9002]})");
  Config cfg = Load();
  EXPECT_EQ(cfg.hubHost, "");
  EXPECT_EQ(cfg.listenHost, "0.0.0.0");
  EXPECT_EQ(cfg.mdnsName, "heat") << "good values beside bad ones still count";
  EXPECT_EQ(cfg.hubTimeoutMs, 20000);
  ASSERT_TRUE(cfg.extraPorts);
  EXPECT_EQ(*cfg.extraPorts, (std::vector<int64_t>{80, 9002}));
  const std::vector<std::string> want = {
      "config: hubHost 42 is not text; using \"\"",
      "config: listenHost [\"x\"] is not text; using \"0.0.0.0\"",
      "config: extraPorts entry 70000 is not a port (1 to 65535); skipped",
      "config: extraPorts entry \"9000\" is not a port (1 to 65535); skipped",
      "config: extraPorts entry -1 is not a port (1 to 65535); skipped",
      "config: extraPorts entry 9001.5 is not a port (1 to 65535); skipped",
  };
  EXPECT_EQ(cfg.notes, want);

  Write(R"({"extraPorts":"80"})");
  Config notList = Load();
  EXPECT_FALSE(notList.extraPorts);
  EXPECT_EQ(notList.notes,
            std::vector<std::string>{"config: extraPorts \"80\" is not a list of ports; ignored"});
}

}  // namespace
}  // namespace emberly::config
