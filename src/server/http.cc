// The listener: accepts connections within the cap (shedding the longest
// idle one at it), starts their sessions, and shuts them all down in order.
#include <future>

#include "server/http_internal.h"
#include "server/http_session.h"

namespace emberly::server {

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
      NextLoop(), [this, acceptor](beast::error_code ec, tcp::socket socket) {
        OnAccept(acceptor, ec, std::move(socket));
      });
}

void HttpServer::Impl::OnAccept(std::shared_ptr<tcp::acceptor> acceptor,
                                beast::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
  if (!ec) {
    // At the cap a newcomer costs an idle connection; the next is accepted
    // once that one is closed on its own loop, so descriptors are given back
    // as fast as they are taken.
    if (auto victim = Admit(std::move(socket))) return CloseThenAccept(victim, acceptor);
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
  // Its descriptor is free once it is closed: try again straight after.
  if (victim) return CloseThenAccept(victim, acceptor);
  // Retrying at once would spin while the cause lasts.
  auto timer = std::make_shared<asio::steady_timer>(acceptor->get_executor(), kAcceptBackoff);
  timer->async_wait([this, acceptor, timer](beast::error_code) { Accept(acceptor); });
}

void HttpServer::Impl::CloseThenAccept(std::shared_ptr<Session> victim,
                                        std::shared_ptr<tcp::acceptor> acceptor) {
  asio::post(victim->executor(), [this, victim, acceptor] {
    victim->Close();
    asio::post(acceptor->get_executor(), [this, acceptor] { Accept(acceptor); });
  });
}

std::shared_ptr<Session> HttpServer::Impl::Admit(tcp::socket socket) {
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
  if (line) Logf(*line);
  if (!admit) {
    socket.close(ec);
    return nullptr;
  }
  std::make_shared<Session>(std::move(socket), *this)->Start();
  return victim;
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
      if (auto t = weak.lock()) held.push_back(t->Take());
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
    tcp::resolver resolver(impl_->loops.front().ioc);
    auto results = resolver.resolve(host, std::to_string(port),
                                    tcp::resolver::passive, ec);
    if (ec || results.empty()) return fail("lookup " + host, ec);
    endpoint = results.begin()->endpoint();
  }
  if (port < 0 || port > 65535)
    return Fail("listen tcp " + address + ": invalid port");

  auto acceptor = std::make_shared<tcp::acceptor>(impl_->loops.front().ioc);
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
  for (auto& loop : s.loops) {
    loop.work.reset();
    loop.ioc.stop();
  }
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

