// The advertisement as another machine's browser would see it: a private
// network and mount namespace with its own D-Bus and Avahi daemons, and the
// Avahi command-line tools asking them.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/lanaddr.h"
#include "app/advertiser.h"
#include "net_fixture.h"
#include "support.h"

namespace emberly::app {
namespace {

using namespace std::chrono_literals;

// Polls pred every 100 ms, which is slower than elsewhere because each predicate here may run a
// command-line tool; returns true as soon as pred holds, and false once a failed try ends past the
// limit.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Standard output of a shell command.
std::string Output(const std::string& cmd) {
  std::string out;
  // Standard error is thrown away so only the tool's output is compared; if the shell cannot be
  // started the result is empty.
  if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The exit status is ignored, so a command cut short by timeout still returns whatever it
    // printed.
    pclose(p);
  }
  return out;
}

// A /run of our own, so the daemons' sockets and pid files stay here. Must
// run while the process has a single thread.
bool PrivateRun() {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Marking every mount private keeps the tmpfs below from appearing in the host's mount
  // namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // The fresh /run hides the host's own D-Bus and Avahi sockets from the daemons and tools started
  // here.
  return mount("tmpfs", "/run", "tmpfs", 0, nullptr) == 0;
}

class AvahiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::IsolateNetwork()) GTEST_SKIP() << "needs a private network namespace (root)";
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/sbin/avahi-daemon", "/usr/bin/avahi-browse",
                             "/usr/bin/avahi-resolve"})
      if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    // Static, so the mount namespace is entered only once per process, by the first test to get
    // here; later tests reuse the result.
    static const bool privateRun = PrivateRun();
    if (!privateRun) GTEST_SKIP() << "needs a private mount namespace (root)";

    veth_ = std::make_unique<testing::VethPair>();
    ASSERT_TRUE(veth_->ok());
    // The address is in place before either daemon starts.
    ASSERT_TRUE(veth_->Add("v0", "192.168.77.5/24"));

    // What an earlier test's daemons left in our private /run.
    std::filesystem::remove_all("/run/dbus");
    std::filesystem::remove_all("/run/avahi-daemon");
    // The tmpfs starts empty, so the folder for the bus socket is made first.
    std::filesystem::create_directories("/run/dbus");
    dbus_ = std::make_unique<testing::Process>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--system", "--nofork", "--nopidfile"});
    // Avahi is started only once the bus socket exists, and the test then waits for Avahi's own
    // socket before going on.
    ASSERT_TRUE(Eventually([] { return std::filesystem::exists("/run/dbus/system_bus_socket"); }, 10s));
    avahi_ = std::make_unique<testing::Process>(std::vector<std::string>{
        "/usr/sbin/avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits"});
    ASSERT_TRUE(Eventually([] { return std::filesystem::exists("/run/avahi-daemon/socket"); }, 10s));
  }

  void TearDown() override {
    // The advertiser is destroyed first, while the daemons still run; Avahi then stops before the
    // bus, and a daemon that a test already reset is skipped.
    advertiser_.reset();
    for (auto* p : {&avahi_, &dbus_})
      if (*p) {
        (*p)->Stop();
        (*p)->Wait(5s);
        p->reset();
      }
    veth_.reset();
  }

  std::unique_ptr<testing::VethPair> veth_;
  std::unique_ptr<testing::Process> dbus_, avahi_;
  std::unique_ptr<Advertiser> advertiser_;
};

