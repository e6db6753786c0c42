/*
 * Drives Advertiser's mDNS loop against a fake responder on a 20 ms period, feeding it addresses
 * through a mutex-guarded list. It checks what gets registered, when registrations are renewed or
 * kept, and what reaches the log. Each test runs Advertise on a jthread, and Stop ends it through
 * the stop token and joins it, so the registration is released before the log is read. The fake
 * counts attempts and live registrations, and can be set to refuse or to report its registration
 * as no longer running.
 */
#include "app/advertiser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "support.h"

namespace emberly::app {
namespace {

using namespace std::chrono_literals;

// Polls pred every 2 ms until it holds or the limit passes, returning false on timeout so a stuck
// background task fails the test instead of hanging it.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A responder that records registrations and can be told to refuse them
// or to drop the live one.
class FakeResponder {
 public:
  // Each Reg raises the responder's live count on creation and lowers it on destruction, so live
  // shows how many registrations the advertiser still holds.
  struct Reg : platform::MdnsRegistration {
    Reg(FakeResponder* r) : r(r) { ++r->live; }
    ~Reg() override { --r->live; }
    bool Running() const override { return !r->dropped; }
    FakeResponder* r;
  };

  // Each call counts an attempt under mu. A non-empty error makes it fail with that text.
  // Otherwise the service is recorded and dropped is reset, so the new registration reports itself
  // running.
  RegisterFn fn() {
    return [this](const platform::MdnsService& s)
               -> emberly::Result<std::unique_ptr<platform::MdnsRegistration>> {
      std::lock_guard lock(mu);
      ++attempts;
      if (!error.empty()) return Fail(error);
      services.push_back(s);
      dropped = false;
      return std::unique_ptr<platform::MdnsRegistration>(new Reg(this));
    };
  }
  size_t count() {
    std::lock_guard lock(mu);
    return services.size();
  }
  platform::MdnsService last() {
    std::lock_guard lock(mu);
    return services.back();
  }

  std::mutex mu;
  std::vector<platform::MdnsService> services;
  // error is read under mu inside fn, so a test that changes it while the task runs must take the
  // same lock.
  std::string error;
  std::atomic<int> attempts{0};
  std::atomic<int> live{0};
  std::atomic<bool> dropped{false};
};

class AdvertiseTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order: dir_, then logPath_, then file_, then log_. So the
  // path exists before fopen, and the file is open before the logger is built on it.
  AdvertiseTest() : file_(std::fopen(logPath_.c_str(), "w")), log_(file_, false) {}
  // Stopping here ensures the advertise task has ended before any member it reads is destroyed.
  ~AdvertiseTest() override { Stop(); }

  void SetAddresses(std::vector<std::string> a) {
    std::lock_guard lock(mu_);
    addresses_ = std::move(a);
  }

  void Start(const std::string& name, int port = 8484) {
    AdvertiseOptions opt;
    opt.period = 20ms;
    // The callback copies the list under mu_, so SetAddresses can replace it while the task is
    // running.
    opt.addresses = [this] {
      std::lock_guard lock(mu_);
      return addresses_;
    };
    opt.interfaces = [] {
      std::vector<platform::InterfaceInfo> list(2);
      list[0].name = "eth0";
      list[0].index = 2;
      list[1].name = "wlan0";
      list[1].index = 3;
      return list;
    };
    opt.registerService = responder.fn();
    // availability is read through this at each call, so a test must set it before Start for it to
    // take effect from the first tick.
    opt.available = [this] { return availability; };
    adv_ = std::make_unique<Advertiser>(log_, opt);
    task_ = std::jthread([this, name, port](std::stop_token stop) {
      adv_->Advertise(name, port, stop);
    });
  }
  void Stop() {
    if (!task_.joinable()) return;
    task_.request_stop();
    task_.join();
  }
  std::vector<std::string> Lines() {
    std::ifstream in(logPath_);
    std::vector<std::string> out;
    // The first 20 characters of each line are dropped, so comparisons see only the message text.
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(20));
    return out;
  }
  // Lets several periods pass.
  void Ticks(int n = 5) { std::this_thread::sleep_for(20ms * n); }

  FakeResponder responder;
  Status availability;

 private:
  testing::TempDir dir_;
  std::string logPath_ = dir_.File("log");
  std::FILE* file_;  // the logger closes it
  Logger log_;
  std::mutex mu_;
  std::vector<std::string> addresses_;
  std::unique_ptr<Advertiser> adv_;
  std::jthread task_;
};

