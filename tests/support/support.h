// Helpers for tests that run real programs: network isolation, child
// processes, a blocking HTTP client and temporary folders. The same on Linux
// and, under wine, on Windows.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace emberly::testing {

/// Moves this process into a fresh network namespace with only loopback up
/// (needs root). Returns false when that is impossible and the machine's
/// real interfaces are visible: callers then skip, so no test ever sends
/// traffic beyond this machine. On Windows nothing can be moved: it is true
/// only when loopback is all the system lists (wine inside a namespace).
bool IsolateNetwork();

/// Path of a program built next to the tests (EMBERLY_BIN_DIR/name, with
/// ".exe" on Windows).
std::string Built(const std::string& relative);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Read(const std::string& name) const;
  void Write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

/// A child process with its standard output and error captured to files.
class Process {
 public:
  Process(std::vector<std::string> argv, std::map<std::string, std::string> env = {});
  ~Process();  // kills it if still running
  int pid() const { return pid_; }
  /// Asks for an orderly stop: SIGTERM, or Ctrl-Break on Windows.
  void Stop();
  /// As Ctrl-C does: SIGINT, or Ctrl-C on Windows.
  void Interrupt();
  /// Ends it at once: SIGKILL, or TerminateProcess.
  void Kill();
  /// Exit status (or 128+signal); -1 when it did not end in time.
  int Wait(std::chrono::milliseconds limit);
  bool Running();
  std::string Stdout() const;
  std::string Stderr() const;
  /// Waits until stdout contains text; false on timeout or exit.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);

 private:
  int pid_ = -1;
  int status_ = -1;
  void* handle_ = nullptr;  // the process handle on Windows
  std::string dir_, out_, err_;
};

struct HttpResult {
  int status = 0;  // 0: no answer
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

/// One request on a fresh connection to 127.0.0.1:port.
HttpResult Http(int port, const std::string& method, const std::string& target,
                const std::string& body = "",
                const std::vector<std::string>& extraHeaders = {},
                std::chrono::milliseconds limit = std::chrono::seconds(20));

/// The simulated hub program on 127.0.0.1, with its control API.
struct SimHub {
  int hubPort = 0;
  int controlPort = 0;
  std::unique_ptr<Process> process;  // null when it did not start
};
SimHub StartSimHub(std::vector<std::string> extraFlags = {});

/// Waits until something accepts TCP connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds limit);

/// A free TCP port on 127.0.0.1 (bound and released).
int FreePort();

}  // namespace emberly::testing
