/*
 * Tests the host-information collector and the helpers behind its report: interface naming,
 * address text, interface filtering, dashboard URLs, disk roots, folder sizes, rounding, CPU
 * sampling and the JSON snapshot. `FakeProbes` supplies the CPU counters, process seconds, core
 * count and monotonic clock through the `Probes` closures. `quietSettings` turns off background
 * sampling, so a test can set readings, advance the fake clock and call `SampleRound` by hand
 * before reading `Snapshot`. The `DataFolder` fixture gives each test its own temporary directory,
 * which is removed afterwards.
 */
#include "hostinfo/collector.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/windows/os_name.h"
#include "../support/portable.h"

namespace emberly::hostinfo {
namespace {

using IfAddress = platform::InterfaceAddress;

// Builds an `InterfaceInfo` in one expression, so each entry in an interface table fits on one
// line.
platform::InterfaceInfo iface(std::string name, bool up, bool loopback,
                              std::vector<IfAddress> addresses) {
  platform::InterfaceInfo i;
  i.name = std::move(name);
  i.up = up;
  i.loopback = loopback;
  i.addresses = std::move(addresses);
  return i;
}

// Each name must map to its kind. "vEthernet (Default Switch)" must be Virtual even though it
// contains "Ethernet", and "virbr0" falls through to Network rather than Virtual.
TEST(KindOf, FirstMatchingRuleWins) {
  const struct {
    const char* name;
    const char* kind;
  } cases[] = {
      {"Wi-Fi", "Wi-Fi"},
      {"wlan0", "Wi-Fi"},
      {"wlp2s0", "Wi-Fi"},
      {"Wireless LAN adapter", "Wi-Fi"},
      {"Ethernet 2", "Wired"},
      {"eth0", "Wired"},
      {"enp3s0", "Wired"},
      {"vEthernet (Default Switch)", "Virtual"},
      {"Tailscale", "VPN"},
      {"WireGuard Tunnel", "VPN"},
      {"OpenVPN TAP", "VPN"},
      {"tun0", "VPN"},
      {"wg0", "VPN"},
      {"docker0", "Virtual"},
      {"br-1a2b3c", "Virtual"},
      {"veth9f1e", "Virtual"},
      {"VirtualBox Host-Only Network", "Virtual"},
      {"Bluetooth Network Connection", "Network"},
      {"virbr0", "Network"},
      {"", "Network"},
  };
  // Streaming the name after the check labels a failure with the row that produced it.
  for (const auto& c : cases) EXPECT_EQ(KindOf(c.name), c.kind) << c.name;
}

// Port 80 and port 0 both drop the ":port" part. A non-empty first argument goes ahead of the URLs
// built from the IPs. No IPs and no first URL give an empty list.
TEST(DashboardURLs, PortPartLeftOutFor0And80) {
  const std::vector<std::string> ips = {"192.168.1.5", "10.0.0.4"};
  EXPECT_EQ(DashboardURLs("", ips, 80),
            (std::vector<std::string>{"http://192.168.1.5/", "http://10.0.0.4/"}));
  EXPECT_EQ(DashboardURLs("", ips, 0),
            (std::vector<std::string>{"http://192.168.1.5/", "http://10.0.0.4/"}));
  EXPECT_EQ(DashboardURLs("", ips, 8484),
            (std::vector<std::string>{"http://192.168.1.5:8484/", "http://10.0.0.4:8484/"}));
  EXPECT_EQ(DashboardURLs("http://emberly.local:8484/", {"192.168.1.5"}, 8484),
            (std::vector<std::string>{"http://emberly.local:8484/",
                                      "http://192.168.1.5:8484/"}));
  EXPECT_TRUE(DashboardURLs("", {}, 8484).empty());
}

// Fills the four leading bytes and marks the address as IPv4.
IfAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IfAddress x;
  x.v4 = true;
  x.bytes = {a, b, c, d};
  return x;
}

// Packs each 16-bit group high byte first. For example, group 0x0db8 becomes bytes 0x0d then 0xb8.
IfAddress v6(std::initializer_list<uint16_t> groups) {
  IfAddress x;
  int i = 0;
  for (uint16_t g : groups) {
    x.bytes[i++] = uint8_t(g >> 8);
    x.bytes[i++] = uint8_t(g);
  }
  return x;
}

TEST(AddressText, UsualForms) {
  EXPECT_EQ(AddressText(v4(192, 168, 1, 5)), "192.168.1.5");
  // An IPv4-mapped address (::ffff:0a00:0004) prints in dotted form, not as IPv6.
  EXPECT_EQ(AddressText(v6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0004})), "10.0.0.4");
  EXPECT_EQ(AddressText(v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})), "2001:db8::1");
  // The longest zero run (three groups) is compressed. A lone zero group stays as "0".
  EXPECT_EQ(AddressText(v6({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1})), "2001:db8:0:1::1");
  // When two zero runs are equally long (two groups each), only the first becomes "::".
  EXPECT_EQ(AddressText(v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1})), "2001:db8::1:0:0:1");
  EXPECT_EQ(AddressText(v6({0x2001, 0xdb8, 1, 0, 1, 1, 1, 1})), "2001:db8:1:0:1:1:1:1");
  // Two runs of three zeros: the earlier run is compressed and the later one is written out in
  // full.
  EXPECT_EQ(AddressText(v6({0xfd00, 0, 0, 0, 0xabc, 0, 0, 0})), "fd00::abc:0:0:0");
  EXPECT_EQ(AddressText(v6({0, 0, 0, 0, 0, 0, 0, 0})), "::");
  EXPECT_EQ(AddressText(v6({0, 0, 0, 0, 0, 0, 0, 1})), "::1");
  EXPECT_EQ(AddressText(v6({0xfe80, 0, 0, 0, 0, 0, 0, 0})), "fe80::");
}

