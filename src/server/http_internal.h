// The HTTP server's inside, shared by its session and listener files: the
// limits, the server state every session reports to, and the helpers both
// use. Not part of the server's interface.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/socket_error.h"
#include "platform/platform.h"
#include "server/http.h"

namespace emberly::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

inline constexpr size_t kHeaderLimit = 64 * 1024;
inline constexpr uint64_t kWireBodyLimit = 64ull << 20;
inline constexpr int kIoThreads = 2;

// Descriptors kept back from the connection cap: the sweep's 64 probes, a
// hub exchange, history, config and log files, /proc reads, mDNS and the
// process's own.
inline constexpr long kReservedFiles = 128;
inline constexpr long kFewestConnections = 16;
// Far more than a household's browsers need; bounds memory in a flood.
inline constexpr long kMostConnections = 4096;

// A peer gone without a word (a phone off the Wi-Fi) is dropped within
// two minutes of silence.
inline constexpr std::chrono::seconds kKeepIdle(60), kKeepInterval(10);
inline constexpr int kKeepProbes = 5;

inline constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// Lets a repeating failure through at most once a minute, with a count.
class Throttle {
 public:
  std::optional<std::string> Note(const std::string& what) {
    auto now = std::chrono::steady_clock::now();
    ++count_;
    if (logged_ && now - last_ < std::chrono::minutes(1)) return std::nullopt;
    std::string line = what;
    if (logged_) line += " (" + std::to_string(count_) + " times in the last minute)";
    logged_ = true;
    last_ = now;
    count_ = 0;
    return line;
  }

 private:
  std::chrono::steady_clock::time_point last_;
  bool logged_ = false;
  long count_ = 0;
};

/// Decodes %XX escapes (and '+' in a query); nullopt for a malformed escape.
std::optional<std::string> Unescape(std::string_view s, bool query);

inline std::string SystemMessage(const beast::error_code& ec) { return SocketErrorText(ec); }

class Session;

struct HttpServer::Impl {
  Impl(Handler& h, Logger* l, HttpOptions o)
      : handler(h),
        log(l),
        opt(o),
        maxConnections(o.maxConnections ? o.maxConnections
                                        : DefaultMaxConnections(platform::OpenFileLimit())),
        loops(kIoThreads) {
    // Threads start only once every member exists.
    for (auto& loop : loops) threads.emplace_back([&loop] { loop.ioc.run(); });
  }

  void Accept(std::shared_ptr<tcp::acceptor> acceptor);
  void OnAccept(std::shared_ptr<tcp::acceptor> acceptor, beast::error_code ec,
                tcp::socket socket);
  /// Starts a session for socket; the idle one shed to make room, if any,
  /// is for the caller to close.
  std::shared_ptr<Session> Admit(tcp::socket socket);
  void CloseThenAccept(std::shared_ptr<Session> victim, std::shared_ptr<tcp::acceptor> acceptor);
  std::shared_ptr<Session> ShedOldestIdle(bool& freed);  // needs mu
  void Logf(const std::string& msg) {
    if (log) log->Print("http: " + msg);
  }

  Handler& handler;
  Logger* log;
  const HttpOptions opt;
  const size_t maxConnections;

  std::mutex mu;  // guards the fields below and each Session's idle state
  std::condition_variable changed;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  // Sessions waiting for a request's header, longest waiting first: the
  // ones to close when the cap is reached.
  std::list<Session*> idle;
  size_t open = 0;  // sessions that count against the cap
  size_t busy = 0;  // sessions with a request in progress
  std::atomic<bool> shuttingDown = false;  // written under mu; read without it
  bool stopped = false;
  Throttle acceptFailures, refusals;

  // Replies from worker threads post only while the io_context exists.
  struct Gate {
    std::mutex mu;
    bool open = true;
  };
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  // A request's hold on its session. The server takes it back when it goes,
  // so a reply kept past the server never frees a session into it.
  struct Ticket {
    /// The session, once: whoever takes it answers on it or lets it go.
    std::shared_ptr<Session> Take() {
      std::lock_guard hold(mu);
      return std::move(session);
    }
    bool Held() {
      std::lock_guard hold(mu);
      return session != nullptr;
    }

    std::mutex mu;
    std::shared_ptr<Session> session;
    // The I/O thread inside the handler's call for this request, if any: a
    // reply from it is already on the session's loop.
    std::atomic<std::thread::id> caller{};
    std::atomic<bool> gone{false};  // the request's client hung up
  };
  std::vector<std::weak_ptr<Ticket>> tickets;  // guarded by mu
  size_t pruneTicketsAt = 64;                   // guarded by mu
  void AddTicket(std::weak_ptr<Ticket> ticket);

  // An event loop per I/O thread, each connection kept on one of them, as
  // nginx keeps one on a worker: a connection's steps never contend with
  // the other thread, and need no strand to run one at a time.
  struct Loop {
    asio::io_context ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  };
  asio::io_context& NextLoop() { return loops[nextLoop++ % loops.size()].ioc; }
  std::atomic<size_t> nextLoop = 0;

  // Last, so the loops (and the sessions their queues still hold) go
  // before the lock that session destructors take.
  std::vector<Loop> loops;
  std::vector<std::thread> threads;
};

}  // namespace emberly::server
