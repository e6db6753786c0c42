/*
 * Serves the HTTP control API for the simulated hub. Listen opens the acceptor, records the bound
 * endpoint and starts AcceptLoop on the io_context; each accepted socket gets its own Session
 * coroutine. A Session reads requests one after another on the connection and hands method, target
 * and body to HandleControl. HandleControl routes path and method to Sim calls and answers JSON
 * with a status code. Errors are read as return values rather than caught as exceptions.
 */
#include "control.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/strings.h"
#include "platform/platform.h"

namespace emberly::simhub {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

// Awaited operations yield (error_code, result) tuples instead of throwing, so every loop checks
// ec itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// 30 × 86400 = 2592000, the bound quoted in PostTick's error text.
constexpr double kMaxTick = 30 * 86400;  // one request moves time at most 30 days

ControlResponse Json(int status, const json::Value& v) { return {status, json::Dump(v)}; }

ControlResponse Err(int status, std::string_view message) {
  json::Value v = json::Value::object();
  v["error"] = std::string(message);
  return Json(status, v);
}

ControlResponse OkBody() {
  json::Value v = json::Value::object();
  v["ok"] = true;
  return Json(200, v);
}

// The first value of a query parameter, "" when absent.
std::string_view Query(std::string_view query, std::string_view key) {
  for (std::string_view rest = query; !rest.empty();) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key)
      return eq == std::string_view::npos ? "" : pair.substr(eq + 1);
  }
  return "";
}

// Each recorded command becomes {"at": ms, "text": ...}, in the order Sim returns them.
ControlResponse Commands(Sim& sim) {
  json::Writer w;
  w.BeginArray();
  for (const auto& r : sim.Commands())
    w.BeginObject().Key("at").Int(r.atMs).Key("text").String(r.text).EndObject();
  w.EndArray();
  return {200, w.Take()};
}

ControlResponse PostFaults(Sim& sim, std::string_view body) {
  json::Value patch = json::Value::object();
  // An empty or whitespace-only body is an empty patch, which changes nothing and just returns the
  // current faults.
  if (!str::Trim(body).empty()) {
    auto parsed = json::Parse(body);
    if (!parsed) return Err(400, "bad JSON: " + parsed.error().message);
    patch = *std::move(parsed);
  }
  // On success, the reply is the faults as they stand after the patch.
  auto faults = sim.PatchFaults(patch);
  if (!faults) return Err(400, faults.error().message);
  return Json(200, FaultsJson(*faults));
}

ControlResponse PostTick(Sim& sim, std::string_view query) {
  std::string_view text = Query(query, "seconds");
  double seconds = 0;
  // The whole value must parse as a number: "1.5" passes, while "10s", "-1", "abc" and a missing
  // parameter all get 400.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(seconds) || seconds < 0 || seconds > kMaxTick)
    return Err(400, "seconds must be a number from 0 to 2592000");
  sim.Tick(seconds);
  json::Value v = json::Value::object();
  // The reply carries the simulated time after the tick.
  v["simSeconds"] = sim.SimSeconds();
  return Json(200, v);
}

}  // namespace

ControlResponse HandleControl(Sim& sim, std::string_view method, std::string_view target,
                              std::string_view body) {
  // Only the part before '?' is routed, so "/state?x=1" matches /state.
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? "" : target.substr(q + 1);

  if (path == "/commands") {
    if (method == "GET") return Commands(sim);
    if (method == "DELETE") return sim.ClearCommands(), OkBody();
  } else if (path == "/state") {
    if (method == "GET") return Json(200, sim.StateJson());
  } else if (path == "/faults") {
    if (method == "GET") return Json(200, FaultsJson(sim.GetFaults()));
    if (method == "POST") return PostFaults(sim, body);
  } else if (path == "/reset") {
    if (method == "POST") return sim.Reset(), OkBody();
  } else if (path == "/tick") {
    if (method == "POST") return PostTick(sim, query);
  } else {
    // A known path with the wrong method falls through to 405; only unknown paths get 404.
    return Err(404, "not found");
  }
  return Err(405, "method not allowed");
}

ControlServer::ControlServer(asio::io_context& io, Sim& sim)
    : io_(io), sim_(sim), acceptor_(io) {}

Status ControlServer::Listen(std::string_view hostPort) {
  // On failure the acceptor's own status is returned, and no accept loop starts.
  if (auto ok = OpenListener(acceptor_, hostPort); !ok) return ok;
  // Stores the bound endpoint for Address to format.
  endpoint_ = acceptor_.local_endpoint();
  // The completion handler discards any exception, so a failing loop ends silently.
  asio::co_spawn(io_, AcceptLoop(), [](std::exception_ptr) {});
  return {};
}

asio::awaitable<void> ControlServer::AcceptLoop() {
  for (;;) {
    auto [ec, sock] = co_await acceptor_.async_accept(kTuple);
    if (ec) {
      // A cancelled or closed acceptor ends the loop; any other accept error just retries.
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    asio::co_spawn(io_, Session(std::move(sock)), [](std::exception_ptr) {});
  }
}

asio::awaitable<void> ControlServer::Session(tcp::socket sock) {
  beast::tcp_stream stream(std::move(sock));
  // Kept across requests, since one read may already hold the start of the next request.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    // Reset before each request; the deadline covers both the read and the write that follows it,
    // so an idle keep-alive connection ends with a read error.
    stream.expires_after(60s);
    auto [ec, n] = co_await http::async_read(stream, buffer, req, kTuple);
    (void)n;
    if (ec) break;
    ControlResponse r = HandleControl(sim_, std::string_view(req.method_string()),
                                      std::string_view(req.target()), req.body());
    http::response<http::string_body> res{static_cast<http::status>(r.status), req.version()};
    res.set(http::field::server, "simhub");
    res.set(http::field::content_type, "application/json");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(r.body);
    res.prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
    (void)wn;
    // Stops when the write fails or when the client did not ask to keep the connection alive.
    if (wec || !res.keep_alive()) break;
  }
  boost::system::error_code ignored;
  // Half-closes the sending side and ignores errors; the stream's destructor closes the socket.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace emberly::simhub
