/*
 * Provides the platform-neutral halves of the test helpers: locating built programs, temporary
 * folders, and the parts of Process that only poll Running or read the captured output files. Http
 * makes one HTTP/1.1 exchange over Socket and parses the reply, and StartSimHub launches the
 * simulated hub as a Process and learns its ports from its output. Waits poll with short sleeps
 * until a deadline.
 */
#include "support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "net.h"
#include "platform/platform.h"
#include "portable.h"

namespace emberly::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(platform::PathFromUtf8(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string Built(const std::string& relative) {
  const char* dir = std::getenv("EMBERLY_BIN_DIR");
  // EMBERLY_BIN_DIR overrides the directory fixed at build time in EMBERLY_DEFAULT_BIN_DIR.
  std::string path = std::string(dir ? dir : EMBERLY_DEFAULT_BIN_DIR) + "/" + relative;
#ifdef _WIN32
  path += ".exe";
#endif
  return path;
}

TempDir::TempDir() : path_(MakeTempDir("emberly-test")) {}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(platform::PathFromUtf8(path_), ec);
}

std::string TempDir::Read(const std::string& name) const { return Slurp(File(name)); }

void TempDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream(platform::PathFromUtf8(File(name)), std::ios::binary) << text;
}

int Process::Wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    // The child is left running; the destructor kills it later.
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
    // After exit the output is read once more, so text written just before the end is not missed.
    if (!Running()) return Stdout().find(text) != std::string::npos;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

HttpResult Http(int port, const std::string& method, const std::string& target,
                const std::string& body, const std::vector<std::string>& extraHeaders,
                std::chrono::milliseconds limit) {
  HttpResult result;
  Socket s = Socket::Connect(port);
  if (!s.ok()) return result;
  s.SetRecvTimeout(limit);
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(port) + "\r\nConnection: close\r\n";
  for (const auto& h : extraHeaders) req += h + "\r\n";
  // A POST always carries Content-Length, 0 for an empty body.
  if (!body.empty() || method == "POST")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  s.SendAll(req);
  std::string data;
  char buf[65536];
  for (;;) {
    long n = s.Recv(buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, size_t(n));
  }
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos || data.size() < 12) return result;
  // The code starts after "HTTP/1.1 ", nine characters; the 12-byte minimum leaves room for three
  // digits.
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
    // emplace keeps the first value of a repeated header name.
    result.headers.emplace(name, value);
  }
  result.body = data.substr(end + 4);
  return result;
}

SimHub StartSimHub(std::vector<std::string> extraFlags) {
  SimHub sim;
  // A hub with its local API off is known by the port it refuses, so that
  // one is chosen here. Otherwise the simulated hub chooses its ports and
  // prints them: a port found free here could be taken by a test running
  // beside this one before the hub binds it.
  const bool legacyOff =
      std::find(extraFlags.begin(), extraFlags.end(), "-legacy-off") != extraFlags.end();
  if (legacyOff) {
    sim.hubPort = FreePort();
    sim.controlPort = FreePort();
  }
  std::vector<std::string> argv = {Built("tools/simhub/simhub"), "-listen",
                                   "127.0.0.1:" + std::to_string(sim.hubPort), "-control",
                                   "127.0.0.1:" + std::to_string(sim.controlPort)};
  argv.insert(argv.end(), extraFlags.begin(), extraFlags.end());
  sim.process = std::make_unique<Process>(argv);
  if (!sim.process->WaitForOutput("control on", 10s)) {
    sim.process.reset();
    return sim;
  }
  if (legacyOff) return sim;
  auto portAfter = [&](const std::string& words) {
    const std::string out = sim.process->Stdout();
    size_t at = out.find(words);
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + words.size());
  };
  sim.hubPort = portAfter("simhub listening on 127.0.0.1:");
  sim.controlPort = portAfter("control on 127.0.0.1:");
  // Resetting the pointer kills the hub through ~Process, and the null process tells callers it
  // failed.
  if (sim.hubPort == 0 || sim.controlPort == 0) sim.process.reset();
  return sim;
}

bool WaitForPort(int port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Socket::Connect(port).ok()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The listener is destroyed at the end of this expression, freeing the port; another process can
// take it before the caller binds it.
int FreePort() { return Socket::Listen("127.0.0.1", 0).LocalPort(); }

}  // namespace emberly::testing
