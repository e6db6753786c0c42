#include "support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace emberly::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool OnlyLoopbackUp() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool only = true;
  for (ifaddrs* i = list; i; i = i->ifa_next)
    if ((i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK)) only = false;
  freeifaddrs(list);
  return only;
}

void LoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags |= IFF_UP;
    ioctl(fd, SIOCSIFFLAGS, &ifr);
  }
  close(fd);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

bool IsolateNetwork() {
  static const bool isolated = [] {
    if (std::getenv("EMBERLY_NETNS_DONE") == nullptr && unshare(CLONE_NEWNET) == 0)
      setenv("EMBERLY_NETNS_DONE", "1", 1);
    LoopbackUp();
    return OnlyLoopbackUp();
  }();
  return isolated;
}

std::string Built(const std::string& relative) {
  const char* dir = std::getenv("EMBERLY_BIN_DIR");
  return std::string(dir ? dir : EMBERLY_DEFAULT_BIN_DIR) + "/" + relative;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/emberly-test-XXXXXX";
  path_ = mkdtemp(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::Read(const std::string& name) const { return Slurp(File(name)); }

void TempDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream(File(name), std::ios::binary) << text;
}

Process::Process(std::vector<std::string> argv, std::map<std::string, std::string> env) {
  char tmpl[] = "/tmp/emberly-proc-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  out_ = dir + "/stdout";
  err_ = dir + "/stderr";
  pid_ = fork();
  if (pid_ == 0) {
    int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
}

Process::~Process() {
  if (Running()) {
    kill(pid_, SIGKILL);
    Wait(5s);
  }
  std::error_code ec;
  fs::remove_all(fs::path(out_).parent_path(), ec);
}

void Process::Signal(int sig) { kill(pid_, sig); }

bool Process::Running() {
  if (status_ != -1 || pid_ <= 0) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == 0) return true;
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return false;
}

int Process::Wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(10ms);
  }
  return status_;
}

std::string Process::Stdout() const { return Slurp(out_); }
std::string Process::Stderr() const { return Slurp(err_); }

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Stdout().find(text) != std::string::npos) return true;
    if (!Running()) return Stdout().find(text) != std::string::npos;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

namespace {

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HttpResult Http(int port, const std::string& method, const std::string& target,
                const std::string& body, const std::vector<std::string>& extraHeaders,
                std::chrono::milliseconds limit) {
  HttpResult result;
  int fd = Connect(port);
  if (fd < 0) return result;
  timeval tv{long(limit.count() / 1000), long(limit.count() % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(port) + "\r\nConnection: close\r\n";
  for (const auto& h : extraHeaders) req += h + "\r\n";
  if (!body.empty() || method == "POST")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  size_t sent = 0;
  while (sent < req.size()) {
    ssize_t n = write(fd, req.data() + sent, req.size() - sent);
    if (n <= 0) break;
    sent += size_t(n);
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, size_t(n));
  }
  close(fd);
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos || data.size() < 12) return result;
  result.status = std::atoi(data.c_str() + 9);
  std::istringstream head(data.substr(0, end));
  std::string line;
  std::getline(head, line);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    result.headers.emplace(name, value);
  }
  result.body = data.substr(end + 4);
  return result;
}

SimHub StartSimHub(std::vector<std::string> extraFlags) {
  SimHub sim;
  sim.hubPort = FreePort();
  sim.controlPort = FreePort();
  std::vector<std::string> argv = {Built("tools/simhub/simhub"), "-listen",
                                   "127.0.0.1:" + std::to_string(sim.hubPort), "-control",
                                   "127.0.0.1:" + std::to_string(sim.controlPort)};
  argv.insert(argv.end(), extraFlags.begin(), extraFlags.end());
  sim.process = std::make_unique<Process>(argv);
  if (!sim.process->WaitForOutput("control on", 10s)) sim.process.reset();
  return sim;
}

bool WaitForPort(int port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = Connect(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

}  // namespace emberly::testing
