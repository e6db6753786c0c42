#include "server/http.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/strings.h"
#include "platform/platform.h"

namespace emberly::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// How long a kept-alive connection may sit idle before its next request.
constexpr auto kIdleAllowance = std::chrono::seconds(60);
constexpr size_t kHeaderLimit = 64 * 1024;
constexpr uint64_t kWireBodyLimit = 64ull << 20;
constexpr int kIoThreads = 2;

// A request body that keeps its first kMaxBody bytes and drops the rest,
// so an oversized body is still read off the wire but never held.
struct CappedBody {
  struct value_type {
    std::string data;
    bool truncated = false;
  };

  static std::uint64_t size(const value_type& v) { return v.data.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) {
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      size_t total = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        size_t n = b.size();
        total += n;
        size_t room = kMaxBody - std::min(kMaxBody, body_.data.size());
        size_t take = std::min(room, n);
        body_.data.append(static_cast<const char*>(b.data()), take);
        if (take < n) body_.truncated = true;
      }
      return total;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; nullopt for a malformed escape.
std::optional<std::string> Unescape(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += char(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && query) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string SystemMessage(const beast::error_code& ec) {
  std::string msg = ec.message();
  if (!msg.empty()) msg[0] = char(std::tolower(static_cast<unsigned char>(msg[0])));
  return msg;
}

}  // namespace

std::string UrlDecode(std::string_view s, bool query) {
  auto out = Unescape(s, query);
  return out ? *out : std::string(s);
}

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (str::EqualFold(k, name)) return v;
  return "";
}

std::optional<std::string> Request::Query(std::string_view name) const {
  if (query.empty()) return std::nullopt;
  for (const std::string& part : str::Split(query, '&')) {
    if (part.empty()) continue;
    size_t eq = part.find('=');
    auto key = Unescape(std::string_view(part).substr(0, eq), true);
    if (!key || *key != name) continue;
    if (eq == std::string::npos) return std::string();
    auto value = Unescape(std::string_view(part).substr(eq + 1), true);
    if (value) return *value;
  }
  return std::nullopt;
}