// Loopback, down, address-less and link-local-only interfaces are dropped. Link-local addresses
// are also removed from interfaces that survive.
TEST(Interfaces, OrderingAndFiltering) {
  const IfAddress linkLocal = v6({0xfe80, 0, 0, 0, 0x1234, 0x56ff, 0xfe78, 0x9abc});
  const IfAddress global = v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7});
  const IfAddress mapped = v6({0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0009});
  std::vector<platform::InterfaceInfo> all = {
      iface("lo", true, true, {v4(127, 0, 0, 1), v6({0, 0, 0, 0, 0, 0, 0, 1})}),
      iface("eth0", true, false,
            {v4(192, 168, 1, 5), global, v4(10, 0, 0, 4), mapped, linkLocal}),
      iface("wlan0", false, false, {v4(192, 168, 2, 8)}),  // down
      iface("wg0", true, false, {linkLocal}),              // only link-local
      iface("Wi-Fi", true, false, {v4(172, 16, 0, 2)}),
      iface("docker0", true, false, {}),                   // no address at all
  };
  std::vector<Interface> got = InterfacesFrom(all);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "eth0");
  EXPECT_EQ(got[0].kind, "Wired");
  // IPv4 texts in front, in reverse order; then the rest in order.
  EXPECT_EQ(got[0].addresses, (std::vector<std::string>{"192.168.0.9", "10.0.0.4",
                                                        "192.168.1.5", "2001:db8::7"}));
  EXPECT_EQ(got[1].name, "Wi-Fi");
  EXPECT_EQ(got[1].kind, "Wi-Fi");
  EXPECT_EQ(got[1].addresses, std::vector<std::string>{"172.16.0.2"});
}

// A path starting with a drive letter reduces to "X:\" and keeps the letter's case. An empty path
// gives the system root. UNC and POSIX paths come back unchanged.
TEST(DiskRoot, DriveLetterEmptyAndOtherFolders) {
  EXPECT_EQ(DiskRoot("D:\\Users\\me\\AppData\\Local\\neohub"), "D:\\");
  EXPECT_EQ(DiskRoot("c:"), "c:\\");
  EXPECT_EQ(DiskRoot(""), platform::SystemRoot());
  EXPECT_EQ(DiskRoot("\\\\nas\\share\\neohub"), "\\\\nas\\share\\neohub");
  EXPECT_EQ(DiskRoot("/home/me/.config/neohub"), "/home/me/.config/neohub");
}

// Per-test scratch directory, removed both before and after each test.
class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Combining the process ID with the test name keeps concurrent runs of the test binary, and
    // different tests, from sharing a directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("hostinfo_test_" + std::to_string(emberly::testing::ProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left from an earlier run that ended before `TearDown`.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Binary mode stops newline translation, so a file's size equals the length of the text written.
  void write(const std::filesystem::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  std::filesystem::path dir_;
};

