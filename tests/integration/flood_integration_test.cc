// A flood of idle connections against the real program held to the usual
// limit of 1,024 open files: a newcomer must still be served, and the hub
// must not be blamed for descriptors the flood took.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support.h"

namespace emberly {
namespace {

using namespace std::chrono_literals;
using testing::Built;
using testing::Http;
using testing::Process;
using testing::TempDir;

constexpr int kFlood = 1500;
constexpr long kAppFileLimit = 1024;

int ConnectIdle(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

size_t OpenFiles(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// Room in this process for the flood's client ends.
bool RaiseOwnFileLimit(rlim_t need) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  if (rl.rlim_cur >= need) return true;
  rl.rlim_cur = need;
  if (rl.rlim_max < need) rl.rlim_max = need;  // root may raise the hard limit too
  return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

TEST(FloodTest, NewVisitorIsServedPastAThousandIdleConnections) {
  if (!testing::IsolateNetwork()) GTEST_SKIP() << "needs a private network namespace (root)";
  if (!RaiseOwnFileLimit(kFlood + 512)) GTEST_SKIP() << "cannot open enough descriptors";
  auto sim = testing::StartSimHub();
  ASSERT_TRUE(sim.process) << "the simulated hub did not start";
  TempDir data;
  data.Write("config.json", "{\"hubHost\":\"127.0.0.1\",\"hubPort\":" +
                                std::to_string(sim.hubPort) + "}");
  int port = testing::FreePort();
  // Hard limit too, so the program cannot raise its way out of the test.
  std::string limit = std::to_string(kAppFileLimit);
  Process app({"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit, Built("emberly"),
               "-console", "-port", std::to_string(port)},
              {{"NEOHUB_DATA", data.path()}, {"PATH", "/usr/bin:/bin"}});
  ASSERT_TRUE(testing::WaitForPort(port, 10s)) << app.Stderr();
  ASSERT_EQ(Http(port, "GET", "/api/status").status, 200) << "hub reachable before the flood";
  EXPECT_NE(data.Read("neohub.log").find("open files: limit 1024; dashboard connections at most 896"),
            std::string::npos)
      << data.Read("neohub.log");

  std::vector<int> flood;
  for (int i = 0; i < kFlood; ++i)
    if (int fd = ConnectIdle(port); fd >= 0) flood.push_back(fd);
  EXPECT_EQ(flood.size(), size_t(kFlood));

  auto start = std::chrono::steady_clock::now();
  auto status = Http(port, "GET", "/api/status", "", {}, 5s);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status.status, 200) << status.body;
  EXPECT_LT(took, 2s);
  EXPECT_EQ(Http(port, "GET", "/", "", {}, 5s).status, 200) << "static files too";
  // A search for the hub needs descriptors as well, and must find it.
  EXPECT_EQ(Http(port, "POST", "/api/action", R"({"action":"rediscover"})", {}, 5s).status, 200);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Http(port, "GET", "/api/status?force", "", {}, 5s).status, 200);
  EXPECT_LT(OpenFiles(app.pid()), size_t(kAppFileLimit));

  for (int fd : flood) close(fd);
  std::string log = data.Read("neohub.log");
  EXPECT_EQ(log.find("not answering"), std::string::npos) << log;
  EXPECT_EQ(log.find("discovery: "), std::string::npos) << log;
  EXPECT_EQ(log.find("http: accept"), std::string::npos) << log;
  app.Stop();
  EXPECT_EQ(app.Wait(10s), 0);
}

}  // namespace
}  // namespace emberly
