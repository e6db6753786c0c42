/*
 * Runs the simulated hub's TCP side on one asio io_context with coroutines. Address parsing and
 * listener setup are shared by a WireServer and a QuietServer. The WireServer reads one
 * 0x00-terminated command per connection, passes it to Sim::Receive and acts out the Exchange it
 * gets back. The QuietServer accepts and never answers, and a ticker advances simulated time.
 * WireServer keeps a generation counter so accept loops from before a Close or Open stop on their
 * own, plus weak socket handles so Close can drop every open session.
 */
#include "server.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "platform/platform.h"

namespace emberly::simhub {

namespace {

using namespace std::chrono_literals;
constexpr auto kIdle = 15min;               // a silent connection is dropped
constexpr size_t kMaxCommand = 1 << 20;    // longer commands are not answered

// Completion token that yields (error, result) tuples instead of throwing, so each loop checks
// error codes itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// co_spawn completion handler that discards whatever exception a coroutine ends with, so a failed
// session or loop just ends.
void Ignore(std::exception_ptr) {}

}  // namespace

Result<tcp::endpoint> ParseEndpoint(std::string_view hostPort) {
  std::string_view host, port;
  if (hostPort.starts_with('[')) {
    size_t close = hostPort.find(']');
    if (close == std::string_view::npos || close + 1 >= hostPort.size() ||
        hostPort[close + 1] != ':')
      return Fail("bad address " + std::string(hostPort) + ": want [v6]:port");
    host = hostPort.substr(1, close - 1);
    port = hostPort.substr(close + 2);
  } else {
    size_t colon = hostPort.rfind(':');
    if (colon == std::string_view::npos)
      return Fail("bad address " + std::string(hostPort) + ": want host:port");
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  unsigned p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p > 65535)
    return Fail("bad port in " + std::string(hostPort));
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code err;
  auto addr = asio::ip::make_address(std::string(host), err);
  if (err) return Fail("bad host in " + std::string(hostPort) + ": " + err.message());
  return tcp::endpoint(addr, static_cast<unsigned short>(p));
}

std::string FormatEndpoint(const tcp::endpoint& ep) {
  std::string host = ep.address().to_string();
  if (ep.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

Status OpenListener(tcp::acceptor& acceptor, std::string_view hostPort) {
  auto ep = ParseEndpoint(hostPort);
  if (!ep) return Fail(ep.error());
  boost::system::error_code ec;
  // Each step runs only if the earlier ones succeeded, and PrepareListener acts on the handle
  // between open and bind.
  acceptor.open(ep->protocol(), ec);
  if (!ec) emberly::platform::PrepareListener(acceptor.native_handle());
  if (!ec) acceptor.bind(*ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return Fail("cannot listen on " + std::string(hostPort) + ": " + ec.message());
  }
  return {};
}

Status QuietServer::Listen(std::string_view hostPort) {
  if (auto ok = OpenListener(acceptor_, hostPort); !ok) return ok;
  asio::co_spawn(io_, AcceptLoop(), Ignore);
  return {};
}

asio::awaitable<void> QuietServer::AcceptLoop() {
  for (;;) {
    auto [ec, sock] = co_await acceptor_.async_accept(kTuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    asio::co_spawn(io_, Hold(std::move(sock)), Ignore);
  }
}

// Held open, unanswered, until the client leaves or a minute passes.
asio::awaitable<void> QuietServer::Hold(tcp::socket sock) {
  // When the timer fires it closes the socket, which fails the pending read below and ends the
  // loop.
  asio::steady_timer limit(io_, 60s);
  limit.async_wait([&sock](boost::system::error_code ec) {
    if (!ec) sock.close(ec);
  });
  std::array<char, 512> buf;
  for (;;) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), kTuple);
    (void)n;
    if (ec) break;
  }
  limit.cancel();
}

WireServer::WireServer(asio::io_context& io, Sim& sim)
    : io_(io), sim_(sim), acceptor_(io) {}

Status WireServer::Listen(std::string_view hostPort) {
  if (auto ok = OpenListener(acceptor_, hostPort); !ok) return ok;
  endpoint_ = acceptor_.local_endpoint();
  // A hub that starts down still binds once, so endpoint_ records the real port even when port 0
  // was asked for. The acceptor is then closed, so connections are refused until SetDown(false).
  if (sim_.GetFaults().down) {
    acceptor_.close();
  } else {
    asio::co_spawn(io_, AcceptLoop(generation_), Ignore);
  }
  return {};
}

void WireServer::SetDown(bool down) {
  // Posted so that Open and Close run on the io_context, alongside the coroutines that use
  // acceptor_, sessions_ and generation_.
  asio::post(io_, [this, down] { down ? Close() : Open(); });
}

void WireServer::Open() {
  if (acceptor_.is_open()) return;
  boost::system::error_code ec;
  acceptor_.open(endpoint_.protocol(), ec);
  if (!ec) emberly::platform::PrepareListener(acceptor_.native_handle());
  if (!ec) acceptor_.bind(endpoint_, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.close();
    std::fprintf(stderr, "simhub: cannot listen again on %s: %s\n",
                 FormatEndpoint(endpoint_).c_str(), ec.message().c_str());
    // Try again shortly: the port may still be held by the old socket.
    auto timer = std::make_shared<asio::steady_timer>(io_, 200ms);
    // The retry checks the fault again, so a hub set down in the meantime stays closed. The
    // captured shared_ptr keeps the timer alive until it fires.
    timer->async_wait([this, timer](boost::system::error_code) {
      if (!sim_.GetFaults().down) Open();
    });
    return;
  }
  asio::co_spawn(io_, AcceptLoop(++generation_), Ignore);
}

void WireServer::Close() {
  // Bumping the generation first makes the running accept loop return when its accept fails,
  // instead of pausing and retrying.
  ++generation_;
  boost::system::error_code ec;
  acceptor_.close(ec);
  // Sessions hold the only strong references, so expired entries are skipped. Closing each socket
  // fails its pending read or write, and that session's own erase later finds nothing.
  for (auto& [id, weak] : sessions_)
    if (auto sock = weak.lock()) sock->close(ec);
  sessions_.clear();
}

asio::awaitable<void> WireServer::AcceptLoop(uint64_t generation) {
  while (generation == generation_ && acceptor_.is_open()) {
    auto [ec, sock] = co_await acceptor_.async_accept(kTuple);
    // Rechecked after the await because Close or Open may have run while the accept was pending; a
    // socket accepted by a superseded loop is dropped.
    if (generation != generation_) co_return;
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
      // Out of descriptors and the like: breathe, then go on.
      asio::steady_timer pause(io_, 50ms);
      co_await pause.async_wait(kTuple);
      continue;
    }
    auto shared = std::make_shared<tcp::socket>(std::move(sock));
    uint64_t id = nextSession_++;
    sessions_[id] = shared;
    asio::co_spawn(io_, Session(shared, id), Ignore);
  }
}