// 5 + 3 = 8 bytes. The 1000 bytes in the subfolder, and the symlink to it, must not count. A
// missing folder and an empty path both give 0.
TEST_F(DataFolder, DirSizeCountsOnlyFilesDirectlyInside) {
  write(dir_ / "config.json", "12345");
  write(dir_ / "history.jsonl", "abc");
  std::filesystem::create_directories(dir_ / "sub");
  write(dir_ / "sub" / "big", std::string(1000, 'x'));
#ifndef _WIN32
  // The directory symlink is created only off Windows.
  std::filesystem::create_directory_symlink(dir_ / "sub", dir_ / "link");
#endif
  EXPECT_EQ(DirSize(dir_.string()), 8u);
  EXPECT_EQ(DirSize((dir_ / "missing").string()), 0u);
  EXPECT_EQ(DirSize(""), 0u);
}

// Rounds to one decimal with halves going up: 6.25 becomes 6.3 and 0.04 becomes 0.
TEST(Round1, HalvesGoUp) {
  EXPECT_DOUBLE_EQ(Round1(6.25), 6.3);
  EXPECT_DOUBLE_EQ(Round1(6.24), 6.2);
  EXPECT_DOUBLE_EQ(Round1(25), 25);
  EXPECT_DOUBLE_EQ(Round1(0), 0);
  EXPECT_DOUBLE_EQ(Round1(0.04), 0);
}

// Readings the sampler takes, set by the test before each round.
struct FakeProbes {
  // An empty optional stands for a failed read of that counter.
  std::optional<platform::CpuTimes> times;
  std::optional<double> seconds;
  int cores = 4;
  std::chrono::steady_clock::time_point now{};

  // The closures capture this, so the `FakeProbes` must outlive any `Collector` built from them.
  // Field changes made between rounds are seen at the next read.
  Probes probes() {
    Probes p;
    p.cpuTimes = [this] { return times; };
    p.processCpuSeconds = [this] { return seconds; };
    p.cores = [this] { return cores; };
    p.mono = [this] { return now; };
    return p;
  }
  // Moves only the fake monotonic clock. Rounds taken without calling this see no time pass.
  void advance(std::chrono::milliseconds d) { now += d; }
};

// No background sampling, so rounds happen only when a test calls `SampleRound`.
Settings quietSettings(FakeProbes& f) {
  Settings s;
  s.startSampling = false;
  s.probes = f.probes();
  return s;
}

// A percentage needs two readings. Both figures are absent before any round and after the first
// one.
TEST(Sampling, FiguresAbsentInTheFirstRoundThenComputed) {
  FakeProbes f;
  f.times = platform::CpuTimes{1000, 4000};
  f.seconds = 1.0;
  Collector c(quietSettings(f));

  auto snap = c.Snapshot();
  EXPECT_FALSE(snap.live.cpuPercent);
  EXPECT_FALSE(snap.app.cpuPercent);

  c.SampleRound();
  snap = c.Snapshot();
  EXPECT_FALSE(snap.live.cpuPercent);
  EXPECT_FALSE(snap.app.cpuPercent);

  // 0.5 processor-seconds in a 2-second round on 4 processors: 6.25 -> 6.3.
  f.advance(std::chrono::milliseconds(2000));
  // Deltas: idle 1300 − 1000 = 300, total 4400 − 4000 = 400. So 100 of 400 is busy, 25 %. For the
  // process: (1.5 − 1.0) s / 2 s / 4 = 6.25 %, which `Round1` turns into 6.3.
  f.times = platform::CpuTimes{1300, 4400};  // 300 idle of 400: 25 % busy
  f.seconds = 1.5;
  c.SampleRound();
  snap = c.Snapshot();
  ASSERT_TRUE(snap.live.cpuPercent);
  ASSERT_TRUE(snap.app.cpuPercent);
  EXPECT_DOUBLE_EQ(*snap.live.cpuPercent, 25.0);
  EXPECT_DOUBLE_EQ(*snap.app.cpuPercent, 6.3);

  const std::string json = snap.Json();
  // A whole-number figure is written without a decimal point, and `cpuPercent` must be the first
  // key inside "live".
  EXPECT_NE(json.find("\"live\":{\"cpuPercent\":25,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"cpuPercent\":6.3,"), std::string::npos) << json;
}

