// A webhook receiver for tests: listens on 127.0.0.1, keeps every request
// it is sent and answers each with the next status of its script (200 once
// the script is used up). Header only; uses the tests' blocking socket.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net.h"

namespace emberly::testing {

class HookReceiver {
 public:
  struct Request {
    std::string head;  // request line and headers
    std::string body;
  };

  explicit HookReceiver(std::deque<int> script = {})
      : script_(std::move(script)), listener_(Socket::Listen("127.0.0.1", 0)) {
    port_ = listener_.LocalPort();
    // The thread starts in the body, once script_ and listener_ are built, because Serve reads
    // both from its first step.
    thread_ = std::thread([this] { Serve(); });
  }
  ~HookReceiver() {
    // Serve checks stop_ at least every 50 ms between connections, so join returns soon, unless a
    // connection is mid-read, which can take up to the 5-second receive timeout.
    stop_ = true;
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<Request> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  /// Waits until at least n requests came; false on timeout.
  bool WaitFor(size_t n, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Requests().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  void Serve() {
    while (!stop_) {
      if (!listener_.Readable(std::chrono::milliseconds(50))) continue;
      Socket s = listener_.Accept();
      if (!s.ok()) continue;
      s.SetRecvTimeout(std::chrono::seconds(5));
      std::string data;
      char buf[4096];
      size_t headEnd = std::string::npos;
      size_t want = 0;
      for (;;) {
        long n = s.Recv(buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, size_t(n));
        if (headEnd == std::string::npos) {
          headEnd = data.find("\r\n\r\n");
          if (headEnd == std::string::npos) continue;
          // A request is complete at the blank line plus Content-Length bytes: headers ending at
          // offset 120 with Content-Length 30 give want = 120 + 4 + 30 = 154.
          want = headEnd + 4 + ContentLength(data.substr(0, headEnd));
        }
        if (data.size() >= want) break;
      }
      // A connection that closes or times out before its blank line is dropped unrecorded and
      // unanswered; a body cut short after the headers is still recorded as it came.
      if (headEnd == std::string::npos) continue;
      int status = 200;
      {
        std::lock_guard lock(mu_);
        requests_.push_back({data.substr(0, headEnd), data.substr(headEnd + 4)});
        if (!script_.empty()) {
          status = script_.front();
          script_.pop_front();
        }
      }
      // Sent after the lock is released, so Requests() and WaitFor can already see the request
      // before the client gets its answer.
      s.SendAll("HTTP/1.1 " + std::to_string(status) +
                " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
  }
  static size_t ContentLength(const std::string& head) {
    std::string lower;
    for (char c : head) lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    size_t at = lower.find("\r\ncontent-length:");
    // 17 is the length of "\r\ncontent-length:"; a match always has a line before it, since the
    // head starts with the request line, and strtoul skips spaces after the colon.
    return at == std::string::npos ? 0 : size_t(std::strtoul(head.c_str() + at + 17, nullptr, 10));
  }

  std::mutex mu_;
  std::deque<int> script_;
  std::vector<Request> requests_;
  Socket listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace emberly::testing
