/*
 * Parses and redacts webhook URLs, builds the JSON body for an alert, and posts it over plain
 * HTTP. Start checks the URL, then runs an io_context on a thread of its own. Send builds the body
 * on the caller's thread and spawns a Deliver coroutine on that io_context. Deliver makes one Try
 * per entry in Options::tries, waiting that entry's delay first, and stops at the first 2xx
 * answer. Failures are logged at most once per logEvery, and only the io thread touches
 * lastLogged. The destructor stops the io_context, so deliveries still pending are dropped.
 */
#include "alerts/webhook.h"

#include <charconv>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "base/clock.h"
#include "base/strings.h"
#include "json/json.h"

namespace emberly::alerts {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Completion token that returns the error code inside a tuple instead of throwing, so each step
// can turn it into a Status.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Standard Base64 with '=' padding, used for the Basic authorization header. Three input bytes
// become four digits, six bits at a time from bit 18 down.
std::string Base64(std::string_view in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t n = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 |
                 uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kDigits[(n >> s) & 63];
  }
  // One or two bytes are left over. One byte gives two digits and "==", and two bytes give three
  // digits and "=". For example, a five-byte input yields one full group plus three digits and one
  // '='.
  if (i < in.size()) {
    uint32_t n = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) n |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The part between "scheme://" and the path.
std::string_view Authority(std::string_view rest) {
  return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

Result<HttpUrl> ParseHttpUrl(std::string_view url) {
  const std::string lower = str::Lower(url.substr(0, 8));
  if (lower.starts_with("https://"))
    return Fail("https is not supported: this program carries no TLS library; use an http:// "
                "URL on your own network");
  if (!lower.starts_with("http://")) return Fail("not an http:// URL");
  std::string_view rest = url.substr(7);
  std::string_view auth = Authority(rest);
  std::string_view path = rest.substr(auth.size());
  if (size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  HttpUrl out;
  // The last '@' splits off the userinfo, so a password that itself holds '@' stays whole.
  if (size_t at = auth.rfind('@'); at != std::string_view::npos) {
    out.userinfo = std::string(auth.substr(0, at));
    auth = auth.substr(at + 1);
  }
  std::string_view host = auth, port;
  // Bracketed IPv6 literal: the host is what lies between the brackets, and only ":port" may
  // follow the closing one.
  if (auth.starts_with('[')) {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return Fail("bad host in the URL");
    host = auth.substr(1, close - 1);
    std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Fail("bad host in the URL");
      port = after.substr(1);
    }
  } else if (size_t colon = auth.rfind(':'); colon != std::string_view::npos) {
    host = auth.substr(0, colon);
    port = auth.substr(colon + 1);
  }
  if (host.empty()) return Fail("no host in the URL");
  if (host.find_first_of(" \t\r\n") != std::string_view::npos) return Fail("bad host in the URL");
  unsigned p = 80;
  if (!port.empty()) {
    // The whole port text must be digits within 1..65535. For example, "8080x" and "0" both fail.
    // With no port given, 80 is used.
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc() || end != port.data() + port.size() || p == 0 || p > 65535)
      return Fail("bad port in the URL");
  }
  if (path.find_first_of(" \t\r\n") != std::string_view::npos) return Fail("bad path in the URL");
  out.host = std::string(host);
  out.port = std::to_string(p);
  out.target = path.empty() ? "/" : (path[0] == '?' ? "/" + std::string(path) : std::string(path));
  return out;
}

std::string RedactUrl(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    size_t at = url.rfind('@');
    return std::string(at == std::string_view::npos ? url : url.substr(at + 1));
  }
  std::string_view rest = url.substr(scheme + 3);
  std::string_view auth = Authority(rest);
  size_t at = auth.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, scheme + 3)) + std::string(rest.substr(at + 1));
}

// The times are RFC 3339 UTC strings from Unix milliseconds, and "ended" is JSON null while the
// alert is still active.
std::string WebhookBody(const Alert& a, std::string_view dashboard) {
  auto time = [](int64_t ms) { return clock::Rfc3339Utc(clock::FromUnixMillis(ms)); };
  json::Writer w;
  w.BeginObject();
  w.Key("kind").String(a.kind);
  w.Key("zone").String(a.zone);
  w.Key("text").String(a.text);
  w.Key("since").String(time(a.since));
  if (a.ended) {
    w.Key("ended").String(time(*a.ended));
  } else {
    w.Key("ended").Null();
  }
  w.Key("dashboard").String(dashboard);
  w.EndObject();
  return w.Take();
}

struct Webhook::Impl {
  Options opt;
  HttpUrl url;
  std::string shown;  // the URL as logged
  asio::io_context io;
  // The work guard keeps io.run() from returning while no delivery is queued, so the thread lives
  // until the destructor resets it.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  std::optional<std::chrono::steady_clock::time_point> lastLogged;  // the io thread's

  // A timeout reaches here as beast's timeout from the stream or as operation_aborted from the
  // cancelled resolver. Both are reported as the configured limit.
  std::string Why(const char* step, const boost::system::error_code& ec) const {
    if (ec == beast::error::timeout || ec == asio::error::operation_aborted)
      return std::string(step) + ": timed out after " +
             std::to_string(opt.timeout.count()) + " ms";
    return std::string(step) + ": " + ec.message();
  }