// The first round only records readings. The second gives 500 idle of 1000 (50 % busy) and 0.8 s /
// 2 s / 4 = 10 %.
TEST(Sampling, FailedOrFlatRoundsKeepTheLastFigures) {
  FakeProbes f;
  f.times = platform::CpuTimes{0, 1000};
  f.seconds = 2.0;
  Collector c(quietSettings(f));
  c.SampleRound();
  f.advance(std::chrono::milliseconds(2000));
  f.times = platform::CpuTimes{500, 2000};  // 50 % busy
  f.seconds = 2.8;                          // 0.8 s / 2 s / 4 = 10 %
  c.SampleRound();
  ASSERT_EQ(c.Snapshot().live.cpuPercent, 50.0);
  ASSERT_EQ(c.Snapshot().app.cpuPercent, 10.0);

  // Both reads fail: the figures stay.
  f.advance(std::chrono::milliseconds(2000));
  f.times.reset();
  f.seconds.reset();
  c.SampleRound();
  EXPECT_EQ(c.Snapshot().live.cpuPercent, 50.0);
  EXPECT_EQ(c.Snapshot().app.cpuPercent, 10.0);

  // After a failed round the previous readings count as zero, so both
  // figures come from the whole counters.
  f.advance(std::chrono::milliseconds(2000));
  // Previous readings are zero after the failed round: 3000 idle of 4000 is 25 % busy.
  f.times = platform::CpuTimes{3000, 4000};
  f.seconds = 0.4;  // 0.4 s / 2 s / 4 processors = 5 %
  c.SampleRound();
  EXPECT_EQ(c.Snapshot().live.cpuPercent, 25.0);
  EXPECT_EQ(c.Snapshot().app.cpuPercent, 5.0);

  // Counters that did not grow, and no time passing, change nothing.
  c.SampleRound();
  EXPECT_EQ(c.Snapshot().live.cpuPercent, 25.0);
  EXPECT_EQ(c.Snapshot().app.cpuPercent, 5.0);

  // A process counter that went back never gives a negative figure.
  f.advance(std::chrono::milliseconds(2000));
  // 0.1 is below the previous 0.4, and the figure is clamped to 0 instead of going negative.
  f.seconds = 0.1;
  c.SampleRound();
  EXPECT_EQ(c.Snapshot().app.cpuPercent, 0.0);
}

// Each counter read returns {n, 4n}, so every round's delta is 1 idle of 4 total, which is 75 %
// busy.
TEST(Sampling, ThreadSamplesEveryPeriodAndStopsWithTheCollector) {
  std::atomic<int> rounds{0};
  Settings s;
  s.period = std::chrono::milliseconds(5);
  s.probes.cpuTimes = [&rounds] {
    int n = ++rounds;
    return std::optional<platform::CpuTimes>(platform::CpuTimes{uint64_t(n), uint64_t(4 * n)});
  };
  {
    Collector c(std::move(s));
    // Polls for up to about two seconds for the first computed figure from the 5 ms sampler.
    for (int i = 0; i < 2000 && !c.Snapshot().live.cpuPercent; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(c.Snapshot().live.cpuPercent);
    EXPECT_DOUBLE_EQ(*c.Snapshot().live.cpuPercent, 75.0);
  }
  // The collector has been destroyed by this point. An unchanged count after 20 ms shows its
  // sampling thread has stopped.
  const int after = rounds.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rounds.load(), after);
}

