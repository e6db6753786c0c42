// A stand-in hub for tests: listens on an ephemeral loopback port, records
// every byte each connection sends and answers by a fixed script.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace emberly::hub::test_peer {

struct Script {
  std::string reply;     // sent once the command's 0x00 has arrived
  int delayMs = 0;       // pause before replying
  bool close = true;     // close after replying; else wait for the client
};

struct Conn {
  std::string received;  // every byte the client sent
};

class ScriptedPeer {
 public:
  explicit ScriptedPeer(Script script, const std::string& bindAddress = "127.0.0.1")
      : script_(std::move(script)) {
    using boost::asio::ip::tcp;
    tcp::endpoint ep(boost::asio::ip::make_address(bindAddress), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    address_ = acceptor_.local_endpoint().address();
    acceptThread_ = std::thread([this] { AcceptLoop(); });
  }

  ~ScriptedPeer() {
    stopping_ = true;
    try {  // wake the blocking accept
      boost::asio::ip::tcp::socket s(io_);
      s.connect({address_, port_});
    } catch (...) {
    }
    acceptThread_.join();
    for (auto& t : connThreads_) t.join();
  }

  int port() const { return port_; }

  /// GET_SYSTEM gets this reply instead of the script's.
  void AnswerSystem(std::string reply) {
    std::lock_guard lock(mu_);
    systemReply_ = std::move(reply);
  }

  /// The first n connections once all of them have finished (or what there
  /// is after ten seconds). A connection finishes only when the client has
  /// hung up, so a returned one proves the client closed it.
  std::vector<Conn> WaitConns(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done_.size() >= n; });
    return done_;
  }

  /// Blocks until some connection is being served.
  bool WaitActive() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ > 0; });
  }

  /// The most commands ever awaiting their replies at the same time.
  int maxBusy() const { return maxBusy_; }

 private:
  void AcceptLoop() {
    for (;;) {
      boost::asio::ip::tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (stopping_) return;
      if (ec) continue;
      connThreads_.emplace_back([this, sock = std::move(s)]() mutable { Serve(sock); });
    }
  }

  void Serve(boost::asio::ip::tcp::socket& s) {
    {
      std::lock_guard lock(mu_);
      ++started_;
    }
    cv_.notify_all();

    Conn conn;
    boost::system::error_code ec;
    char buf[4096];
    while (conn.received.find('\0') == std::string::npos) {
      size_t n = s.read_some(boost::asio::buffer(buf), ec);
      conn.received.append(buf, n);
      if (ec) break;
    }
    if (!ec) {
      // "Busy" spans from a full command to just before its reply: a client
      // that waits for each reply can never make two of these overlap.
      int now = ++busy_;
      int seen = maxBusy_;
      while (now > seen && !maxBusy_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(script_.delayMs));
      --busy_;
      std::string reply = script_.reply;
      {
        std::lock_guard lock(mu_);
        if (!systemReply_.empty() && conn.received.find("GET_SYSTEM") != std::string::npos)
          reply = systemReply_;
      }
      if (!reply.empty()) boost::asio::write(s, boost::asio::buffer(reply), ec);
      if (script_.close) s.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
      // Record anything else the client sends until it hangs up.
      for (;;) {
        size_t n = s.read_some(boost::asio::buffer(buf), ec);
        conn.received.append(buf, n);
        if (ec) break;
      }
    }
    s.close(ec);
    {
      std::lock_guard lock(mu_);
      done_.push_back(std::move(conn));
    }
    cv_.notify_all();
  }

  std::string systemReply_;
  Script script_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  boost::asio::ip::address address_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::vector<std::thread> connThreads_;  // touched by the accept thread only
  std::atomic<int> busy_{0};
  std::atomic<int> maxBusy_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;
  std::vector<Conn> done_;
};

}  // namespace emberly::hub::test_peer
