// A stand-in hub for server tests: answers each command (by its one member
// name) from a table, records what it was sent, can hold its replies back
// until released and can answer a command with something that is not JSON.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "json/json.h"

namespace emberly::server::testing {

class FakeHub {
 public:
  FakeHub() {
    using boost::asio::ip::tcp;
    tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeHub() {
    stopping_ = true;
    Release();
    try {  // wake the blocking accept
      boost::asio::ip::tcp::socket s(io_);
      s.connect({boost::asio::ip::make_address("127.0.0.1"), uint16_t(port_)});
    } catch (...) {
    }
    thread_.join();
  }

  int port() const { return port_; }

  /// The reply to a command named key (default: {"<key>":"ok"}).
  void SetReply(const std::string& key, const std::string& reply) {
    std::lock_guard lock(mu_);
    replies_[key] = reply;
  }
  /// Commands named key get a reply that is not JSON (a transport error).
  void FailOn(const std::string& key) {
    std::lock_guard lock(mu_);
    failing_.insert(key);
  }
  void ClearFailures() {
    std::lock_guard lock(mu_);
    failing_.clear();
  }

  /// Replies wait until Release.
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }

  /// Waits until n commands have arrived in all; false after 10 s.
  bool WaitCommands(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10),
                        [&] { return received_.size() >= n; });
  }

  std::vector<std::string> Commands() {
    std::lock_guard lock(mu_);
    return received_;
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return received_.size();
  }
  /// The member names of the commands received, in order.
  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (const auto& c : Commands()) keys.push_back(keyOf(c));
    return keys;
  }

 private:
  static std::string keyOf(const std::string& command) {
    auto v = json::Parse(command);
    if (!v || !v->is_object() || v->empty()) return "";
    return v->begin().key();
  }

  void serve() {
    for (;;) {
      boost::asio::ip::tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (stopping_) return;
      if (ec) continue;
      std::string in;
      char buf[4096];
      while (in.find('\0') == std::string::npos) {
        size_t n = s.read_some(boost::asio::buffer(buf), ec);
        if (ec) break;
        in.append(buf, n);
      }
      if (auto z = in.find('\0'); z != std::string::npos) in.resize(z);
      std::string key = keyOf(in);
      std::string reply;
      {
        std::unique_lock lock(mu_);
        received_.push_back(in);
        cv_.notify_all();
        cv_.wait(lock, [&] { return !held_; });
        if (failing_.contains(key)) {
          reply = "this is not json";
        } else if (auto it = replies_.find(key); it != replies_.end()) {
          reply = it->second;
        } else {
          reply = "{\"" + key + "\":\"ok\"}";
        }
      }
      reply.push_back('\0');
      boost::asio::write(s, boost::asio::buffer(reply), ec);
      s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> replies_;
  std::set<std::string> failing_;
  std::vector<std::string> received_;
  bool held_ = false;
};

}  // namespace emberly::server::testing
