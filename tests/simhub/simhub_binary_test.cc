// Runs the simhub program on loopback ephemeral ports and talks to it the
// way the hub client and the integration tests do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "json/json.h"

namespace {

using namespace std::chrono_literals;
using emberly::json::Parse;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A connected loopback socket, or -1 when the port refuses.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    data.remove_prefix(size_t(n));
  }
}

// Reads until the first 0x00 (kept), the end of the stream or the time
// limit; `eof` tells whether the peer closed.
std::string ReadReply(int fd, bool* eof, int timeoutMs = 5000) {
  std::string out;
  *eof = false;
  char buf[4096];
  while (out.find('\0') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      *eof = true;
      break;
    }
    out.append(buf, size_t(n));
  }
  return out;
}

struct HttpReply {
  int status = 0;
  std::string body;
};

HttpReply Http(int port, std::string_view method, std::string_view target,
               std::string_view body = "") {
  HttpReply r;
  int fd = Connect(port);
  if (fd < 0) return r;
  std::string req = std::string(method) + " " + std::string(target) +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  SendAll(fd, req);
  std::string all;
  char buf[8192];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, size_t(n));
  close(fd);
  size_t sp = all.find(' ');
  size_t split = all.find("\r\n\r\n");
  if (sp == std::string::npos || split == std::string::npos) return r;
  r.status = std::stoi(all.substr(sp + 1, 3));
  r.body = all.substr(split + 4);
  return r;
}

class SimhubProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(SIMHUB_PATH, SIMHUB_PATH, "-listen", "127.0.0.1:0", "-control", "127.0.0.1:0",
            "-speed", "0", "-firmware", "3001", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[256];
    for (int i = 0; i < 2 && std::fgets(line, sizeof line, lines); ++i) {
      std::sscanf(line, "simhub listening on 127.0.0.1:%d", &hubPort_);
      std::sscanf(line, "control on 127.0.0.1:%d", &controlPort_);
    }
    std::fclose(lines);
    ASSERT_GT(hubPort_, 0);
    ASSERT_GT(controlPort_, 0);
  }

  void TearDown() override {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  // Polls until connecting to the hub port gives the wanted outcome.
  bool WaitReachable(bool reachable) {
    for (int i = 0; i < 100; ++i) {
      int fd = Connect(hubPort_);
      if (fd >= 0) close(fd);
      if ((fd >= 0) == reachable) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  pid_t pid_ = -1;
  int hubPort_ = 0;
  int controlPort_ = 0;
};

TEST_F(SimhubProcess, AnswersWithTerminatorKeepsTheLineOpenAndRecordsTheBytes) {
  const std::string command = R"({ "FIRMWARE" : 0 })";  // odd spacing survives as sent
  int64_t before = NowMs();
  int fd = Connect(hubPort_);
  ASSERT_GE(fd, 0);
  SendAll(fd, command + std::string(1, '\0'));
  bool eof = false;
  std::string reply = ReadReply(fd, &eof);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.back(), '\0');
  EXPECT_EQ(reply.find('\0'), reply.size() - 1);
  auto v = Parse(std::string_view(reply).substr(0, reply.size() - 1));
  ASSERT_TRUE(v.has_value()) << reply;
  EXPECT_EQ((*v)["firmware version"], "3001");
  // Like the real hub it waits for the client to hang up.
  ReadReply(fd, &eof, 200);
  EXPECT_FALSE(eof);
  close(fd);

  HttpReply log = Http(controlPort_, "GET", "/commands");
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
    int fd = Connect(hubPort_);
    EXPECT_GE(fd, 0);
    if (fd < 0) return std::string();
    SendAll(fd, std::string(cmd) + std::string(1, '\0'));
    std::string reply = ReadReply(fd, eof);
    close(fd);
    return reply;
  };
  bool eof = false;

  HttpReply set = Http(controlPort_, "POST", "/faults", R"({"close":["FIRMWARE"]})");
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
  EXPECT_EQ((*state)["live"]["devices"].size(), 6u);
  EXPECT_EQ((*state)["faults"]["down"], false);
  EXPECT_EQ(Http(controlPort_, "POST", "/tick?seconds=-1").status, 400);
  EXPECT_EQ(Http(controlPort_, "GET", "/nowhere").status, 404);
}

}  // namespace
