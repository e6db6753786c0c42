// Helpers for tests that run inside the private network namespace made by
// emberly::testing::IsolateNetwork: a veth pair to give the namespace
// private addresses, and a tiny stand-in hub that answers the firmware
// query on one of them.
#pragma once

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "net.h"

namespace emberly::testing {

/// Runs a shell command (ip ...) quietly; true when it succeeded.
inline bool Sh(const std::string& cmd) {
#ifdef _WIN32
  (void)cmd;
  return false;  // no veth pairs: the tests that need them skip
#else
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
#endif
}

/// Why a test cannot make veth pairs here; null where it can.
inline const char* NoVethPairs() {
#ifdef _WIN32
  return "veth pairs are a Linux facility";
#else
  return nullptr;
#endif
}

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
      : reply_(std::move(reply)), listener_(Socket::Listen(ip, port)) {
    if (ok()) thread_ = std::thread([this] { Serve(); });
  }
  ~TinyHub() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return listener_.ok(); }
  int served() const { return served_; }

 private:
  void Serve() {
    using namespace std::chrono_literals;
    while (!stop_) {
      if (!listener_.Readable(20ms)) continue;
      Socket c = listener_.Accept();
      if (!c.ok()) continue;
      c.SetRecvTimeout(1s);
      char buf[512];
      std::string in;
      while (in.find('\0') == std::string::npos) {
        long n = c.Recv(buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, size_t(n));
      }
      c.SendAll(reply_ + std::string(1, '\0'));
      c.Close();
      ++served_;
    }
  }

  std::string reply_;
  Socket listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

}  // namespace emberly::testing
