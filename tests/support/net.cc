/*
 * Implements the blocking test socket over BSD sockets or Winsock, keeping the native handle as an
 * integer in Socket. Connect and Listen build an IPv4 address with Address; on any failure they
 * close the half-made handle and return a default Socket whose ok() is false. On Windows both
 * first run Start, which calls WSAStartup once per process.
 */
#include "net.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace emberly::testing {

namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr Native kBad = INVALID_SOCKET;
void Start() {
  // A function-local static runs its initializer once, even with several threads, so Winsock
  // starts exactly once.
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  (void)started;
}
int CloseNative(Native s) { return closesocket(s); }
#else
using Native = int;
constexpr Native kBad = -1;
void Start() {}
int CloseNative(Native s) { return close(s); }
#endif

sockaddr_in Address(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

}  // namespace

Socket Socket::Connect(int port, int rcvbuf, const std::string& ip) {
  Start();
  Native s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == kBad) return {};
  if (rcvbuf > 0)
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&rcvbuf), sizeof rcvbuf);
  sockaddr_in a = Address(ip, port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    CloseNative(s);
    return {};
  }
  return Socket(Fd(s));
}

Socket Socket::Listen(const std::string& ip, int port) {
  Start();
  Native s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == kBad) return {};
#ifndef _WIN32
  // A port the previous test case used may still be in TIME_WAIT.
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  sockaddr_in a = Address(ip, port);
  // Port 0 lets the kernel choose a free port, which LocalPort then reads back with getsockname.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 64) != 0) {
    CloseNative(s);
    return {};
  }
  return Socket(Fd(s));
}

Socket Socket::Accept() {
  Native c = accept(Native(fd_), nullptr, nullptr);
  return c == kBad ? Socket() : Socket(Fd(c));
}

int Socket::LocalPort() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(Native(fd_), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

long Socket::Send(std::string_view data) {
#ifdef _WIN32
  return send(Native(fd_), data.data(), int(data.size()), 0);
#else
  // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE, which
  // would end the test process.
  return long(send(Native(fd_), data.data(), data.size(), MSG_NOSIGNAL));
#endif
}

bool Socket::SendAll(std::string_view data) {
  // send may take only part of the data; the loop sends the rest and gives up on the first error
  // or zero-byte send.
  while (!data.empty()) {
    long n = Send(data);
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

long Socket::Recv(char* buf, size_t size) {
#ifdef _WIN32
  return recv(Native(fd_), buf, int(size), 0);
#else
  return long(recv(Native(fd_), buf, size, 0));
#endif
}

bool Socket::LastWasReset() {
#ifdef _WIN32
  int e = WSAGetLastError();
  return e == WSAECONNRESET || e == WSAECONNABORTED;
#else
  // Reads errno, so it must be called right after the failing Recv or Send, before another call
  // can change it.
  return errno == ECONNRESET;
#endif
}

bool Socket::Readable(std::chrono::milliseconds wait) {
#ifdef _WIN32
  WSAPOLLFD p{Native(fd_), POLLRDNORM, 0};
  return WSAPoll(&p, 1, int(wait.count())) > 0;
#else
  pollfd p{Native(fd_), POLLIN, 0};
  return poll(&p, 1, int(wait.count())) > 0;
#endif
}

void Socket::SetRecvTimeout(std::chrono::milliseconds limit) {
#ifdef _WIN32
  DWORD ms = DWORD(limit.count());
  setsockopt(Native(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
  // Splits milliseconds into a timeval: 1500 ms gives 1 second and 500000 microseconds.
  timeval tv{long(limit.count() / 1000), long(limit.count() % 1000) * 1000};
  setsockopt(Native(fd_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
}

void Socket::Close() {
  if (fd_ != kNone) CloseNative(Native(fd_));
  fd_ = kNone;
}

}  // namespace emberly::testing