// Empty optional figures print as null, and empty strings (model, kernel, processor, diskName,
// hubHost) leave their keys out. Key order is fixed.
TEST(SnapshotJson, ExactShape) {
  Snapshot s;
  s.machine = {"pc", "", "Debian GNU/Linux 12 (bookworm)", "", "amd64", "", 4,
               1700000000000, "CET", 1700000100000};
  // 8 << 30 = 8589934592, written as an integer.
  s.live.memoryTotal = 8ull << 30;
  s.live.memoryAvailable = 0;
  s.live.temperatureCelsius = 47.5;
  s.app = {"1.3.1", "g++ 12.2.0 (linux/amd64)", 1700000050000, std::nullopt, 1.5,
           7, "/data", 0, ""};
  s.network.port = 8484;
  EXPECT_EQ(s.Json(),
            R"j({"machine":{"name":"pc","os":"Debian GNU/Linux 12 (bookworm)",)j"
            R"j("architecture":"amd64","cores":4,"upSince":1700000000000,"timeZone":"CET",)j"
            R"j("now":1700000100000},)j"
            R"j("live":{"cpuPercent":null,"temperatureCelsius":47.5,"memoryTotal":8589934592,)j"
            R"j("memoryAvailable":0,"diskTotal":null,"diskFree":null},)j"
            R"j("app":{"version":"1.3.1","runtime":"g++ 12.2.0 (linux/amd64)",)j"
            R"j("started":1700000050000,"memory":null,"cpuPercent":1.5,"goroutines":7,)j"
            R"j("data":"/data","dataSize":0},)j"
            R"j("network":{"interfaces":[],"urls":[],"port":8484}})j");

  s.machine.model = "LENOVO 20XW";
  s.machine.kernel = "6.1.0-18-amd64";
  s.machine.processor = "Intel(R) Core(TM) i5";
  s.live.diskTotal = 100;
  s.live.diskFree = 40;
  s.live.diskName = "/data";
  s.app.hubHost = "192.168.1.20";
  // The largest 64-bit unsigned value must print in full, without loss through floating point.
  s.app.dataSize = 18446744073709551615ull;
  s.network.interfaces = {{"eth0", "Wired", {"192.168.1.5", "fd00::5"}}};
  s.network.urls = {"http://192.168.1.5:8484/"};
  EXPECT_EQ(s.Json(),
            R"j({"machine":{"name":"pc","model":"LENOVO 20XW","os":"Debian GNU/Linux 12 (bookworm)",)j"
            R"j("kernel":"6.1.0-18-amd64","architecture":"amd64","processor":"Intel(R) Core(TM) i5",)j"
            R"j("cores":4,"upSince":1700000000000,"timeZone":"CET","now":1700000100000},)j"
            R"j("live":{"cpuPercent":null,"temperatureCelsius":47.5,"memoryTotal":8589934592,)j"
            R"j("memoryAvailable":0,"diskTotal":100,"diskFree":40,"diskName":"/data"},)j"
            R"j("app":{"version":"1.3.1","runtime":"g++ 12.2.0 (linux/amd64)",)j"
            R"j("started":1700000050000,"memory":null,"cpuPercent":1.5,"goroutines":7,)j"
            R"j("data":"/data","dataSize":18446744073709551615,"hubHost":"192.168.1.20"},)j"
            R"j("network":{"interfaces":[{"name":"eth0","kind":"Wired",)j"
            R"j("addresses":["192.168.1.5","fd00::5"]}],)j"
            R"j("urls":["http://192.168.1.5:8484/"],"port":8484}})j");
}

// `ordered_json` keeps insertion order, so the returned keys show the order in which the collector
// wrote them.
std::vector<std::string> keys(const nlohmann::ordered_json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

// Checks the report built from real host readings, with the start time, clock, hub host and LAN
// IPs fixed through `Settings`.
TEST_F(DataFolder, LiveReportFromThisMachine) {
  write(dir_ / "config.json", "{}\n");
  FakeProbes f;
  Settings s = quietSettings(f);
  s.version = "1.3.1";
  s.dataDir = dir_.string();
  s.port = 8484;
  s.started = clock::FromUnixMillis(1700000000000);
  s.now = [] { return clock::FromUnixMillis(1700000123456); };
  s.hubHost = [] { return std::string("192.168.1.20"); };
  s.lanIps = [] { return std::vector<std::string>{"192.168.1.5"}; };
  Collector c(std::move(s));

  json::Writer w;
  c.WriteJson(w);
  auto j = nlohmann::ordered_json::parse(w.str());
  // The key order of the top level is checked, not just which keys are present.
  EXPECT_EQ(keys(j), (std::vector<std::string>{"machine", "live", "app", "network"}));

  const auto& m = j["machine"];
  EXPECT_FALSE(m["name"].get<std::string>().empty());
  EXPECT_FALSE(m["os"].get<std::string>().empty());
  EXPECT_FALSE(m["architecture"].get<std::string>().empty());
  EXPECT_GE(m["cores"].get<int>(), 1);
  EXPECT_EQ(m["now"], 1700000123456);
  // Boot time read from the host must come before the injected "now".
  EXPECT_LT(m["upSince"].get<int64_t>(), 1700000123456);

  const auto& l = j["live"];
  EXPECT_TRUE(l["cpuPercent"].is_null());
  EXPECT_TRUE(l["memoryTotal"].is_number_unsigned());
  EXPECT_GE(l["memoryTotal"].get<uint64_t>(), l["memoryAvailable"].get<uint64_t>());
  EXPECT_GE(l["diskTotal"].get<uint64_t>(), l["diskFree"].get<uint64_t>());
  EXPECT_EQ(l["diskName"], DiskRoot(dir_.string()));  // the drive's root on Windows

  const auto& a = j["app"];
  EXPECT_EQ(keys(a).front(), "version");
  EXPECT_EQ(a["version"], "1.3.1");
  EXPECT_TRUE(a["runtime"].get<std::string>().ends_with(")"));
  EXPECT_EQ(a["started"], 1700000000000);
  EXPECT_GT(a["memory"].get<uint64_t>(), 0u);
  EXPECT_TRUE(a["cpuPercent"].is_null());
  EXPECT_GE(a["goroutines"].get<int>(), 1);
  EXPECT_EQ(a["data"], dir_.string());
  // 3 is the length of "{}\n", the only file written into the folder.
  EXPECT_EQ(a["dataSize"], 3);
  EXPECT_EQ(a["hubHost"], "192.168.1.20");

  const auto& n = j["network"];
  EXPECT_EQ(keys(n), (std::vector<std::string>{"interfaces", "urls", "port"}));
  EXPECT_TRUE(n["interfaces"].is_array());
  // The one injected LAN IP combined with port 8484.
  EXPECT_EQ(n["urls"], nlohmann::ordered_json::array({"http://192.168.1.5:8484/"}));
  EXPECT_EQ(n["port"], 8484);
}

// A numeric build of 22000 or more turns "Windows 10" into "Windows 11", and only the first
// occurrence changes. Build 21999 and the non-numeric "22x" keep 10. An empty display version is
// left out, and all-empty input gives just "Windows".
TEST(WindowsOsName, ElevenByBuildNumberAndMissingValues) {
  struct Case {
    std::string product, display, build, want;
  } cases[] = {
      {"Windows 10 Pro", "23H2", "22631", "Windows 11 Pro 23H2 (build 22631)"},
      {"Windows 10 Pro", "23H2", "22000", "Windows 11 Pro 23H2 (build 22000)"},
      {"Windows 10 Pro", "22H2", "19045", "Windows 10 Pro 22H2 (build 19045)"},
      {"Windows 10 Home", "", "21999", "Windows 10 Home (build 21999)"},
      {"Windows Server 2022", "21H2", "20348", "Windows Server 2022 21H2 (build 20348)"},
      {"Windows 10 Windows 10", "", "22621", "Windows 11 Windows 10 (build 22621)"},
      {"", "", "", "Windows"},
      {"Windows 10 Pro", "", "22x", "Windows 10 Pro (build 22x)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::win::ComposeOsName(c.product, c.display, c.build), c.want)
        << c.product << " / " << c.display << " / " << c.build;
}

// A data folder that does not exist leaves the disk figures absent, the disk name empty and the
// data size 0. Without `hubHost` or `lanIps` callbacks, there is no hub host and the URL list is
// empty.
TEST(LiveReport, MissingDataFolderAndNoCallbacks) {
  FakeProbes f;
  Settings s = quietSettings(f);
  s.dataDir = "/nonexistent/emberly-data";
  Collector c(std::move(s));
  auto snap = c.Snapshot();
  EXPECT_FALSE(snap.live.diskTotal);
  EXPECT_TRUE(snap.live.diskName.empty());
  EXPECT_EQ(snap.app.dataSize, 0u);
  EXPECT_TRUE(snap.app.hubHost.empty());
  EXPECT_TRUE(snap.network.urls.empty());
  // The empty URL list is still written, as an empty array rather than a missing key.
  EXPECT_NE(snap.Json().find("\"urls\":[]"), std::string::npos);
}

}  // namespace
}  // namespace emberly::hostinfo
