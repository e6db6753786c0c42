#include <dirent.h>
#include <link.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

extern char** environ;

namespace emberly::platform {

LocalTime ToLocal(std::time_t t) {
  LocalTime out;
  localtime_r(&t, &out.tm);
  out.offsetSeconds = out.tm.tm_gmtoff;
  out.zone = out.tm.tm_zone ? out.tm.tm_zone : "";
  return out;
}

std::tm ToUtc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string UserConfigDir() {
  std::string xdg = Getenv("XDG_CONFIG_HOME");
  if (!xdg.empty()) return xdg;
  std::string home = Getenv("HOME");
  if (home.empty()) return "";
  return home + "/.config";
}

void OpenBrowser(const std::string& url) {
  // Double fork so the opener is reaped at once and never left a zombie.
  pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    pid_t grandchild = fork();
    if (grandchild == 0) {
      // The browser it may start must not inherit the dashboard's listening
      // sockets: it would hold the port after the program ends.
      if (close_range(3, ~0U, 0) != 0) {
        for (int fd = 3, most = int(sysconf(_SC_OPEN_MAX)); fd < most; ++fd) close(fd);
      }
      const char* argv[] = {"xdg-open", url.c_str(), nullptr};
      execvp("xdg-open", const_cast<char**>(argv));
      _exit(127);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

bool SyncFile(std::FILE* f) { return fsync(fileno(f)) == 0; }

void SetFileMode(const std::string& path, int mode) {
  chmod(path.c_str(), mode_t(mode));
}

// Only allows rebinding over connections left in TIME_WAIT here.
void PrepareListener(std::uintptr_t nativeSocket) {
  int one = 1;
  setsockopt(int(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

Status RenameOver(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return Fail("rename " + from + ": " + std::strerror(errno));
  return {};
}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

namespace {

// Asio keeps a signal that arrives before the wait and hands it to the wait.
struct StopSignals {
  boost::asio::io_context ioc;
  boost::asio::signal_set signals{ioc, SIGINT, SIGTERM};
};

StopSignals& Stop() {
  static StopSignals* s = new StopSignals;  // lives to the end of the process
  return *s;
}

}  // namespace

void UseParentConsole() {}

void CatchStopRequests() { Stop(); }

void WaitForStopRequest() {
  StopSignals& s = Stop();
  s.signals.async_wait([](const boost::system::error_code&, int) {});
  s.ioc.run_one();
}

int ThreadCount() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

namespace {

// Unmaps the pages of one loaded object's read-only segments from this
// process; the files' pages stay cached and come back at the next touch.
int DropReadOnlyPages(dl_phdr_info* info, size_t, void*) {
  // The vDSO is the kernel's own page, not a file's.
  if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "vdso") != nullptr) return 0;
  // Code patched in place by the loader (text relocations) differs from
  // its file: such an object is left whole.
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
    auto* dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    for (; dyn->d_tag != DT_NULL; ++dyn) {
      if (dyn->d_tag == DT_TEXTREL) return 0;
      if (dyn->d_tag == DT_FLAGS && (dyn->d_un.d_val & DF_TEXTREL) != 0) return 0;
    }
  }
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    // Written segments (data, relocated tables) hold what no file has.
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    uintptr_t end = start + ph.p_memsz;
    // Whole pages only, so a page shared with a written segment stays.
    start = (start + page - 1) & ~(page - 1);
    end &= ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
  }
  return 0;
}

}  // namespace

void TuneMemory() {
  // glibc gives threads arenas of their own, up to eight per core, each
  // keeping its own free memory; the program has two I/O threads and a
  // dozen mostly idle ones.
  mallopt(M_ARENA_MAX, 2);
  // Fixed: the default threshold rises with use and then keeps freed
  // memory for good.
  mallopt(M_TRIM_THRESHOLD, 64 * 1024);
}

void ReleaseStartupMemory() {
  malloc_trim(0);
  // Start-up runs code that never runs again (configuration, schema checks,
  // the loader's own work), and the kernel maps whole 64 KB neighbourhoods
  // of every page touched. The loader's lock, held during the walk, keeps
  // libraries from coming or going meanwhile.
  dl_iterate_phdr(DropReadOnlyPages, nullptr);
}

long OpenFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
  return long(rl.rlim_cur);
}

FileLimit RaiseOpenFileLimit(long ceiling) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return {};
  FileLimit out{long(rl.rlim_cur), long(rl.rlim_cur)};
  rlim_t target = std::min<rlim_t>(rl.rlim_max, rlim_t(ceiling));
  if (target <= rl.rlim_cur) return out;
  rl.rlim_cur = target;
  if (setrlimit(RLIMIT_NOFILE, &rl) == 0) out.now = long(target);
  return out;
}

bool SetKeepAliveTimes(std::intptr_t socket, int idleSeconds, int intervalSeconds,
                       int probes) {
  int fd = int(socket);
  int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds,
                    sizeof intervalSeconds) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

}  // namespace emberly::platform
