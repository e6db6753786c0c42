// One connection: reads requests, hands each to the handler, writes its
// reply (whole or in streamed pieces) and keeps the server's counts of open,
// idle and busy connections. Included by the listener alone.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "base/strings.h"
#include "server/http_internal.h"

namespace emberly::server {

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

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer::Impl& server)
      : stream_(std::move(socket)), server_(server), idleNode_{this} {}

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
    // The session's own sends and peeks must never wait; set once, as each
    // setting is a system call.
    beast::error_code ec;
    stream_.socket().non_blocking(true, ec);
    nonBlocking_ = !ec;
    asio::dispatch(stream_.get_executor(),
                   [self = shared_from_this()] { self->ReadHeader(); });
  }

  /// Runs on the session's loop.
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

  // The session's own list node moves between idleNode_ and the server's
  // idle list, so a request costs no allocation for it.
  void LeaveIdle() {  // needs the server's lock
    if (idleAt_) idleNode_.splice(idleNode_.end(), server_.idle, *idleAt_);
    idleAt_.reset();
  }

  bool ShuttingDown() const { return server_.shuttingDown; }

  void ReadHeader() {
    {
      std::lock_guard lock(server_.mu);
      if (server_.shuttingDown || shed_) return Close();
      idleAt_ = idleNode_.begin();
      server_.idle.splice(server_.idle.end(), idleNode_, *idleAt_);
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
    req.headers.reserve(std::distance(msg.begin(), msg.end()));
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
    auto ticket = std::make_shared<HttpServer::Impl::Ticket>();
    ticket->session = shared_from_this();
    std::shared_ptr<std::atomic<bool>> gone(ticket, &ticket->gone);
    req.clientGone = gone;
    ticket->caller = std::this_thread::get_id();
    Reply reply = [ticket, gate](Response r) {
      Resume(ticket, gate, [r = std::move(r)](Session& self) mutable { self.Write(std::move(r)); });
    };
    server_.handler.Handle(std::move(req), std::move(reply));
    ticket->caller = std::thread::id();
    // Most answers come during the call; only a later one needs the server
    // to know of its hold on the session.
    if (!ticket->Held()) return;
    server_.AddTicket(ticket);
    WatchHangUp(std::move(gone));
  }

  // While the handler works, a client that closes its end is noticed, so
  // work it no longer waits for can be dropped. Data arriving instead (a
  // pipelined request) is left for the next read.
  void WatchHangUp(std::shared_ptr<std::atomic<bool>> gone) {
    watching_ = true;
    stream_.socket().async_wait(
        tcp::socket::wait_read, [self = shared_from_this(), gone](beast::error_code ec) {
          self->watching_ = false;
          // Cancelled: the reply is on its way.
          if (ec || self->writing_ || !self->nonBlocking_) return;
          // A peek that must never wait (the socket never blocks): the
          // loop has the reply to write.
          auto& socket = self->stream_.socket();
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
  // back to this session's loop unless the server has gone meanwhile.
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

  // Runs fn on the ticket's session loop, unless the server has gone or
  // taken the session back meanwhile.
  template <class Fn>
  static void Resume(const std::shared_ptr<HttpServer::Impl::Ticket>& ticket,
                     const std::weak_ptr<HttpServer::Impl::Gate>& gate, Fn fn) {
    if (ticket->caller.load() == std::this_thread::get_id()) {
      // Inside the handler's call on the session's loop: the server is
      // there, and no hop through the executor is needed.
      if (auto self = ticket->Take()) fn(*self);
      return;
    }
    auto g = gate.lock();
    if (!g) return;
    std::lock_guard lock(g->mu);
    if (!g->open) return;
    auto self = ticket->Take();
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
  // Points out.pieces at the next at most kPiece bytes to send; their count.
  static size_t Pieces(Outgoing& out) {
    auto& pieces = out.pieces;
    size_t n = 0, room = kPiece, at = out.sent;
    if (at < out.head.size()) {
      size_t take = std::min(room, out.head.size() - at);
      pieces[n++] = asio::buffer(out.head.data() + at, take);
      room -= take;
      at = out.head.size();
    }
    size_t inBody = at - out.head.size();
    if (room > 0 && inBody < out.view.size())
      pieces[n++] = asio::buffer(out.view.data() + inBody, std::min(room, out.view.size() - inBody));
    return n;
  }

  void WriteSome(std::shared_ptr<Outgoing> out) {
    auto& pieces = out->pieces;
    size_t n = Pieces(*out);
    if (n == 0) return Sent({}, std::move(out));
    // Most replies fit in the socket's buffer: sent now, without a deadline
    // to set and cancel or a round through the event loop.
    if (TrySend(*out, n)) return Sent({}, std::move(out));
    stream_.expires_after(server_.opt.writeStall);
    stream_.async_write_some(
        std::span<const asio::const_buffer>(pieces.data(), n),
        [self = shared_from_this(), out](beast::error_code ec, size_t written) {
          out->sent += written;
          if (!ec && out->sent < out->head.size() + out->view.size()) return self->WriteSome(out);
          self->Sent(ec, std::move(out));
        });
  }

  // Sends what the socket takes without waiting; true when all of out is
  // gone. A failure is left for the waiting write to meet and report.
  bool TrySend(Outgoing& out, size_t n) {
    if (!nonBlocking_) return false;
    auto& socket = stream_.socket();
    beast::error_code ec;
    const size_t total = out.head.size() + out.view.size();
    while (!ec) {
      out.sent += socket.write_some(std::span<const asio::const_buffer>(out.pieces.data(), n), ec);
      if (ec || out.sent == total) break;
      n = Pieces(out);
    }
    return !ec && out.sent == total;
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
  // On the session's loop: a reply is being written; a hang-up is watched for.
  bool writing_ = false;
  bool watching_ = false;
  bool nonBlocking_ = false;  // sends and peeks return rather than wait
  int requests_ = 0;
  // Guarded by the server's lock.
  bool busy_ = false;
  bool shed_ = false;
  std::list<Session*> idleNode_;
  std::optional<std::list<Session*>::iterator> idleAt_;
};

}  // namespace emberly::server