// The first registration must carry the host name, the fixed instance "neoHub", the port, all
// addresses in order, the single path TXT entry and both interface indexes. Idle ticks must add
// none, and stopping must withdraw it, leaving live at 0 and one log line.
TEST_F(AdvertiseTest, RegistersTheServiceAndKeepsItWhileNothingChanges) {
  SetAddresses({"192.168.1.5", "10.0.0.4"});
  Start("kitchen");
  ASSERT_TRUE(Eventually([&] { return responder.count() == 1; }));
  auto s = responder.last();
  EXPECT_EQ(s.instance, "neoHub");
  EXPECT_EQ(s.type, "_http._tcp");
  EXPECT_EQ(s.domain, "local.");
  EXPECT_EQ(s.host, "kitchen");
  EXPECT_EQ(s.port, 8484);
  EXPECT_EQ(s.addresses, (std::vector<std::string>{"192.168.1.5", "10.0.0.4"}));
  EXPECT_EQ(s.txt, std::vector<std::string>{"path=/"});
  EXPECT_EQ(s.interfaces, (std::vector<int>{2, 3}));
  Ticks();
  Stop();
  EXPECT_EQ(responder.count(), 1u);
  EXPECT_EQ(responder.live, 0);  // withdrawn when the task ends
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         "mdns: advertising http://kitchen.local:8484/ on [192.168.1.5 10.0.0.4]"});
}

// A changed address list replaces the registration, and live stays at 1. An empty list keeps the
// last registration rather than withdrawing it, and logs nothing new.
TEST_F(AdvertiseTest, AddressChangeRenewsAndLossOfAllAddressesKeepsIt) {
  SetAddresses({"192.168.1.5"});
  Start("kitchen");
  ASSERT_TRUE(Eventually([&] { return responder.count() == 1; }));
  SetAddresses({"192.168.1.9"});
  ASSERT_TRUE(Eventually([&] { return responder.count() == 2; }));
  EXPECT_EQ(responder.last().addresses, std::vector<std::string>{"192.168.1.9"});
  EXPECT_EQ(responder.live, 1);  // the old one was shut down first

  SetAddresses({});
  Ticks();
  EXPECT_EQ(responder.count(), 2u);
  EXPECT_EQ(responder.live, 1);
  Stop();
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "mdns: advertising http://kitchen.local:8484/ on [192.168.1.5]",
                         "mdns: advertising http://kitchen.local:8484/ on [192.168.1.9]"}));
}

// A refused registration logs the error and is tried again at each period, so attempts reach 2
// before the error is cleared. The success line is logged last.
TEST_F(AdvertiseTest, FailureIsLoggedAndRetriedAtTheNextTick) {
  SetAddresses({"192.168.1.5"});
  responder.error = "avahi: daemon not running";
  Start("kitchen", 9000);
  ASSERT_TRUE(Eventually([&] { return responder.attempts >= 2; }));
  {
    std::lock_guard lock(responder.mu);
    responder.error.clear();
  }
  ASSERT_TRUE(Eventually([&] { return responder.count() == 1; }));
  Stop();
  auto lines = Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "mdns: avahi: daemon not running");
  EXPECT_EQ(lines.back(), "mdns: advertising http://kitchen.local:9000/ on [192.168.1.5]");
}

// Once Running reports false, a later tick registers again, raising the count to 2.
TEST_F(AdvertiseTest, DroppedRegistrationIsRenewed) {
  SetAddresses({"192.168.1.5"});
  Start("kitchen");
  ASSERT_TRUE(Eventually([&] { return responder.count() == 1; }));
  responder.dropped = true;  // the daemon restarted
  ASSERT_TRUE(Eventually([&] { return responder.count() == 2; }));
}

// With no addresses, nothing is attempted over several periods until one appears.
TEST_F(AdvertiseTest, NoAddressYetThenOne) {
  Start("kitchen");
  Ticks();
  EXPECT_EQ(responder.attempts, 0);
  SetAddresses({"10.0.0.4"});
  ASSERT_TRUE(Eventually([&] { return responder.count() == 1; }));
}

// When available fails, its message is logged once and no registration is ever attempted, however
// many periods pass.
TEST_F(AdvertiseTest, SystemWithoutAdvertisingSaysSoOnceAndStops) {
  SetAddresses({"192.168.1.5"});
  availability = Fail("service advertising needs Windows 10 1809 or later");
  Start("kitchen");
  Ticks();
  Stop();
  EXPECT_EQ(responder.attempts, 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         "mdns: service advertising needs Windows 10 1809 or later"});
}

// An empty host name neither registers nor logs anything.
TEST_F(AdvertiseTest, EmptyNameDoesNothing) {
  SetAddresses({"192.168.1.5"});
  Start("");
  Ticks();
  EXPECT_EQ(responder.attempts, 0);
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace emberly::app
