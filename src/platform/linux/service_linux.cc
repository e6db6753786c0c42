// Talking to systemd without linking libsystemd: readiness is one datagram
// on the socket it names, and the journal is recognised by the device and
// inode of the stream it hands over.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace emberly::platform {

bool NotifyServiceManager(std::string_view state) {
  std::string path = Getenv("NOTIFY_SOCKET");
  if (path.empty()) return true;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path || (path[0] != '/' && path[0] != '@')) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // A leading "@" names a socket in the abstract namespace.
  if (path[0] == '@') addr.sun_path[0] = '\0';
  socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + path.size());
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&addr), len);
  close(fd);
  return sent == ssize_t(state.size());
}

bool StderrIsJournal() {
  // "device:inode" of the stream systemd connected; a later redirection
  // of stderr (a shell under the service) no longer matches.
  std::string stream = Getenv("JOURNAL_STREAM");
  if (stream.empty()) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(stream.c_str(), "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st{};
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  return st.st_dev == dev && st.st_ino == ino;
}

}  // namespace emberly::platform
