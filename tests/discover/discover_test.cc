#include "discover/discover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/strings.h"
#include "fake_netif.h"
#include "net_fixture.h"
#include "support.h"

namespace emberly::discover {
namespace {

using namespace std::chrono_literals;
using platform::InterfaceAddress;
using platform::InterfaceInfo;

// ---- limit -----------------------------------------------------------------

TEST(Limit, StopAndDeadlineEndIt) {
  std::stop_source stop;
  Limit open{stop.get_token()};
  EXPECT_FALSE(open.Ended());
  EXPECT_FALSE(open.WaitUntil(Clock::now() + 1ms));
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_TRUE(open.WaitUntil(Clock::now() + 10s));  // wakes at the stop
  stopper.join();
  ASSERT_TRUE(open.Ended());
  EXPECT_EQ(open.Ended()->message, "context canceled");
  EXPECT_EQ(open.Ended()->kind, ErrorKind::kCanceled);

  // A deadline that has passed wins over a later stop.
  std::stop_source stop2;
  Limit timed{stop2.get_token(), Clock::now() + 30ms};
  EXPECT_TRUE(timed.WaitUntil(Clock::now() + 10s));  // wakes at the deadline
  stop2.request_stop();
  ASSERT_TRUE(timed.Ended());
  EXPECT_EQ(timed.Ended()->message, "context deadline exceeded");
  EXPECT_EQ(timed.Ended()->kind, ErrorKind::kDeadlineExceeded);
}

Limit Stopped() {
  static std::stop_source stop;
  stop.request_stop();
  return Limit{stop.get_token()};
}

// ---- fakes -------------------------------------------------------------------

using testing::Iface;
using testing::Lister;
using testing::V4;
using testing::V6;

// A probe that answers as a hub at the given addresses and records every
// call; others fail after `delay`.
class FakeNet {
 public:
  std::map<std::string, std::string> hubs;  // ip -> firmware
  std::set<std::string> legacyOff;          // hubs whose local API is off
  std::chrono::milliseconds delay{0};

  ProbeFn probe() {
    return [this](const std::string& host, int port, Duration limit, std::stop_token) {
      int now = ++inFlight_;
      {
        std::lock_guard lock(mu_);
        calls_.push_back(host);
        limits_.push_back(limit);
        ports_.insert(port);
        maxInFlight_ = std::max(maxInFlight_, now);
      }
      hub::ProbeResult r;
      auto it = hubs.find(host);
      if (it != hubs.end()) {
        r.found = true;
        r.firmware = it->second;
      } else if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
      }
      r.legacyOff = legacyOff.contains(host);
      --inFlight_;
      return r;
    };
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<Duration> limits() {
    std::lock_guard lock(mu_);
    return limits_;
  }
  int maxInFlight() {
    std::lock_guard lock(mu_);
    return maxInFlight_;
  }
  int inFlight() const { return inFlight_; }
  std::set<int> ports() {
    std::lock_guard lock(mu_);
    return ports_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<Duration> limits_;
  std::set<int> ports_;
  std::atomic<int> inFlight_{0};
  int maxInFlight_ = 0;
};

// ---- localSubnets -----------------------------------------------------------

struct SubnetCase {
  const char* name;
  std::vector<InterfaceInfo> ifaces;
  std::vector<std::string> want;
};

TEST(LocalSubnets, EdgeCases) {
  std::array<uint8_t, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 5, 5};
  std::array<uint8_t, 16> linkLocal6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::array<uint8_t, 16> ula6{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 1};
  std::vector<SubnetCase> cases = {
      {"192 before 10, whatever the interface order",
       {Iface("eth0", {V4(10, 1, 2, 3, 8)}), Iface("wlan0", {V4(192, 168, 1, 5, 24)})},
       {"192.168.1.0/24", "10.1.2.0/24"}},
      {"172 and 10 keep the system order",
       {Iface("eth0", {V4(172, 16, 0, 9, 12)}), Iface("eth1", {V4(10, 0, 0, 4, 24)})},
       {"172.16.0.0/24", "10.0.0.0/24"}},
      {"any prefix is cut to /24", {Iface("eth0", {V4(10, 1, 2, 3, 16)})}, {"10.1.2.0/24"}},
      {"a /24 shared by two adapters is swept once",
       {Iface("eth0", {V4(192, 168, 1, 5, 24)}), Iface("wlan0", {V4(192, 168, 1, 9, 24)})},
       {"192.168.1.0/24"}},
      {"public, link-local and IPv6 never; mapped IPv4 yes",
       {Iface("eth0", {V4(8, 8, 8, 8, 24), V4(169, 254, 3, 4, 16), V6(linkLocal6, 64), V6(ula6, 64),
                       V6(mapped, 120)})},
       {"192.168.5.0/24"}},
      {"RFC 1918 borders",
       {Iface("eth0", {V4(172, 15, 0, 1, 24), V4(172, 32, 0, 1, 24), V4(172, 31, 9, 1, 24),
                       V4(192, 169, 0, 1, 24), V4(11, 0, 0, 1, 24)})},
       {"172.31.9.0/24"}},
      {"down and loopback interfaces are left out; virtual ones are not",
       {Iface("eth0", {V4(192, 168, 1, 5, 24)}, /*up=*/false),
        Iface("lo", {V4(10, 0, 0, 1, 8)}, true, /*loopback=*/true),
        Iface("wireguard0", {V4(10, 8, 0, 2, 24)})},
       {"10.8.0.0/24"}},
      {"an address without a prefix is not swept", {Iface("eth0", {V4(192, 168, 1, 5, -1)})}, {}},
      {"the 192 group keeps its own order",
       {Iface("a", {V4(10, 0, 0, 1, 24), V4(192, 168, 9, 1, 24)}),
        Iface("b", {V4(172, 16, 1, 1, 24), V4(192, 168, 3, 1, 24)})},
       {"192.168.9.0/24", "192.168.3.0/24", "10.0.0.0/24", "172.16.1.0/24"}},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalSubnets(Lister(c.ifaces)), c.want) << c.name;

