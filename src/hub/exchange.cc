// One command on one TCP connection, and the stateless firmware probe.
//
// Each exchange runs on a private io_context: the connect bounded by one
// timer, then the write and the whole read bounded by a second one. A stop
// request closes the socket, which ends the exchange at once. Names are
// looked up on a helper thread the caller stops waiting for when the connect
// limit passes, since a system lookup cannot be cancelled; such threads are
// joined later, at the latest when the process ends.
// Error texts follow the familiar "dial tcp ADDR: connect: ..." forms so the
// log and the dashboard read the same on every platform.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "base/socket_error.h"
#include "base/strings.h"
#include "hub/hub.h"

namespace emberly::hub {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr size_t kReadBuffer = 65536;
constexpr const char* kTimeoutText = "i/o timeout";
constexpr const char* kCancelledText = "hub exchange cancelled: shutting down";

std::string EndpointText(const tcp::endpoint& ep) {
  std::string host;
  try {
    host = ep.address().to_string();
  } catch (const std::exception&) {
    host = "?";
  }
  return str::JoinHostPort(host, ep.port());
}


// At most the first n characters (UTF-8 sequences count once; a stray byte
// counts as one character).
std::string_view ClipChars(std::string_view s, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == n) return s.substr(0, i);
    ++chars;
  }
  return s;
}

struct Lookup {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  error_code ec;
  std::vector<tcp::endpoint> endpoints;
};

// The threads of lookups, kept joinable; finished ones are joined as new
// ones start, the rest when the process ends.
class LookupThreads {
 public:
  void Add(std::shared_ptr<Lookup> state, std::jthread thread) {
    std::lock_guard lock(mu_);
    std::erase_if(threads_, [](Entry& e) {
      std::lock_guard done(e.state->mu);
      return e.state->done;  // the thread is about to return: join it now
    });
    threads_.push_back({std::move(state), std::move(thread)});
  }

 private:
  struct Entry {
    std::shared_ptr<Lookup> state;
    std::jthread thread;
  };
  std::mutex mu_;
  std::vector<Entry> threads_;
};

LookupThreads& Lookups() {
  static LookupThreads threads;
  return threads;
}

// Resolves host by the system's resolver, waiting no later than deadline
// and no longer than stop allows.
Result<std::vector<tcp::endpoint>> Resolve(
    const std::string& host, const std::string& port,
    std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  auto state = std::make_shared<Lookup>();
  Lookups().Add(state, std::jthread([state, host, port] {
    std::vector<tcp::endpoint> found;
    error_code ec;
    try {
      asio::io_context io(1);
      tcp::resolver resolver(io);
      auto results =
          resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
      for (const auto& entry : results) found.push_back(entry.endpoint());
    } catch (const std::exception&) {
      ec = asio::error::no_memory;
    }
    std::lock_guard lock(state->mu);
    state->ec = ec;
    state->endpoints = std::move(found);
    state->done = true;
    state->cv.notify_all();
  }));

  std::unique_lock lock(state->mu);
  if (!state->cv.wait_until(lock, stop, deadline, [&] { return state->done; })) {
    if (stop.stop_requested()) return Fail(kCancelledText, ErrorKind::kCanceled);
    return Fail("dial tcp: lookup " + host + ": " + kTimeoutText,
                ErrorKind::kDeadlineExceeded);
  }
  if (state->ec)
    return Fail("dial tcp: lookup " + host + ": " + SocketErrorText(state->ec));
  if (state->endpoints.empty())
    return Fail("dial tcp: lookup " + host + ": no such host");
  return std::move(state->endpoints);
}

class Exchanger {
 public:
  Exchanger(std::string address, const std::string& command, Duration timeout,
            std::stop_token stop)
      : address_(std::move(address)), timeout_(timeout), stop_(std::move(stop)) {
    out_.reserve(command.size() + 1);
    out_ = command;
    out_ += '\0';
  }