  // One try: the whole exchange within the time limit; a 2xx answer is success.
  asio::awaitable<Status> Try(std::string body) {
    using namespace std::chrono;
    // One deadline covers resolve, connect, send and reply together, so the exchange as a whole
    // never outlasts opt.timeout.
    const auto deadline = steady_clock::now() + opt.timeout;
    tcp::resolver resolver(io);
    asio::steady_timer guard(io, deadline);
    // The resolver has no expiry of its own. This timer cancels it at the deadline, and it is
    // cancelled once resolving finishes.
    guard.async_wait([&resolver](boost::system::error_code ec) {
      if (!ec) resolver.cancel();
    });
    auto [rec, endpoints] = co_await resolver.async_resolve(url.host, url.port, kTuple);
    guard.cancel();
    if (rec) co_return Fail(Why(("resolve " + url.host).c_str(), rec));
    beast::tcp_stream stream(io);
    // The connect, write and read on the stream all expire at the same deadline.
    stream.expires_at(deadline);
    auto [cec, ep] = co_await stream.async_connect(endpoints, kTuple);
    (void)ep;
    if (cec) co_return Fail(Why("connect", cec));
    http::request<http::string_body> req{http::verb::post, url.target, 11};
    // The Host header leaves out the default port 80 and otherwise carries host and port joined.
    req.set(http::field::host,
            url.port == "80" ? url.host
                             : str::JoinHostPort(url.host, std::stoi(url.port)));
    req.set(http::field::user_agent, "Emberly");
    req.set(http::field::content_type, "application/json");
    if (!url.userinfo.empty()) req.set(http::field::authorization, "Basic " + Base64(url.userinfo));
    // Connection: close, because each try uses a fresh connection.
    req.keep_alive(false);
    req.body() = std::move(body);
    // Sets Content-Length from the body.
    req.prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, req, kTuple);
    (void)wn;
    if (wec) co_return Fail(Why("send", wec));
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    auto [rdec, rn] = co_await http::async_read(stream, buf, res, kTuple);
    (void)rn;
    boost::system::error_code ignored;
    // The socket is shut down whether or not the read worked, and any shutdown error is ignored.
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    if (rdec) co_return Fail(Why("reply", rdec));
    if (res.result_int() < 200 || res.result_int() > 299)
      co_return Fail("answered " + std::to_string(res.result_int()));
    co_return Status{};
  }

  asio::awaitable<void> Deliver(std::string body) {
    // Each entry is the delay before that try, so the defaults of 0, 10 s and 60 s make three
    // tries. An empty list sends nothing.
    for (size_t i = 0; i < opt.tries.size(); ++i) {
      if (opt.tries[i].count() > 0) {
        asio::steady_timer wait(io, opt.tries[i]);
        auto [ec] = co_await wait.async_wait(kTuple);
        // The wait fails when the io_context is stopped, which ends the delivery without sending.
        if (ec) co_return;
      }
      Status s = co_await Try(body);
      if (s) co_return;
      // The last flag lets the log line say whether the message is dropped or will be tried again.
      NoteFailure(s.error().message, i + 1 == opt.tries.size());
    }
  }

  void NoteFailure(const std::string& why, bool last) {
    const auto now = std::chrono::steady_clock::now();
    // The first failure is always logged. Later ones within logEvery of the last logged one are
    // skipped, across all messages.
    if (lastLogged && now - *lastLogged < opt.logEvery) return;
    lastLogged = now;
    if (opt.log)
      opt.log->Print("alerts: webhook " + shown + " failed: " + why +
                     (last ? "; message dropped" : "; trying again") +
                     " (further failures not logged for an hour)");
  }
};

Webhook::Webhook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The URL is parsed before any thread exists, so a bad URL costs nothing. The error names the
// redacted URL only.
Result<std::unique_ptr<Webhook>> Webhook::Start(Options opt) {
  auto url = ParseHttpUrl(opt.url);
  if (!url) return Fail(url.error().Wrap("webhook " + RedactUrl(opt.url)));
  auto impl = std::make_unique<Impl>();
  impl->url = std::move(*url);
  impl->shown = RedactUrl(opt.url);
  // opt is moved last, after opt.url has been read for parsing and for the shown copy.
  impl->opt = std::move(opt);
  Impl* m = impl.get();
  // The raw Impl pointer stays valid for the thread's whole life, because the destructor joins the
  // thread before impl_ goes.
  impl->thread = std::thread([m] { m->io.run(); });
  return std::unique_ptr<Webhook>(new Webhook(std::move(impl)));
}

Webhook::~Webhook() {
  impl_->work.reset();
  // After the guard is reset, stop() makes run() return at once, and coroutines still waiting
  // never resume.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void Webhook::Send(const Alert& alert) {
  // The dashboard address is computed at send time on the caller's thread, so it follows address
  // changes.
  std::string dashboard = impl_->opt.dashboard ? impl_->opt.dashboard() : std::string();
  std::string body = WebhookBody(alert, dashboard);
  Impl* m = impl_.get();
  // co_spawn only queues the coroutine on the io thread, so Send returns without waiting for the
  // network.
  asio::co_spawn(m->io, m->Deliver(std::move(body)), asio::detached);
}

}  // namespace emberly::alerts
