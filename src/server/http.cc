#include "server/http.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/socket_error.h"
#include "base/strings.h"
#include "platform/platform.h"

namespace emberly::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kHeaderLimit = 64 * 1024;
constexpr uint64_t kWireBodyLimit = 64ull << 20;
constexpr int kIoThreads = 2;

// Descriptors kept back from the connection cap: the sweep's 64 probes, a
// hub exchange, history, config and log files, /proc reads, mDNS and the
// process's own.
constexpr long kReservedFiles = 128;
constexpr long kFewestConnections = 16;
// Far more than a household's browsers need; bounds memory in a flood.
constexpr long kMostConnections = 4096;

// A peer gone without a word (a phone off the Wi-Fi) is dropped within
// two minutes of silence.
constexpr std::chrono::seconds kKeepIdle(60), kKeepInterval(10);
constexpr int kKeepProbes = 5;

constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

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

std::string SystemMessage(const beast::error_code& ec) { return SocketErrorText(ec); }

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
  Impl(Handler& h, Logger* l, HttpOptions o)
      : handler(h),
        log(l),
        opt(o),
        maxConnections(o.maxConnections ? o.maxConnections
                                        : DefaultMaxConnections(platform::OpenFileLimit())),
        work(asio::make_work_guard(ioc)) {
    // Threads start only once every member exists.
    for (int i = 0; i < kIoThreads; ++i) threads.emplace_back([this] { ioc.run(); });
  }

  void Accept(std::shared_ptr<tcp::acceptor> acceptor);
  void OnAccept(std::shared_ptr<tcp::acceptor> acceptor, beast::error_code ec,
                tcp::socket socket);
  void Admit(tcp::socket socket);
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
    std::mutex mu;
    std::shared_ptr<Session> session;
  };
  std::vector<std::weak_ptr<Ticket>> tickets;  // guarded by mu
  size_t pruneTicketsAt = 64;                   // guarded by mu
  void AddTicket(std::weak_ptr<Ticket> ticket);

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
    LeaveIdle();
    if (!shed_) --server_.open;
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

  /// Takes the session off the idle list for good, so it no longer counts
  /// against the cap; the caller closes it. Needs the server's lock.
  void MarkShed() {
    LeaveIdle();
    shed_ = true;
  }

 private:
  // A reply being written, kept whole until the last byte is out: the
  // status line and headers, then the body (owned, or a view kept valid by
  // hold).
  struct Outgoing {
    std::string head;
    std::string body;
    std::string_view view;
    std::shared_ptr<const void> hold;
    size_t sent = 0;  // of head and view together
    bool keep = false;
    std::shared_ptr<BodyStream> stream;  // more to make once this is out
    std::array<asio::const_buffer, 2> pieces;  // the piece being written
  };
  // Pieces of at most this size: Windows completes a send only when all
  // of it is taken, so a larger piece would hide a slow reader's progress.
  static constexpr size_t kPiece = 64 * 1024;

  void LeaveIdle() {  // needs the server's lock
    if (idleAt_) server_.idle.erase(*idleAt_);
    idleAt_.reset();
  }

  bool ShuttingDown() const { return server_.shuttingDown; }

  void ReadHeader() {
    {
      std::lock_guard lock(server_.mu);
      if (server_.shuttingDown || shed_) return Close();
      idleAt_ = server_.idle.insert(server_.idle.end(), this);
    }
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kWireBodyLimit);
    stream_.expires_after(requests_ == 0 ? server_.opt.headerLimit : server_.opt.idleLimit);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) {
          self->OnHeader(ec);
        });
  }

  void OnHeader(beast::error_code ec) {
    {
      std::lock_guard lock(server_.mu);
      LeaveIdle();
      if (shed_) ec = asio::error::operation_aborted;
      if (!ec) {
        busy_ = true;
        ++server_.busy;
      }
    }
    if (ec) return Close();
    if (parser_->is_done()) return OnBody({});
    // The body (and any 100 Continue before it) has one deadline in all.
    stream_.expires_after(server_.opt.bodyLimit);
    auto& req = parser_->get();
    if (bhttp::token_list(req[bhttp::field::expect]).exists("100-continue")) {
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
    // The handler may wait on the hub for as long as it needs.
    stream_.expires_never();
    if (ec == bhttp::error::body_limit) return Refuse(413, "413 Request Entity Too Large\n");
    if (ec) return Close();
    auto msg = parser_->release();
    keepAlive_ = msg.keep_alive();
    head_ = msg.method() == bhttp::verb::head;
    http10_ = msg.version() < 11;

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
    auto gone = std::make_shared<std::atomic<bool>>(false);
    req.clientGone = gone;

    std::weak_ptr<HttpServer::Impl::Gate> gate = server_.gate;
    auto ticket = std::make_shared<HttpServer::Impl::Ticket>();
    ticket->session = shared_from_this();
    server_.AddTicket(ticket);
    // At once when the handler answered on the session's own strand.
    Reply reply = [ticket, gate](Response r) {
      Resume(ticket, gate, [r = std::move(r)](Session& self) mutable { self.Write(std::move(r)); });
    };
    server_.handler.Handle(std::move(req), std::move(reply));
    if (!writing_) WatchHangUp(std::move(gone));
  }

  // While the handler works, a client that closes its end is noticed, so
  // work it no longer waits for can be dropped. Data arriving instead (a
  // pipelined request) is left for the next read.
  void WatchHangUp(std::shared_ptr<std::atomic<bool>> gone) {
    watching_ = true;
    stream_.socket().async_wait(
        tcp::socket::wait_read, [self = shared_from_this(), gone](beast::error_code ec) {
          self->watching_ = false;
          if (ec || self->writing_) return;  // cancelled: the reply is on its way
          // A peek that must never wait: the strand has the reply to write.
          auto& socket = self->stream_.socket();
          socket.non_blocking(true, ec);
          char c;
          const size_t n = socket.receive(asio::buffer(&c, 1), tcp::socket::message_peek, ec);
          if (ec == asio::error::would_block || ec == asio::error::try_again)
            return self->WatchHangUp(gone);  // woken for nothing: keep watching
          if (ec || n == 0) gone->store(true);
        });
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

  // The header is written out here rather than by Beast's serializer,
  // which costs more than the rest of a small file's answer.
  void Write(Response r) {
    writing_ = true;
    if (watching_) {
      beast::error_code ec;
      stream_.socket().cancel(ec);
    }
    if (r.stream) return WriteStream(std::move(r));
    auto out = std::make_shared<Outgoing>();
    size_t size;
    if (r.view) {
      // Built-in files and cached bodies go out as they are, uncopied.
      size = r.view->size();
      if (!head_) out->view = *r.view;
      out->hold = std::move(r.hold);
    } else {
      size = r.body.size();
      if (!head_) out->body = std::move(r.body);
      out->view = out->body;
    }
    out->keep = keepAlive_ && !ShuttingDown();
    out->head = Head(r, size, out->keep);
    WriteSome(std::move(out));
  }

  // The status line and headers; a body of no known length is chunked
  // (or, for HTTP/1.0, ended by closing the connection).
  std::string Head(const Response& r, std::optional<size_t> length, bool keep) const {
    std::string h;
    auto status = static_cast<bhttp::status>(r.status);
    std::string_view reason = bhttp::obsolete_reason(status);
    h.reserve(512);  // the security policy alone is some 150 bytes
    h += "HTTP/1.1 ";
    h += std::to_string(r.status);
    h += ' ';
    h.append(reason.data(), reason.size());
    h += "\r\n";
    bool typed = false;
    for (const auto& [k, v] : r.headers) {
      typed = typed || str::EqualFold(k, "Content-Type");
      h += k;
      h += ": ";
      h += v;
      h += "\r\n";
    }
    if (!typed && length != size_t(0)) h += "Content-Type: text/plain; charset=utf-8\r\n";
    if (!keep) h += "Connection: close\r\n";
    if (!length) {
      if (!http10_) h += "Transfer-Encoding: chunked\r\n";
    } else if (r.status != 304) {  // a 304 has no body and names no length of its own
      h += "Content-Length: ";
      h += std::to_string(*length);
      h += "\r\n";
    }
    h += "\r\n";
    return h;
  }

  // A body made as it is sent: the head now, each piece once the one
  // before is out. HEAD gets the head alone.
  void WriteStream(Response r) {
    auto out = std::make_shared<Outgoing>();
    out->keep = keepAlive_ && !http10_ && !ShuttingDown();
    out->head = Head(r, std::nullopt, out->keep);
    out->view = out->body;
    if (!head_) out->stream = std::move(r.stream);
    WriteSome(std::move(out));
  }

  // Asks the stream for its next piece on its own workers; the piece comes
  // back to this session's strand unless the server has gone meanwhile.
  void MakePiece(std::shared_ptr<BodyStream> stream, bool keep) {
    stream_.expires_never();  // the making has no deadline; each write has
    auto ticket = std::make_shared<HttpServer::Impl::Ticket>();
    ticket->session = shared_from_this();
    server_.AddTicket(ticket);
    std::weak_ptr<HttpServer::Impl::Gate> gate = server_.gate;
    auto post = stream->post;
    post([ticket, gate, stream = std::move(stream), keep]() mutable {
      Result<std::string> piece = Fail("internal error");
      try {
        piece = stream->next();
      } catch (const std::exception& e) {
        piece = Fail(e.what());
      } catch (...) {
      }
      Resume(ticket, gate, [piece = std::move(piece), stream = std::move(stream),
                            keep](Session& self) mutable {
        self.WritePiece(std::move(piece), std::move(stream), keep);
      });
    });
  }

  // Runs fn on the ticket's session strand, unless the server has gone or
  // taken the session back meanwhile.
  template <class Fn>
  static void Resume(const std::shared_ptr<HttpServer::Impl::Ticket>& ticket,
                     const std::weak_ptr<HttpServer::Impl::Gate>& gate, Fn fn) {
    auto g = gate.lock();
    if (!g) return;
    std::lock_guard lock(g->mu);
    if (!g->open) return;
    std::shared_ptr<Session> self;
    {
      std::lock_guard hold(ticket->mu);
      self = std::move(ticket->session);
    }
    if (!self) return;
    asio::dispatch(self->executor(),
                   [self, fn = std::move(fn)]() mutable { fn(*self); });
  }

  void WritePiece(Result<std::string> piece, std::shared_ptr<BodyStream> stream, bool keep) {
    if (!piece) {
      server_.Logf("reply cut off: " + piece.error().message);
      return Close();
    }
    auto out = std::make_shared<Outgoing>();
    out->keep = keep;
    if (piece->empty()) {
      if (!http10_) out->head = "0\r\n\r\n";
    } else {
      if (!http10_) {
        char size[20];
        auto [end, ec] = std::to_chars(size, size + sizeof size, piece->size(), 16);
        out->head.assign(size, end).append("\r\n");
        piece->append("\r\n");
      }
      out->body = std::move(*piece);
      out->stream = std::move(stream);
    }
    out->view = out->body;
    WriteSome(std::move(out));
  }

  // Writes piece by piece with a fresh deadline for each, so a slow reader
  // keeps its connection while one that stopped reading loses it.
  void WriteSome(std::shared_ptr<Outgoing> out) {
    auto& pieces = out->pieces;
    size_t n = 0, room = kPiece, at = out->sent;
    if (at < out->head.size()) {
      size_t take = std::min(room, out->head.size() - at);
      pieces[n++] = asio::buffer(out->head.data() + at, take);
      room -= take;
      at = out->head.size();
    }
    size_t inBody = at - out->head.size();
    if (room > 0 && inBody < out->view.size())
      pieces[n++] = asio::buffer(out->view.data() + inBody, std::min(room, out->view.size() - inBody));
    if (n == 0) return Sent({}, std::move(out));
    stream_.expires_after(server_.opt.writeStall);
    stream_.async_write_some(
        std::span<const asio::const_buffer>(pieces.data(), n),
        [self = shared_from_this(), out](beast::error_code ec, size_t written) {
          out->sent += written;
          if (!ec && out->sent < out->head.size() + out->view.size()) return self->WriteSome(out);
          self->Sent(ec, std::move(out));
        });
  }

  void Sent(beast::error_code ec, std::shared_ptr<Outgoing> out) {
    if (!ec && out->stream) return MakePiece(std::move(out->stream), out->keep);
    OnWrite(ec, out->keep);
  }

  void OnWrite(beast::error_code ec, bool keep) {
    ++requests_;
    writing_ = false;
    {
      std::lock_guard lock(server_.mu);
      if (busy_) --server_.busy;
      busy_ = false;
      server_.changed.notify_all();
    }
    if (ec || !keep) return Close();
    ReadHeader();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<CappedBody>> parser_;
  HttpServer::Impl& server_;
  bool keepAlive_ = true;
  bool head_ = false;
  bool http10_ = false;  // no chunked bodies: a stream ends with the connection
  // On the session's strand: a reply is being written; a hang-up is watched for.
  bool writing_ = false;
  bool watching_ = false;
  int requests_ = 0;
  // Guarded by the server's lock.
  bool busy_ = false;
  bool shed_ = false;
  std::optional<std::list<Session*>::iterator> idleAt_;
};

void HttpServer::Impl::AddTicket(std::weak_ptr<Ticket> ticket) {
  std::lock_guard lock(mu);
  // Pruned only when the list has doubled: a sweep per request would walk
  // every open connection's ticket under the lock.
  if (tickets.size() >= pruneTicketsAt) {
    std::erase_if(tickets, [](const auto& t) { return t.expired(); });
    pruneTicketsAt = std::max<size_t>(64, 2 * tickets.size());
  }
  tickets.push_back(std::move(ticket));
}

size_t DefaultMaxConnections(long fileLimit) {
  if (fileLimit <= 0) return kMostConnections;
  long reserve = std::max<long>(kReservedFiles, fileLimit / 8);
  return size_t(std::clamp<long>(fileLimit - reserve, kFewestConnections, kMostConnections));
}

std::shared_ptr<Session> HttpServer::Impl::ShedOldestIdle(bool& freed) {
  freed = !idle.empty();
  if (!freed) return nullptr;
  Session* s = idle.front();
  s->MarkShed();
  --open;
  // Null when its last owner is gone: it is closing already.
  auto it = sessions.find(s);
  return it == sessions.end() ? nullptr : it->second.lock();
}

void HttpServer::Impl::Accept(std::shared_ptr<tcp::acceptor> acceptor) {
  acceptor->async_accept(
      asio::make_strand(ioc), [this, acceptor](beast::error_code ec, tcp::socket socket) {
        OnAccept(acceptor, ec, std::move(socket));
      });
}

void HttpServer::Impl::OnAccept(std::shared_ptr<tcp::acceptor> acceptor,
                                beast::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
  if (!ec) {
    Admit(std::move(socket));
    return Accept(acceptor);
  }
  if (ec == asio::error::connection_aborted) return Accept(acceptor);
  std::shared_ptr<Session> victim;
  std::optional<std::string> line;
  {
    std::lock_guard lock(mu);
    // Out of descriptors all the same: one idle connection makes room.
    bool freed = false;
    if (ec == asio::error::no_descriptors || ec.value() == ENFILE)
      victim = ShedOldestIdle(freed);
    line = acceptFailures.Note("accept: " + SystemMessage(ec));
  }
  if (line) Logf(*line);
  if (victim) {
    // Its descriptor is free once it is closed: try again straight after.
    asio::post(victim->executor(), [this, victim, acceptor] {
      victim->Close();
      asio::post(acceptor->get_executor(), [this, acceptor] { Accept(acceptor); });
    });
    return;
  }
  // Retrying at once would spin while the cause lasts.
  auto timer = std::make_shared<asio::steady_timer>(acceptor->get_executor(), kAcceptBackoff);
  timer->async_wait([this, acceptor, timer](beast::error_code) { Accept(acceptor); });
}

void HttpServer::Impl::Admit(tcp::socket socket) {
  beast::error_code ec;
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  // A reply's last piece goes out at once, not after the peer's delayed
  // acknowledgement of the piece before.
  socket.set_option(tcp::no_delay(true), ec);
  platform::SetKeepAliveTimes(std::intptr_t(socket.native_handle()), int(kKeepIdle.count()),
                              int(kKeepInterval.count()), kKeepProbes);
  std::shared_ptr<Session> victim;
  std::optional<std::string> line;
  bool admit = true;
  {
    std::lock_guard lock(mu);
    if (open >= maxConnections) {
      bool freed = false;
      victim = ShedOldestIdle(freed);
      admit = freed;
      if (!admit)
        line = refusals.Note("at most " + std::to_string(maxConnections) +
                             " connections, all busy: refusing new ones");
    }
    if (admit) ++open;
  }
  if (victim) asio::post(victim->executor(), [victim] { victim->Close(); });
  if (line) Logf(*line);
  if (!admit) {
    socket.close(ec);
    return;
  }
  std::make_shared<Session>(std::move(socket), *this)->Start();
}

HttpServer::HttpServer(Handler& handler, Logger* log, HttpOptions options)
    : impl_(std::make_unique<Impl>(handler, log, options)) {}

HttpServer::~HttpServer() {
  Shutdown(std::chrono::milliseconds(0));
  {
    std::lock_guard lock(impl_->gate->mu);
    impl_->gate->open = false;
  }
  // Sessions of replies still held elsewhere go now, while the server exists.
  std::vector<std::shared_ptr<Session>> held;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& weak : impl_->tickets) {
      if (auto t = weak.lock()) {
        std::lock_guard hold(t->mu);
        held.push_back(std::move(t->session));
      }
    }
    impl_->tickets.clear();
    // Sockets must go before the io_context they were opened on.
    impl_->acceptors.clear();
  }
  held.clear();  // outside the lock: session destructors take it
}

