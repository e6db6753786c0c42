// Readiness datagrams to systemd's notification socket, a file path or an
// abstract name, read back by a socket standing in for the service manager.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/platform.h"
#include "../support/portable.h"

namespace emberly::platform {
namespace {

TEST(ServiceManager, StatesArriveAsOneDatagramEach) {
  std::string dir = emberly::testing::MakeTempDir("emberly-notify");
  const std::string names[] = {dir + "/notify",
                               "@emberly-notify-" + std::to_string(::getpid())};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    if (name[0] == '@') addr.sun_path[0] = '\0';
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + name.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0) << std::strerror(errno);

    emberly::testing::SetEnv("NOTIFY_SOCKET", name);
    EXPECT_TRUE(NotifyServiceManager("READY=1"));
    EXPECT_TRUE(NotifyServiceManager("STOPPING=1"));
    char buf[64];
    for (const char* want : {"READY=1", "STOPPING=1"}) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      ASSERT_GT(n, 0);
      EXPECT_EQ(std::string(buf, size_t(n)), want);
    }
    ::close(fd);
    // The manager has gone: telling fails, and nothing else happens.
    if (name[0] == '/') {
      std::filesystem::remove(name);
      EXPECT_FALSE(NotifyServiceManager("READY=1"));
    }
  }
  // Not started by a service manager, or a name it would never hand out.
  for (const char* env : {"", "relative/path"}) {
    emberly::testing::SetEnv("NOTIFY_SOCKET", env);
    EXPECT_EQ(NotifyServiceManager("READY=1"), std::string(env).empty()) << env;
  }
  emberly::testing::UnsetEnv("NOTIFY_SOCKET");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace emberly::platform