// Reads until the first 0x00 and discards it along with anything after it. For example, chunks
// "GET_" and "ZONES\0x" give the text GET_ZONES. Any read error, including end of stream, or text
// longer than kMaxCommand also stops reading.
asio::awaitable<void> WireServer::Session(std::shared_ptr<tcp::socket> sock, uint64_t id) {
  sim_.Connected();
  asio::steady_timer idle(io_, kIdle);
  // The idle limit counts from connection and is never restarted; the handler keeps its own
  // reference to the socket.
  idle.async_wait([sock](boost::system::error_code ec) {
    if (!ec) sock->close(ec);
  });

  std::string text;
  bool complete = false;
  char chunk[4096];
  while (!complete) {
    auto [ec, n] = co_await sock->async_read_some(asio::buffer(chunk), kTuple);
    std::string_view got(chunk, n);
    size_t zero = got.find('\0');
    text.append(got.substr(0, zero));
    complete = zero != std::string_view::npos;
    if (ec || text.size() > kMaxCommand) break;
  }

  // A client that connects and leaves without a byte sent no command.
  if ((complete || !text.empty()) && text.size() <= kMaxCommand && sock->is_open()) {
    Exchange ex = sim_.Receive(text);
    // The delay comes after Receive, so the command's effect on the state is already in place
    // while the client waits.
    if (ex.delayMs > 0) {
      asio::steady_timer wait(io_, std::chrono::milliseconds(ex.delayMs));
      co_await wait.async_wait(kTuple);
    }
    if (ex.mode != ReplyMode::kClose && sock->is_open()) {
      std::string out = std::move(ex.reply);
      if (ex.terminator) out.push_back('\0');
      // A stalled hub: half the reply, then nothing until the client leaves.
      if (ex.stall) out.resize(out.size() / 2);
      // Halving after the terminator is appended drops the terminator: a 10-byte reply plus 0x00
      // is cut to 5 bytes.
      auto [ec, n] = co_await asio::async_write(*sock, asio::buffer(out), kTuple);
      (void)n;
      // Without a terminator the end of the stream marks the reply's end.
      if (!ec && (ex.terminator || ex.stall)) {
        // The hub waits for the client to hang up.
        for (;;) {
          auto [rec, rn] = co_await sock->async_read_some(asio::buffer(chunk), kTuple);
          (void)rn;
          if (rec) break;
        }
      }
    }
  }
  boost::system::error_code ignored;
  idle.cancel();
  sock->shutdown(tcp::socket::shutdown_both, ignored);
  sock->close(ignored);
  sessions_.erase(id);
}

void StartTicker(asio::io_context& io, Sim& sim, double speed) {
  if (!(speed > 0)) return;
  asio::co_spawn(
      io,
      [&io, &sim, speed]() -> asio::awaitable<void> {
        asio::steady_timer timer(io);
        auto last = std::chrono::steady_clock::now();
        for (;;) {
          timer.expires_after(1s);
          auto [ec] = co_await timer.async_wait(kTuple);
          if (ec) co_return;
          auto now = std::chrono::steady_clock::now();
          // Each tick uses the measured elapsed time, so a late wakeup loses no simulated time:
          // 1.2 s elapsed at speed 60 gives 72 simulated seconds.
          sim.Tick(std::chrono::duration<double>(now - last).count() * speed);
          last = now;
        }
      },
      Ignore);
}

}  // namespace emberly::simhub