  auto broken = [] { return emberly::Result<std::vector<InterfaceInfo>>(Fail("no netlink")); };
  EXPECT_TRUE(LocalSubnets(broken).empty());
}

// ---- sweep ---------------------------------------------------------------------

TEST(Sweep, OneWorkerTakesTheQueueInAscendingOrderAndStopsAtTheHub) {
  FakeNet net;
  net.hubs["192.168.1.200"] = "2134";
  Options opt{.probe = net.probe(), .workers = 1};
  auto r = Sweep(Limit{}, "192.168.1.0/24", 4242, opt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ip, "192.168.1.200");
  EXPECT_EQ(r->firmware, "2134");
  auto calls = net.calls();
  ASSERT_EQ(calls.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(calls[size_t(i)], "192.168.1." + std::to_string(i + 1));
  EXPECT_EQ(net.ports(), std::set<int>{4242});
  EXPECT_EQ(net.limits().front(), Duration(800));
}

TEST(Sweep, EmptySubnetProbesEachHostOnceWithAtMost64InFlight) {
  FakeNet net;
  net.delay = 2ms;
  Options opt{.probe = net.probe()};
  EXPECT_FALSE(Sweep(Limit{}, "10.1.2.0/24", 4242, opt));
  auto calls = net.calls();
  std::sort(calls.begin(), calls.end());
  std::vector<std::string> want;
  for (int i = 1; i <= 254; ++i) want.push_back("10.1.2." + std::to_string(i));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(calls, want);  // .0 and .255 never, every host exactly once
  EXPECT_LE(net.maxInFlight(), 64);
  EXPECT_GT(net.maxInFlight(), 1);
}

TEST(Sweep, FirstSuccessStopsNewProbesAndEveryWorkerIsDoneOnReturn) {
  FakeNet net;
  net.delay = 20ms;
  net.hubs["192.168.1.3"] = "1";
  net.hubs["192.168.1.40"] = "2";  // two hubs: whichever answers first
  Options opt{.probe = net.probe()};
  auto r = Sweep(Limit{}, "192.168.1.0/24", 4242, opt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ip == "192.168.1.3" || r->ip == "192.168.1.40") << r->ip;
  EXPECT_EQ(net.inFlight(), 0);
  // Both hubs sit in the first round of 64; after the win no new probe
  // starts, so the later rounds never run.
  size_t probed = net.calls().size();
  EXPECT_LE(probed, 64u + 2u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(net.calls().size(), probed);
}

TEST(Sweep, StoppedSearchProbesNothing) {
  FakeNet net;
  EXPECT_FALSE(Sweep(Stopped(), "192.168.1.0/24", 4242, Options{.probe = net.probe()}));
  EXPECT_TRUE(net.calls().empty());
}

// ---- find --------------------------------------------------------------------

class FindFake : public ::testing::Test {
 protected:
  FakeNet net;
  // 10.77.0.1/16 listed first, 192.168.77.1/24 second.
  Options opt() {
    return Options{.probe = net.probe(),
                   .interfaces = Lister({Iface("v0", {V4(10, 77, 0, 1, 16)}),
                                         Iface("v1", {V4(192, 168, 77, 1, 24)})})};
  }
};

TEST_F(FindFake, AnsweringHostIsReturnedAsGivenWithoutASweep) {
  net.hubs["neohub.lan"] = "2134";
  auto r = Find(Limit{}, "neohub.lan", 4242, opt());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ip, "neohub.lan");
  EXPECT_EQ(r->firmware, "2134");
  EXPECT_EQ(net.calls(), std::vector<std::string>{"neohub.lan"});
  EXPECT_EQ(net.limits(), std::vector<Duration>{Duration(1500)});
}

TEST_F(FindFake, SilentHostThenTheSubnetsIn192FirstOrder) {
  net.hubs["10.77.0.5"] = "1111";
  net.hubs["192.168.77.200"] = "2134";
  auto r = Find(Limit{}, "192.168.77.9", 4242, opt());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ip, "192.168.77.200");
  EXPECT_EQ(r->firmware, "2134");
  auto calls = net.calls();
  EXPECT_EQ(calls.front(), "192.168.77.9");
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                           [](const std::string& c) { return c.starts_with("10."); }));
}