void Response::Set(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return str::EqualFold(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::Get(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (str::EqualFold(k, name)) return v;
  return "";
}

class Session;

struct HttpServer::Impl {
  Impl(Handler& h, Logger* l, std::chrono::milliseconds limit)
      : handler(h), log(l), headerLimit(limit), work(asio::make_work_guard(ioc)) {
    // Threads start only once every member exists.
    for (int i = 0; i < kIoThreads; ++i) threads.emplace_back([this] { ioc.run(); });
  }

  void Accept(std::shared_ptr<tcp::acceptor> acceptor);
  void Logf(const std::string& msg) {
    if (log) log->Print("http: " + msg);
  }

  Handler& handler;
  Logger* log;
  std::chrono::milliseconds headerLimit;

  std::mutex mu;  // guards the fields below
  std::condition_variable changed;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  size_t busy = 0;  // sessions with a request in progress
  bool shuttingDown = false;
  bool stopped = false;

  // Replies from worker threads post only while the io_context exists.
  struct Gate {
    std::mutex mu;
    bool open = true;
  };
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  // Last, so the io_context (and the sessions its queue still holds) goes
  // before the lock that session destructors take.
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer::Impl& server)
      : stream_(std::move(socket)), server_(server) {}

  ~Session() {
    std::lock_guard lock(server_.mu);
    server_.sessions.erase(this);
    if (busy_) --server_.busy;
    server_.changed.notify_all();
  }

  void Start() {
    {
      std::lock_guard lock(server_.mu);
      if (server_.shuttingDown) return;
      server_.sessions.emplace(this, weak_from_this());
    }
    asio::dispatch(stream_.get_executor(),
                   [self = shared_from_this()] { self->ReadHeader(); });
  }

  /// Runs on the session's strand.
  void CloseIfIdle() {
    if (!busy_) Close();
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  asio::any_io_executor executor() { return stream_.get_executor(); }

 private:
  void SetBusy(bool busy) {
    std::lock_guard lock(server_.mu);
    if (busy != busy_) {
      busy_ = busy;
      busy ? ++server_.busy : --server_.busy;
      server_.changed.notify_all();
    }
  }

  bool ShuttingDown() {
    std::lock_guard lock(server_.mu);
    return server_.shuttingDown;
  }

  void ReadHeader() {
    if (ShuttingDown()) return Close();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kWireBodyLimit);
    stream_.expires_after(requests_ == 0
                              ? std::chrono::steady_clock::duration(server_.headerLimit)
                              : std::chrono::steady_clock::duration(kIdleAllowance));
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) {
          self->OnHeader(ec);
        });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return Close();
    SetBusy(true);
    stream_.expires_never();
    auto& req = parser_->get();
    if (bhttp::token_list(req[bhttp::field::expect]).exists("100-continue") &&
        !parser_->is_done()) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue, sizeof kContinue - 1),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    if (parser_->is_done()) return OnBody({});
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        self->OnBody(ec);
                      });
  }

  void OnBody(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return Refuse(413, "413 Request Entity Too Large\n");
    if (ec) return Close();
    auto msg = parser_->release();
    keepAlive_ = msg.keep_alive();
    head_ = msg.method() == bhttp::verb::head;

    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& f : msg) req.headers.emplace_back(f.name_string(), f.value());
    req.body = std::move(msg.body().data);
    req.bodyTruncated = msg.body().truncated;
    size_t q = req.target.find('?');
    req.rawPath = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    auto path = Unescape(req.rawPath, false);
    if (!path || req.rawPath.empty() || req.rawPath[0] != '/')
      return Refuse(400, "400 Bad Request\n");
    req.path = std::move(*path);

    std::weak_ptr<HttpServer::Impl::Gate> gate = server_.gate;
    Reply reply = [self = shared_from_this(), gate](Response r) {
      auto g = gate.lock();
      if (!g) return;
      std::lock_guard lock(g->mu);
      if (!g->open) return;
      asio::post(self->executor(), [self, r = std::move(r)]() mutable {
        self->Write(std::move(r));
      });
    };
    server_.handler.Handle(std::move(req), std::move(reply));
  }

  // Answers a request the handler never sees, then closes the connection.
  void Refuse(int status, std::string text) {
    keepAlive_ = false;
    Response r;
    r.status = status;
    r.Set("Content-Type", "text/plain; charset=utf-8");
    r.body = std::move(text);
    Write(std::move(r));
  }

  void Write(Response r) {
    if (r.view) {
      // Built-in files and cached bodies go out as they are, uncopied.
      auto res = std::make_shared<bhttp::response<bhttp::span_body<const char>>>();
      std::string_view v = head_ ? std::string_view() : *r.view;
      res->body() = bhttp::span_body<const char>::value_type(v.data(), v.size());
      Send(std::move(res), r, r.view->size());
      return;
    }
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
    size_t size = r.body.size();
    if (!head_) res->body() = std::move(r.body);
    Send(std::move(res), r, size);
  }

  template <class Message>
  void Send(std::shared_ptr<Message> res, const Response& r, size_t size) {
    res->result(static_cast<unsigned>(r.status));
    res->version(11);
    for (auto& [k, v] : r.headers) res->insert(k, v);
    if (r.Get("Content-Type").empty() && size > 0)
      res->set(bhttp::field::content_type, "text/plain; charset=utf-8");
    bool keep = keepAlive_ && !ShuttingDown();
    res->keep_alive(keep);
    res->content_length(size);
    bhttp::async_write(stream_, *res,
                       [self = shared_from_this(), res, hold = r.hold, keep](
                           beast::error_code ec, size_t) { self->OnWrite(ec, keep); });
  }

  void OnWrite(beast::error_code ec, bool keep) {
    ++requests_;
    SetBusy(false);
    if (ec || !keep) return Close();
    ReadHeader();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<CappedBody>> parser_;
  HttpServer::Impl& server_;
  bool keepAlive_ = true;
  bool head_ = false;
  bool busy_ = false;
  int requests_ = 0;
};

