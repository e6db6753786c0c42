// Child processes and network isolation on Linux.
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>

#include "portable.h"
#include "support.h"

namespace emberly::testing {

using namespace std::chrono_literals;

namespace {

// True only when no interface but loopback is up; a failed getifaddrs counts as false, so callers
// skip.
bool OnlyLoopbackUp() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool only = true;
  for (ifaddrs* i = list; i; i = i->ifa_next)
    if ((i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK)) only = false;
  freeifaddrs(list);
  return only;
}

// A fresh network namespace starts with lo down; this reads its flags and sets IFF_UP.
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

}  // namespace

bool IsolateNetwork() {
  static const bool isolated = [] {
    // Children inherit the variable, so one that calls this again stays in the namespace it
    // started in instead of unsharing another; without root unshare fails and only the check below
    // decides.
    if (std::getenv("EMBERLY_NETNS_DONE") == nullptr && unshare(CLONE_NEWNET) == 0)
      setenv("EMBERLY_NETNS_DONE", "1", 1);
    LoopbackUp();
    return OnlyLoopbackUp();
  }();
  return isolated;
}

Process::Process(std::vector<std::string> argv, std::map<std::string, std::string> env) {
  dir_ = MakeTempDir("emberly-proc");
  out_ = dir_ + "/stdout";
  err_ = dir_ + "/stderr";
  // A failed fork leaves pid_ at -1, which Running treats as not running.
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
    // execv does not search PATH, so argv[0] must be a path, as Built returns.
    execv(args[0], args.data());
    // A program built for another processor (the arm64 build's own simulated
    // hub, under qemu-user without binfmt): run it through the emulator too.
    if (errno == ENOEXEC) {
      // EMBERLY_TEST_EMULATOR is split on whitespace and put before argv, and execvp then finds
      // the emulator on PATH.
      std::istringstream words(getenv("EMBERLY_TEST_EMULATOR") ? getenv("EMBERLY_TEST_EMULATOR")
                                                                : "");
      std::vector<std::string> wrapped(std::istream_iterator<std::string>(words), {});
      if (!wrapped.empty()) {
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        std::vector<char*> wargs;
        for (auto& a : wrapped) wargs.push_back(a.data());
        wargs.push_back(nullptr);
        execvp(wargs[0], wargs.data());
      }
    }
    // _exit skips exit handlers and the stdio buffers copied from the parent; 127 reports that
    // nothing could be run.
    _exit(127);
  }
}

Process::~Process() {
  if (Running()) {
    Kill();
    Wait(5s);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Process::Stop() { kill(pid_, SIGTERM); }
void Process::Interrupt() { kill(pid_, SIGINT); }
void Process::Kill() { kill(pid_, SIGKILL); }

bool Process::Running() {
  if (status_ != -1 || pid_ <= 0) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == 0) return true;
  // waitpid reaps the child, so its status can be read only once and is kept in status_; a child
  // ended by SIGKILL (9) gives 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return false;
}

}  // namespace emberly::testing