TEST_F(FindFake, NoHubAnywhereIsNotFound) {
  auto r = Find(Limit{}, "", 4242, opt());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no neoHub found on the local network");
  EXPECT_EQ(r.error().kind, ErrorKind::kNotFound);
  EXPECT_EQ(net.calls().size(), 2u * 254u);

  Options none = opt();
  none.interfaces = Lister({});
  EXPECT_EQ(Find(Limit{}, "", 4242, none).error().message,
            "no neoHub found on the local network");
}

TEST_F(FindFake, AHubWithItsLocalApiOffIsNamedWhenNoHubAnswers) {
  const std::string fix =
      " has its local API turned off: in the hub's phone app, turn on Settings \u2192 API "
      "\u2192 Legacy API";
  struct Case {
    const char* name;
    const char* host;                  // the configured or remembered host
    std::set<std::string> off;         // hosts refusing the port, accepting the one beside
    std::map<std::string, std::string> hubs;
    std::string want;                  // the host named, or the hub found
    bool found;
  };
  const Case cases[] = {
      {"the known host", "192.168.77.9", {"192.168.77.9", "192.168.77.3"}, {}, "192.168.77.9", false},
      {"the lowest address a sweep met", "", {"192.168.77.30", "192.168.77.7", "10.77.0.2"}, {},
       "192.168.77.7", false},
      {"a hub that answers wins", "", {"192.168.77.7"}, {{"10.77.0.5", "2134"}}, "10.77.0.5", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNet fresh;
    fresh.legacyOff = c.off;
    fresh.hubs = c.hubs;
    Options o = opt();
    o.probe = fresh.probe();
    auto r = Find(Limit{}, c.host, 4242, o);
    if (c.found) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->ip, c.want);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the hub at " + c.want + fix);
    EXPECT_EQ(r.error().kind, ErrorKind::kNotFound);
  }
}

TEST_F(FindFake, DeadlineDuringTheFirstSubnetSkipsTheRest) {
  net.delay = 5ms;
  net.hubs["10.77.0.5"] = "1111";
  Options o = opt();
  o.workers = 2;  // 254 probes of 5 ms over two workers outlast the limit
  auto r = Find(Limit{{}, Clock::now() + 60ms}, "", 4242, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "context deadline exceeded");
  EXPECT_EQ(r.error().kind, ErrorKind::kDeadlineExceeded);
  auto calls = net.calls();
  EXPECT_LT(calls.size(), 254u);
  for (const auto& c : calls) EXPECT_TRUE(c.starts_with("192.168.77.")) << c;
}

TEST_F(FindFake, StopBetweenSubnetsIsContextCanceled) {
  // The configured host is still probed: only the sweep looks at the limit.
  auto r = Find(Stopped(), "192.168.77.9", 4242, opt());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "context canceled");
  EXPECT_EQ(r.error().kind, ErrorKind::kCanceled);
  EXPECT_EQ(net.calls(), std::vector<std::string>{"192.168.77.9"});
}

// ---- the real network of a private namespace --------------------------------

class FindNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::IsolateNetwork()) GTEST_SKIP() << "needs a private network namespace (root)";
    if (auto why = testing::NoVethPairs()) GTEST_SKIP() << why;
    veth_ = std::make_unique<testing::VethPair>();
    ASSERT_TRUE(veth_->ok());
    // v1 (listed first) on a /16 in 10.x, v0 on a 192.168 /24.
    ASSERT_TRUE(veth_->Add("v1", "10.77.0.1/16"));
    ASSERT_TRUE(veth_->Add("v0", "192.168.77.1/24"));
  }
  std::unique_ptr<testing::VethPair> veth_;
};

// Records what the real probe was asked, to see which subnets were touched.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> hosts;
  ProbeFn probe() {
    return [this](const std::string& host, int port, Duration limit, std::stop_token stop) {
      {
        std::lock_guard lock(mu);
        hosts.push_back(host);
      }
      return hub::Probe(host, port, limit, stop);
    };
  }
};

TEST_F(FindNetns, InterfacesComeInIndexOrderWithTheirPrefixes) {
  auto list = platform::ListInterfaces();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  const auto& lo = (*list)[0];
  const auto& v1 = (*list)[1];
  EXPECT_EQ(lo.name, "lo");
  EXPECT_TRUE(lo.loopback && lo.up);
  EXPECT_EQ(v1.name, "v1");
  EXPECT_EQ((*list)[2].name, "v0");
  EXPECT_TRUE(v1.up && v1.multicast && !v1.loopback);
  ASSERT_FALSE(v1.addresses.empty());
  EXPECT_TRUE(v1.addresses[0].v4);
  EXPECT_EQ(str::Dotted(v1.addresses[0].bytes.data()), "10.77.0.1");
  EXPECT_EQ(v1.addresses[0].prefix, 16);
}

TEST_F(FindNetns, SweepFindsTheHubIn192FirstAndIgnoresImpostors) {
  EXPECT_EQ(LocalSubnets(), (std::vector<std::string>{"192.168.77.0/24", "10.77.0.0/24"}));
  ASSERT_TRUE(veth_->Add("v0", "192.168.77.200/24"));
  ASSERT_TRUE(veth_->Add("v0", "192.168.77.50/24"));
  ASSERT_TRUE(veth_->Add("v0", "192.168.77.60/24"));
  ASSERT_TRUE(veth_->Add("v1", "10.77.0.200/16"));
  testing::TinyHub hub("192.168.77.200", 4242);
  testing::TinyHub garbage("192.168.77.50", 4242, "not json");
  testing::TinyHub empty("192.168.77.60", 4242, R"({"firmware version":""})");
  testing::TinyHub other("10.77.0.200", 4242, R"({"firmware version":"9999"})");
  ASSERT_TRUE(hub.ok() && garbage.ok() && empty.ok() && other.ok());

  Recorder rec;
  auto r = Find(Limit{}, "", 4242, Options{.probe = rec.probe()});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->ip, "192.168.77.200");
  EXPECT_EQ(r->firmware, "2134");
  EXPECT_GE(garbage.served(), 1);
  EXPECT_GE(empty.served(), 1);
  EXPECT_EQ(other.served(), 0);
}

TEST_F(FindNetns, ConfiguredHostThatAnswersIsTheOnlyProbe) {
  ASSERT_TRUE(veth_->Add("v1", "10.77.3.4/16"));
  testing::TinyHub hub("10.77.3.4", 4242);
  ASSERT_TRUE(hub.ok());
  Recorder rec;
  auto r = Find(Limit{}, "10.77.3.4", 4242, Options{.probe = rec.probe()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ip, "10.77.3.4");
  EXPECT_EQ(rec.hosts, std::vector<std::string>{"10.77.3.4"});
}

TEST_F(FindNetns, NoHubAndADeadline) {
  Recorder rec;
  // Short probe limits keep the two empty sweeps quick.
  Options quick{.probe = rec.probe(), .hostLimit = Duration(200), .probeLimit = Duration(200)};
  auto r = Find(Limit{}, "192.168.77.99", 4242, quick);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no neoHub found on the local network");
  EXPECT_EQ(rec.hosts.size(), 1u + 2u * 254u);

  rec.hosts.clear();
  r = Find(Limit{{}, Clock::now() + 500ms}, "", 4242, Options{.probe = rec.probe()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "context deadline exceeded");
  for (const auto& h : rec.hosts) EXPECT_TRUE(h.starts_with("192.168.77.")) << h;
}

}  // namespace
}  // namespace emberly::discover