HttpServer::Counts HttpServer::Connections() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->open, impl_->idle.size()};
}

Result<int> HttpServer::Listen(const std::string& host, int port) {
  std::string address = str::JoinHostPort(host, port);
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

  auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(impl_->ioc));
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
  asio::post(acceptor->get_executor(),
             [impl = impl_.get(), acceptor] { impl->Accept(acceptor); });
  return bound;
}

namespace {

// Runs fn on executor and waits (up to a bound) until it has run, so
// stopping the io_context afterwards cannot drop it.
template <class Fn>
void RunOn(const asio::any_io_executor& executor, Fn fn,
           std::vector<std::future<void>>& done) {
  auto p = std::make_shared<std::promise<void>>();
  done.push_back(p->get_future());
  asio::post(executor, [p, fn = std::move(fn)]() mutable {
    fn();
    p->set_value();
  });
}

void WaitAll(std::vector<std::future<void>>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto& f : done) f.wait_until(deadline);
  done.clear();
}

}  // namespace

void HttpServer::Shutdown(std::chrono::milliseconds grace) {
  Impl& s = *impl_;
  std::vector<std::shared_ptr<Session>> live;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  {
    std::lock_guard lock(s.mu);
    if (s.stopped) return;
    s.shuttingDown = true;
    acceptors = s.acceptors;
    for (auto& [_, weak] : s.sessions)
      if (auto p = weak.lock()) live.push_back(p);
  }
  std::vector<std::future<void>> done;
  for (auto& a : acceptors)
    RunOn(a->get_executor(), [a] {
      beast::error_code ec;
      a->close(ec);
    }, done);
  // Idle connections go at once; busy ones finish their request first.
  for (auto& p : live) RunOn(p->executor(), [p] { p->CloseIfIdle(); }, done);
  live.clear();
  WaitAll(done, std::chrono::seconds(2));
  {
    std::unique_lock lock(s.mu);
    s.changed.wait_for(lock, grace, [&] { return s.busy == 0; });
    for (auto& [_, weak] : s.sessions)
      if (auto p = weak.lock()) live.push_back(p);
  }
  for (auto& p : live) RunOn(p->executor(), [p] { p->Close(); }, done);
  live.clear();
  WaitAll(done, std::chrono::seconds(2));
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
  // Nothing runs on the io_context now: close what a timed-out wait left.
  beast::error_code ec;
  for (auto& a : acceptors) a->close(ec);
  {
    std::lock_guard lock(s.mu);
    for (auto& [_, weak] : s.sessions)
      if (auto p = weak.lock()) live.push_back(p);
  }
  for (auto& p : live) p->Close();
}

}  // namespace emberly::server
