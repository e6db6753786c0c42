// Runs the simhub program on loopback ephemeral ports and talks to it the
// way the hub client and the integration tests do.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "json/json.h"
#include "net.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using emberly::json::Parse;
using emberly::testing::Http;
using emberly::testing::Socket;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads until the first 0x00 (kept), the end of the stream or the time
// limit; `eof` tells whether the peer closed.
std::string ReadReply(Socket& s, bool* eof, std::chrono::milliseconds limit = 5s) {
  std::string out;
  *eof = false;
  char buf[4096];
  while (out.find('\0') == std::string::npos) {
    if (!s.Readable(limit)) break;
    long n = s.Recv(buf, sizeof buf);
    if (n <= 0) {
      *eof = true;
      break;
    }
    out.append(buf, size_t(n));
  }
  return out;
}

class SimhubProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<emberly::testing::Process>(std::vector<std::string>{
        emberly::testing::Built("tools/simhub/simhub"), "-listen", "127.0.0.1:0", "-control",
        "127.0.0.1:0", "-speed", "0", "-firmware", "3001"});
    ASSERT_TRUE(sim_->WaitForOutput("control on", 10s)) << sim_->Stderr();
    std::string out = sim_->Stdout();
    size_t hub = out.find("simhub listening on"), control = out.find("control on");
    std::sscanf(out.c_str() + hub, "simhub listening on 127.0.0.1:%d", &hubPort_);
    std::sscanf(out.c_str() + control, "control on 127.0.0.1:%d", &controlPort_);
    ASSERT_GT(hubPort_, 0);
    ASSERT_GT(controlPort_, 0);
  }

  void TearDown() override {
    if (!sim_) return;
#ifdef _WIN32
    // Ctrl-Break needs a console shared with the program, and under wine
    // tests run without one: the orderly stop is checked on Linux.
    sim_->Kill();
    sim_->Wait(10s);
    return;
#endif
    sim_->Stop();
    EXPECT_EQ(sim_->Wait(10s), 0) << sim_->Stderr();
  }

  // Polls until connecting to the hub port gives the wanted outcome.
  bool WaitReachable(bool reachable) {
    for (int i = 0; i < 100; ++i) {
      if (Socket::Connect(hubPort_).ok() == reachable) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::unique_ptr<emberly::testing::Process> sim_;
  int hubPort_ = 0;
  int controlPort_ = 0;
};

TEST_F(SimhubProcess, AnswersWithTerminatorKeepsTheLineOpenAndRecordsTheBytes) {
  const std::string command = R"({ "FIRMWARE" : 0 })";  // odd spacing survives as sent
  int64_t before = NowMs();
  Socket hubConn = Socket::Connect(hubPort_);
  ASSERT_TRUE(hubConn.ok());
  ASSERT_TRUE(hubConn.SendAll(command + std::string(1, '\0')));
  bool eof = false;
  std::string reply = ReadReply(hubConn, &eof);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.back(), '\0');
  EXPECT_EQ(reply.find('\0'), reply.size() - 1);
  auto v = Parse(std::string_view(reply).substr(0, reply.size() - 1));
  ASSERT_TRUE(v.has_value()) << reply;
  EXPECT_EQ((*v)["firmware version"], "3001");
  // Like the real hub it waits for the client to hang up.
  ReadReply(hubConn, &eof, 200ms);
  EXPECT_FALSE(eof);
  hubConn.Close();

  auto log = Http(controlPort_, "GET", "/commands");
  ASSERT_EQ(log.status, 200);
  auto entries = Parse(log.body);
  ASSERT_TRUE(entries && entries->is_array() && entries->size() == 1) << log.body;
  EXPECT_EQ((*entries)[0]["text"], command);
  int64_t at = (*entries)[0]["at"].get<int64_t>();
  EXPECT_GE(at, before);
  EXPECT_LE(at, NowMs());

  EXPECT_EQ(Http(controlPort_, "DELETE", "/commands").status, 200);
  EXPECT_EQ(Http(controlPort_, "GET", "/commands").body, "[]");
}

TEST_F(SimhubProcess, FaultsSetThroughTheControlApi) {
  auto exchange = [&](std::string_view cmd, bool* eof) {
    Socket c = Socket::Connect(hubPort_);
    EXPECT_TRUE(c.ok());
    if (!c.ok()) return std::string();
    c.SendAll(std::string(cmd) + std::string(1, '\0'));
    return ReadReply(c, eof);
  };
  bool eof = false;

  auto set = Http(controlPort_, "POST", "/faults", R"({"close":["FIRMWARE"]})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(exchange(R"({"FIRMWARE":0})", &eof), "");
  EXPECT_TRUE(eof);

  set = Http(controlPort_, "POST", "/faults", R"({"close":null,"noTerminator":"*"})");
  ASSERT_EQ(set.status, 200) << set.body;
  std::string reply = exchange(R"({"GET_ZONES":0})", &eof);
  EXPECT_TRUE(eof);
  EXPECT_TRUE(Parse(reply).has_value()) << reply;  // JSON, then the end of the stream

  EXPECT_EQ(Http(controlPort_, "POST", "/faults", R"({"down":"yes"})").status, 400);
  ASSERT_EQ(Http(controlPort_, "POST", "/faults", R"({"down":true})").status, 200);
  EXPECT_TRUE(WaitReachable(false));

  ASSERT_EQ(Http(controlPort_, "POST", "/reset").status, 200);
  ASSERT_TRUE(WaitReachable(true));
  reply = exchange(R"({"FIRMWARE":0})", &eof);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.back(), '\0');

  // The state and simulated time are visible and driven from outside.
  ASSERT_EQ(Http(controlPort_, "POST", "/tick?seconds=900").status, 200);
  auto state = Parse(Http(controlPort_, "GET", "/state").body);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)["simSeconds"], 900);
  EXPECT_EQ((*state)["live"]["devices"].size(), 7u);  // six thermostats and a time clock
  EXPECT_EQ((*state)["faults"]["down"], false);
  EXPECT_EQ(Http(controlPort_, "POST", "/tick?seconds=-1").status, 400);
  EXPECT_EQ(Http(controlPort_, "GET", "/nowhere").status, 404);
}

// With the legacy API off, the hub's port refuses and the newer API's port
// next to it takes the connection without answering.
TEST(SimhubLegacyOff, HubPortRefusesAndTheNextOneAccepts) {
  int port = 0;
  for (int tries = 0; tries < 20 && port == 0; ++tries) {
    Socket probe = Socket::Listen("127.0.0.1", 0);
    int p = probe.LocalPort();
    probe.Close();
    if (p > 0 && p < 65535 && Socket::Listen("127.0.0.1", p + 1).ok()) port = p;
  }
  ASSERT_GT(port, 0);
  emberly::testing::Process sim({emberly::testing::Built("tools/simhub/simhub"), "-listen",
                                 "127.0.0.1:" + std::to_string(port), "-legacy-off",
                                 "-speed", "0"});
  ASSERT_TRUE(sim.WaitForOutput("newer API on 127.0.0.1:" + std::to_string(port + 1), 10s))
      << sim.Stdout() << sim.Stderr();
  EXPECT_FALSE(Socket::Connect(port).ok());
  Socket quiet = Socket::Connect(port + 1);
  ASSERT_TRUE(quiet.ok());
  ASSERT_TRUE(quiet.SendAll(std::string(R"({"FIRMWARE":0})") + std::string(1, '\0')));
  bool eof = false;
  EXPECT_EQ(ReadReply(quiet, &eof, 300ms), "");
  EXPECT_FALSE(eof);
  sim.Kill();
  sim.Wait(10s);
}

}  // namespace
