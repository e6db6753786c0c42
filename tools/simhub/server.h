// The hub's TCP side: one command per connection, read up to the first
// 0x00, answered with JSON and one 0x00, then the connection is left open
// until the client closes it, as the real hub does.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio.hpp>

#include "base/error.h"
#include "sim.h"

namespace emberly::simhub {

namespace asio = boost::asio;
using asio::ip::tcp;

/// "HOST:PORT" or "[v6]:PORT" to an endpoint; the host must be an address.
Result<tcp::endpoint> ParseEndpoint(std::string_view hostPort);
/// An endpoint written back the same way.
std::string FormatEndpoint(const tcp::endpoint& ep);

/// Opens, binds and starts acceptor listening on HOST:PORT; on failure it
/// is left closed and the error reads "cannot listen on HOST:PORT: ...".
Status OpenListener(tcp::acceptor& acceptor, std::string_view hostPort);

class WireServer {
 public:
  WireServer(asio::io_context& io, Sim& sim);

  /// Binds and starts accepting (unless the hub is down).
  Status Listen(std::string_view hostPort);
  /// The bound address, with the real port when 0 was asked for.
  std::string Address() const { return FormatEndpoint(endpoint_); }

  /// Down: stop listening (connections are refused) and drop open
  /// connections. Up: listen again on the same address. Thread-safe.
  void SetDown(bool down);

 private:
  asio::awaitable<void> AcceptLoop(uint64_t generation);
  asio::awaitable<void> Session(std::shared_ptr<tcp::socket> sock, uint64_t id);
  void Open();
  void Close();

  asio::io_context& io_;
  Sim& sim_;
  tcp::acceptor acceptor_;
  tcp::endpoint endpoint_;
  uint64_t generation_ = 0;
  uint64_t nextSession_ = 0;
  std::map<uint64_t, std::weak_ptr<tcp::socket>> sessions_;
};

/// The port of the newer API that second-generation hubs keep open while
/// the legacy one is off: it takes connections and never answers (the
/// real one wants TLS and a token).
class QuietServer {
 public:
  explicit QuietServer(asio::io_context& io) : io_(io), acceptor_(io) {}
  Status Listen(std::string_view hostPort);
  std::string Address() const { return FormatEndpoint(acceptor_.local_endpoint()); }

 private:
  asio::awaitable<void> AcceptLoop();
  asio::awaitable<void> Hold(tcp::socket sock);

  asio::io_context& io_;
  tcp::acceptor acceptor_;
};

/// Advances the simulation with the wall clock, `speed` simulated seconds
/// per real second (0: only explicit ticks move time).
void StartTicker(asio::io_context& io, Sim& sim, double speed);

}  // namespace emberly::simhub
