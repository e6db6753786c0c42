// A blocking TCP socket for tests that talk to servers from the outside,
// the same on Linux and, under wine, on Windows (BSD sockets or Winsock).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace emberly::testing {

class Socket {
 public:
  Socket() = default;
  ~Socket() { Close(); }
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = kNone; }
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = o.fd_;
      o.fd_ = kNone;
    }
    return *this;
  }

  /// Connected to ip:port; !ok() when refused. rcvbuf > 0 sets the receive
  /// buffer first, so the kernel does not read far ahead for the test.
  static Socket Connect(int port, int rcvbuf = 0, const std::string& ip = "127.0.0.1");
  /// Listening on ip:port (0: any free port); !ok() when the bind failed.
  static Socket Listen(const std::string& ip, int port);

  bool ok() const { return fd_ != kNone; }
  Socket Accept();
  int LocalPort() const;
  /// Bytes sent (never raises SIGPIPE); < 0 on error.
  long Send(std::string_view data);
  bool SendAll(std::string_view data);
  /// Bytes read, 0 at the end of the stream, < 0 on error or timeout.
  long Recv(char* buf, size_t size);
  /// True when the last failed call was a connection reset.
  static bool LastWasReset();
  /// True when something can be read (or the peer closed) within wait.
  bool Readable(std::chrono::milliseconds wait);
  void SetRecvTimeout(std::chrono::milliseconds limit);
  void Close();

 private:
  using Fd = std::uintptr_t;  // a SOCKET on Windows, an fd elsewhere
  static constexpr Fd kNone = ~Fd(0);
  explicit Socket(Fd fd) : fd_(fd) {}
  Fd fd_ = kNone;
};

}  // namespace emberly::testing