  Result<std::string> Run() {
    if (stop_.stop_requested()) return Fail(kCancelledText, ErrorKind::kCanceled);
    std::string host, port;
    if (!str::SplitHostPort(address_, &host, &port))
      return Fail("dial tcp " + address_ + ": missing port in address");

    // The lookup and the connect share one limit.
    auto dialDeadline = std::chrono::steady_clock::now() + timeout_;
    error_code ec;
    auto literal = asio::ip::make_address(host, ec);
    if (!ec) {
      if (port.size() > 5 || std::stoul(port) > 65535)
        return Fail("dial tcp " + address_ + ": invalid port");
      endpoints_.emplace_back(literal,
                              static_cast<unsigned short>(std::stoul(port)));
    } else {
      auto found = Resolve(host, port, dialDeadline, stop_);
      if (!found) return Fail(found.error());
      endpoints_ = std::move(*found);
    }
    ArmTimer(dialDeadline);
    Connect();
    {
      // Closing the socket on the exchange's own thread ends every wait.
      std::stop_callback cancel(stop_, [this] {
        asio::post(io_, [this] {
          if (result_) return;
          cancelled_ = true;
          error_code ignored;
          socket_.close(ignored);
        });
      });
      io_.run();
    }
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (!result_) return Fail("hub exchange ended without a result");
    return std::move(*result_);
  }

 private:
  void ArmTimer(std::chrono::steady_clock::time_point deadline) {
    unsigned gen = ++timerGen_;
    timer_.expires_at(deadline);
    timer_.async_wait([this, gen](const error_code& e) {
      if (e || gen != timerGen_ || result_) return;
      timedOut_ = true;
      error_code ignored;
      socket_.close(ignored);
    });
  }

  void Connect() {
    asio::async_connect(
        socket_, endpoints_,
        [this](const error_code&, const tcp::endpoint& next) {
          tried_ = next;
          return true;
        },
        [this](const error_code& ec, const tcp::endpoint&) { OnConnect(ec); });
  }

  void OnConnect(const error_code& ec) {
    if (result_) return;
    if (cancelled_) return Finish(Fail(kCancelledText, ErrorKind::kCanceled));
    if (timedOut_) return Finish(DialTimeout());
    if (ec)
      return Finish(Fail("dial tcp " + EndpointText(tried_) + ": connect: " + SocketErrorText(ec),
                         ec == asio::error::connection_refused ? ErrorKind::kRefused
                                                               : ErrorKind::kOther));
    error_code e1, e2;
    auto local = socket_.local_endpoint(e1);
    auto remote = socket_.remote_endpoint(e2);
    pair_ = (e1 ? std::string("?") : EndpointText(local)) + "->" +
            (e2 ? EndpointText(tried_) : EndpointText(remote));
    // One deadline for the write and the whole read.
    ArmTimer(std::chrono::steady_clock::now() + timeout_);
    asio::async_write(socket_, asio::buffer(out_),
                      [this](const error_code& e, size_t) { OnWrite(e); });
  }

  void OnWrite(const error_code& ec) {
    if (result_) return;
    if (cancelled_) return Finish(Fail(kCancelledText, ErrorKind::kCanceled));
    if (timedOut_) return Finish(Fail(OpError("write", kTimeoutText),
                                      ErrorKind::kDeadlineExceeded));
    if (ec) return Finish(Fail(OpError("write", SocketErrorText(ec))));
    buf_.resize(kReadBuffer);
    ReadMore();
  }

  void ReadMore() {
    socket_.async_read_some(
        asio::buffer(buf_),
        [this](const error_code& e, size_t n) { OnRead(e, n); });
  }

  void OnRead(const error_code& ec, size_t n) {
    if (result_) return;
    if (n > 0) {
      std::string_view got(buf_.data(), n);
      size_t zero = got.find('\0');
      if (zero != std::string_view::npos) {
        // The rest of the buffer, and whatever follows, is never looked at.
        reply_.append(got.substr(0, zero));
        return Finish(Decode());
      }
      reply_.append(got);
    }
    if (!ec && !timedOut_ && !cancelled_) return ReadMore();
    // A reply cut short by the stop is not offered as the hub's answer.
    if (cancelled_) return Finish(Fail(kCancelledText, ErrorKind::kCanceled));

    Error cause;
    if (timedOut_)
      cause = Error(OpError("read", kTimeoutText), ErrorKind::kDeadlineExceeded);
    else if (ec == asio::error::eof)
      cause = Error("EOF");
    else
      cause = Error(OpError("read", SocketErrorText(ec)));
    if (reply_.empty()) return Finish(Fail(cause.Wrap("hub gave no reply")));
    Finish(Decode());
  }