TEST_F(AvahiTest, ServiceAndHostNameAreVisibleAndFollowTheAddress) {
  testing::TempDir dir;
  std::string logPath = dir.File("log");
  Logger log(std::fopen(logPath.c_str(), "w"), false);
  AdvertiseOptions opt;
  // A short period so the advertiser notices the address change below within the test's waits.
  opt.period = 300ms;
  opt.addresses = [] { return LanAddresses(""); };
  advertiser_ = std::make_unique<Advertiser>(log, opt);
  advertiser_->Start("emberlytest", 8484);

  // Rereads the whole log file on each call.
  auto logged = [&](const std::string& line) {
    std::ifstream in(logPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find(line) != std::string::npos;
  };
  ASSERT_TRUE(Eventually([&] { return logged("mdns: advertising http://emberlytest.local:8484/ on [192.168.77.5]"); },
                         20s));

  // A resolved entry: =;iface;proto;name;type;domain;host;address;port;"txt"
  // (-k keeps the type as it is registered).
  std::string browse;
  ASSERT_TRUE(Eventually(
      [&] {
        // -r resolves each service, -p prints one semicolon-separated line per entry and -t exits
        // after the current list, so each poll ends.
        browse = Output("timeout 10 avahi-browse -rptk _http._tcp");
        return browse.find(";emberlytest.local;192.168.77.5;8484;") != std::string::npos;
      },
      20s))
      << browse;
  bool matched = false;
  std::istringstream lines(browse);
  for (std::string line; std::getline(lines, line);) {
    // Only resolved entries for our address are checked: instance name neoHub, type, domain, host,
    // port and the path=/ text record.
    if (!line.starts_with("=") || line.find(";192.168.77.5;") == std::string::npos) continue;
    EXPECT_NE(line.find(";neoHub;_http._tcp;local;emberlytest.local;192.168.77.5;8484;\"path=/\""),
              std::string::npos)
        << line;
    matched = true;
  }
  // If no resolved line for the address appeared, the whole browse output is shown.
  EXPECT_TRUE(matched) << browse;
  std::string resolved;
  ASSERT_TRUE(Eventually(
      [&] {
        // -4 asks only for the IPv4 address; the answer is the name, a tab, then the address.
        resolved = Output("timeout 5 avahi-resolve -4 -n emberlytest.local");
        return resolved == "emberlytest.local\t192.168.77.5\n";
      },
      20s))
      << resolved;

  // The computer's address changes: the next check renews the registration.
  ASSERT_TRUE(veth_->Del("v0", "192.168.77.5/24"));
  ASSERT_TRUE(veth_->Add("v0", "192.168.77.9/24"));
  ASSERT_TRUE(Eventually([&] { return logged("mdns: advertising http://emberlytest.local:8484/ on [192.168.77.9]"); },
                         20s));
  ASSERT_TRUE(Eventually(
      [&] {
        resolved = Output("timeout 5 avahi-resolve -4 -n emberlytest.local");
        return resolved == "emberlytest.local\t192.168.77.9\n";
      },
      20s))
      << resolved;
  browse = Output("timeout 10 avahi-browse -rptk _http._tcp");
  EXPECT_NE(browse.find(";emberlytest.local;192.168.77.9;8484;\"path=/\""), std::string::npos) << browse;
  // The old address must be gone from every entry, not merely joined by the new one.
  EXPECT_EQ(browse.find("192.168.77.5"), std::string::npos) << browse;
}

TEST_F(AvahiTest, NoDaemonIsLoggedAndRetried) {
  // Avahi must have exited before the advertiser starts, so its first attempts fail.
  avahi_->Stop();
  ASSERT_NE(avahi_->Wait(5s), -1);
  avahi_.reset();

  testing::TempDir dir;
  std::string logPath = dir.File("log");
  Logger log(std::fopen(logPath.c_str(), "w"), false);
  AdvertiseOptions opt;
  opt.period = 200ms;
  opt.addresses = [] { return LanAddresses(""); };
  advertiser_ = std::make_unique<Advertiser>(log, opt);
  advertiser_->Start("emberlytest", 8484);

  auto text = [&] {
    std::ifstream in(logPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // Failures are logged with this prefix, and the advertiser keeps running.
  ASSERT_TRUE(Eventually([&] { return text().find("mdns: avahi: ") != std::string::npos; }, 10s));
  // The daemon comes back: a later tick registers.
  avahi_ = std::make_unique<testing::Process>(std::vector<std::string>{
      "/usr/sbin/avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits"});
  // The same advertiser registers once the restarted daemon is up, with no new Start call.
  ASSERT_TRUE(Eventually(
      [&] { return text().find("mdns: advertising http://emberlytest.local:8484/ on [192.168.77.5]") !=
                   std::string::npos; },
      20s))
      << text();
}

}  // namespace
}  // namespace emberly::app