void HttpServer::Impl::Accept(std::shared_ptr<tcp::acceptor> acceptor) {
  acceptor->async_accept(
      asio::make_strand(ioc),
      [this, acceptor](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
        if (ec) {
          // Out of descriptors and the like: say so, back off, keep serving.
          Logf("accept: " + SystemMessage(ec));
          auto timer = std::make_shared<asio::steady_timer>(ioc, std::chrono::milliseconds(100));
          timer->async_wait([this, acceptor, timer](beast::error_code) { Accept(acceptor); });
          return;
        }
        std::make_shared<Session>(std::move(socket), *this)->Start();
        Accept(acceptor);
      });
}

HttpServer::HttpServer(Handler& handler, Logger* log,
                       std::chrono::milliseconds headerLimit)
    : impl_(std::make_unique<Impl>(handler, log, headerLimit)) {}

HttpServer::~HttpServer() {
  Shutdown(std::chrono::milliseconds(0));
  {
    std::lock_guard lock(impl_->gate->mu);
    impl_->gate->open = false;
  }
}

Result<int> HttpServer::Listen(const std::string& host, int port) {
  std::string address = (str::Contains(host, ":") ? "[" + host + "]" : host) +
                        ":" + std::to_string(port);
  auto fail = [&](const std::string& op, const beast::error_code& ec) {
    return Fail("listen tcp " + address + ": " + op + ": " + SystemMessage(ec));
  };
  beast::error_code ec;
  tcp::endpoint endpoint;
  auto ip = asio::ip::make_address(host.empty() ? "0.0.0.0" : host, ec);
  if (!ec) {
    endpoint = tcp::endpoint(ip, static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(impl_->ioc);
    auto results = resolver.resolve(host, std::to_string(port),
                                    tcp::resolver::passive, ec);
    if (ec || results.empty()) return fail("lookup " + host, ec);
    endpoint = results.begin()->endpoint();
  }
  if (port < 0 || port > 65535)
    return Fail("listen tcp " + address + ": invalid port");

  auto acceptor = std::make_shared<tcp::acceptor>(impl_->ioc);
  acceptor->open(endpoint.protocol(), ec);
  if (ec) return fail("socket", ec);
  platform::PrepareListener(acceptor->native_handle());
  if (endpoint.address().is_v6())
    acceptor->set_option(asio::ip::v6_only(false), ec);
  acceptor->bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  int bound = acceptor->local_endpoint(ec).port();
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shuttingDown) return Fail("listen tcp " + address + ": server closed");
    impl_->acceptors.push_back(acceptor);
  }
  asio::post(impl_->ioc, [impl = impl_.get(), acceptor] { impl->Accept(acceptor); });
  return bound;
}

void HttpServer::Shutdown(std::chrono::milliseconds grace) {
  Impl& s = *impl_;
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(s.mu);
    if (s.stopped) return;
    s.shuttingDown = true;
    for (auto& a : s.acceptors)
      asio::post(s.ioc, [a] {
        beast::error_code ec;
        a->close(ec);
      });
    for (auto& [_, weak] : s.sessions)
      if (auto p = weak.lock()) live.push_back(p);
  }
  // Idle connections go at once; busy ones finish their request first.
  for (auto& p : live) asio::post(p->executor(), [p] { p->CloseIfIdle(); });
  live.clear();
  {
    std::unique_lock lock(s.mu);
    s.changed.wait_for(lock, grace, [&] { return s.busy == 0; });
    for (auto& [_, weak] : s.sessions)
      if (auto p = weak.lock()) live.push_back(p);
  }
  for (auto& p : live) asio::post(p->executor(), [p] { p->Close(); });
  live.clear();
  {
    std::unique_lock lock(s.mu);
    s.changed.wait_for(lock, std::chrono::milliseconds(200),
                       [&] { return s.sessions.empty(); });
    s.stopped = true;
  }
  s.work.reset();
  s.ioc.stop();
  for (auto& t : s.threads)
    if (t.joinable()) t.join();
}

}  // namespace emberly::server
