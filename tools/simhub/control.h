// The control API that tests and the demo use to drive the simulated hub:
// recorded commands, state, faults, reset and simulated time, over HTTP/1.1
// with JSON bodies.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio.hpp>

#include "base/error.h"
#include "server.h"
#include "sim.h"

namespace emberly::simhub {

struct ControlResponse {
  int status = 200;
  std::string body;  // JSON
};

/// Answers one control request (method, target with query, body).
ControlResponse HandleControl(Sim& sim, std::string_view method, std::string_view target,
                              std::string_view body);

class ControlServer {
 public:
  ControlServer(asio::io_context& io, Sim& sim);

  Status Listen(std::string_view hostPort);
  std::string Address() const { return FormatEndpoint(endpoint_); }

 private:
  asio::awaitable<void> AcceptLoop();
  asio::awaitable<void> Session(tcp::socket sock);

  asio::io_context& io_;
  Sim& sim_;
  tcp::acceptor acceptor_;
  tcp::endpoint endpoint_;
};

}  // namespace emberly::simhub
