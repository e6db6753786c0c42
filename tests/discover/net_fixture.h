// Helpers for tests that run inside the private network namespace made by
// emberly::testing::IsolateNetwork: a veth pair to give the namespace
// private addresses, and a tiny stand-in hub that answers the firmware
// query on one of them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace emberly::testing {

/// Runs a shell command (ip ...) quietly; true when it succeeded.
inline bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

/// A veth pair v0/v1, both ends up in this namespace: addresses on either
/// end answer, the rest of their subnets time out. The kernel makes the peer
/// v1 first, so v1 has the lower index and is listed before v0. Removed on
/// destruction.
class VethPair {
 public:
  VethPair() {
    Sh("ip link del v0");
    ok_ = Sh("ip link add v0 type veth peer name v1") && Sh("ip link set v0 up") &&
          Sh("ip link set v1 up");
  }
  ~VethPair() { Sh("ip link del v0"); }
  bool ok() const { return ok_; }
  /// cidr such as 192.168.77.1/24 on "v0" or "v1".
  bool Add(const std::string& dev, const std::string& cidr) {
    return Sh("ip addr add " + cidr + " dev " + dev);
  }
  bool Del(const std::string& dev, const std::string& cidr) {
    return Sh("ip addr del " + cidr + " dev " + dev);
  }

 private:
  bool ok_ = false;
};

/// Answers every connection on ip:port with `reply` and a 0x00 byte once
/// the command (up to its 0x00) has arrived.
class TinyHub {
 public:
  TinyHub(const std::string& ip, int port, std::string reply = R"({"firmware version":"2134"})")
      : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 64) == 0;
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~TinyHub() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool ok() const { return ok_; }
  int served() const { return served_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      timeval tv{1, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[512];
      std::string in;
      while (in.find('\0') == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, size_t(n));
      }
      std::string out = reply_ + std::string(1, '\0');
      (void)!write(c, out.data(), out.size());
      close(c);
      ++served_;
    }
  }

  std::string reply_;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

}  // namespace emberly::testing