  Result<std::string> Decode() {
    if (json::Valid(reply_)) return std::move(reply_);
    return Fail("hub returned non-JSON: " + std::string(ClipChars(reply_, 200)));
  }

  std::unexpected<Error> DialTimeout() const {
    std::string where = tried_ == tcp::endpoint() ? address_
                                                  : EndpointText(tried_);
    return Fail("dial tcp " + where + ": " + kTimeoutText,
                ErrorKind::kDeadlineExceeded);
  }

  std::string OpError(const char* op, const std::string& text) const {
    return std::string(op) + " tcp " + pair_ + ": " + text;
  }

  void Finish(Result<std::string> r) {
    result_ = std::move(r);
    ++timerGen_;
    timer_.cancel();
    error_code ignored;
    socket_.close(ignored);
  }

  std::string address_;
  Duration timeout_;
  std::stop_token stop_;
  bool cancelled_ = false;
  std::string out_;
  asio::io_context io_{1};
  tcp::socket socket_{io_};
  asio::steady_timer timer_{io_};
  unsigned timerGen_ = 0;
  bool timedOut_ = false;
  std::vector<tcp::endpoint> endpoints_;
  tcp::endpoint tried_;
  std::string pair_;
  std::vector<char> buf_;
  std::string reply_;
  std::optional<Result<std::string>> result_;
};

}  // namespace


Result<std::string> Exchange(const std::string& address,
                             const std::string& commandText,
                             Duration timeout, std::stop_token stop) {
  try {
    Exchanger ex(address, commandText, timeout, std::move(stop));
    return ex.Run();
  } catch (const std::exception& e) {
    return Fail(std::string("hub exchange: ") + e.what());
  } catch (...) {
    return Fail("hub exchange: unknown failure");
  }
}

namespace {

// A version as hubs write it: a text ("2134", "v59") or a number; "" for
// anything else, 0 included.
std::string VersionText(const json::Value* v) {
  if (!v) return "";
  if (v->is_string()) return v->get<std::string>();
  auto n = json::AsNumber(*v);
  return n && *n > 0 ? json::FormatNumber(*n) : "";
}

// The reply as an object, or nullopt when it is none or an error.
std::optional<json::Value> Answer(const Result<std::string>& reply) {
  if (!reply) return std::nullopt;
  auto value = json::Parse(*reply);
  if (!value || !value->is_object() || json::Member(*value, "error")) return std::nullopt;
  return *std::move(value);
}

}  // namespace

bool Accepts(const std::string& host, int port, Duration timeout, std::stop_token stop) {
  error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec || port <= 0 || port > 65535) return false;
  asio::io_context io;
  tcp::socket socket(io);
  bool accepted = false;
  socket.async_connect(tcp::endpoint(address, static_cast<unsigned short>(port)),
                       [&](const error_code& e) { accepted = !e; });
  std::stop_callback cancel(stop, [&] { asio::post(io, [&] { socket.close(ec); }); });
  io.run_for(timeout);
  socket.close(ec);  // at once: nothing is sent
  return accepted;
}

ProbeResult Probe(const std::string& host, int port, Duration timeout,
                  std::stop_token stop) {
  ProbeResult out;
  const std::string address = str::JoinHostPort(host, port);
  auto reply = Exchange(address, R"({"FIRMWARE":0})", timeout, stop);
  if (!reply) {
    out.timedOut = reply.error().kind == ErrorKind::kDeadlineExceeded;
    // A hub whose local API is off refuses its port but takes connections
    // on the newer API's port beside it.
    if (reply.error().kind == ErrorKind::kRefused)
      out.legacyOff = Accepts(host, port + 1, timeout, stop);
    return out;
  }
  auto value = json::Parse(*reply);
  if (!value || !value->is_object()) return out;
  std::string version;
  if (auto firmware = Answer(reply)) {
    version = VersionText(json::Member(*firmware, "firmware version"));
    if (version.empty()) version = VersionText(json::Member(*firmware, "HUB_VERSION"));
  }
  // A JSON answer without a version: the hub names it in GET_SYSTEM too.
  if (version.empty()) {
    if (auto system = Answer(Exchange(address, R"({"GET_SYSTEM":0})", timeout, stop)))
      version = VersionText(json::Member(*system, "HUB_VERSION"));
  }
  if (version.empty()) return out;
  out.firmware = version;
  out.found = true;
  return out;
}

}  // namespace emberly::hub
