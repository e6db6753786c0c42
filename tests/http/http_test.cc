#include "server/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "net.h"

namespace emberly::server {
namespace {

using namespace std::chrono_literals;

// A plain blocking client, so the server is tested from the outside.
class Conn {
 public:
  /// rcvbuf > 0 keeps the kernel from reading far ahead for us.
  explicit Conn(int port, int rcvbuf = 0) : s_(testing::Socket::Connect(port, rcvbuf)) {
    s_.SetRecvTimeout(5s);
  }
  bool ok() const { return s_.ok(); }
  /// False once the server has gone.
  bool Send(const std::string& s) { return s_.Send(s) == long(s.size()); }
  void HangUp() { s_.Close(); }
  // Reads one response: headers plus Content-Length bytes (none for HEAD).
  std::string ReadResponse(bool head = false) {
    std::string data = std::exchange(rest_, {});  // a reply that came with the last one
    char buf[65536];
    size_t need = std::string::npos;
    for (;;) {
      size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        size_t cl = data.find("Content-Length: ");
        size_t len = cl < end ? std::stoul(data.substr(cl + 16)) : 0;
        need = end + 4 + (head ? 0 : len);
      }
      if (need != std::string::npos && data.size() >= need) {
        std::string out = data.substr(0, need);
        rest_ = data.substr(need);
        return out;
      }
      long n = s_.Recv(buf, sizeof buf);
      if (n <= 0) return data;
      data.append(buf, size_t(n));
    }
  }
  // Reads a chunked reply: its head, and its body decoded; complete is
  // false when the connection ends before the last chunk.
  std::string ReadChunked(std::string* body, bool* complete) {
    *complete = false;
    std::string data = std::exchange(rest_, {});
    auto fill = [&](size_t n) {
      char buf[65536];
      while (data.size() < n) {
        long r = s_.Recv(buf, sizeof buf);
        if (r <= 0) return false;
        data.append(buf, size_t(r));
      }
      return true;
    };
    auto line = [&](size_t from) {
      size_t end;
      while ((end = data.find("\r\n", from)) == std::string::npos)
        if (!fill(data.size() + 1)) return std::string::npos;
      return end;
    };
    size_t end = data.find("\r\n\r\n");
    while (end == std::string::npos) {
      if (!fill(data.size() + 1)) return data;
      end = data.find("\r\n\r\n");
    }
    std::string head = data.substr(0, end + 4);
    for (size_t at = end + 4;;) {
      size_t eol = line(at);
      if (eol == std::string::npos) return head;
      size_t n = std::stoul(data.substr(at, eol - at), nullptr, 16);
      if (!fill(eol + 2 + n + 2)) return head;
      body->append(data, eol + 2, n);
      at = eol + 2 + n + 2;
      if (n == 0) {
        *complete = true;
        rest_ = data.substr(at);
        return head;
      }
    }
  }
  // Everything until the server ends the connection.
  std::string ReadToEnd() {
    std::string data = std::exchange(rest_, {});
    char buf[65536];
    for (long n; (n = s_.Recv(buf, sizeof buf)) > 0;) data.append(buf, size_t(n));
    return data;
  }
  // True when the server ends the connection, with or without a reset.
  bool Closed() {
    char c;
    long n = s_.Recv(&c, 1);
    return n == 0 || (n < 0 && testing::Socket::LastWasReset());
  }
  // True when nothing arrives and the connection stays open for a while.
  bool Quiet(std::chrono::milliseconds wait = 150ms) { return !s_.Readable(wait); }
  // Reads whatever comes until the server ends the connection, adding to
  // bytes; false when it is still open after limit.
  bool DrainToEnd(size_t& bytes, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    while (std::chrono::steady_clock::now() < deadline) {
      if (!s_.Readable(50ms)) continue;
      long n = s_.Recv(buf, sizeof buf);
      if (n <= 0) return true;  // end or reset
      bytes += size_t(n);
    }
    return false;
  }
  // Reads exactly n bytes; false when the connection ends first.
  bool ReadExactly(size_t n) {
    std::vector<char> buf(n);
    size_t got = std::min(n, rest_.size());
    rest_.erase(0, got);
    while (got < n) {
      long r = s_.Recv(buf.data() + got, n - got);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }

 private:
  testing::Socket s_;
  std::string rest_;
};

// A reply far larger than the socket buffers on both ends hold.
std::string_view BigBody() {
  static const std::string body(16 << 20, 'x');
  return body;
}

// Bytes that never repeat within a write piece, so a piece sent twice or
// out of place shows.
std::string Pattern(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = char('!' + (i * 31 + i / 4099) % 90);
  return s;
}

class TestHandler : public Handler {
 public:
  void Handle(Request req, Reply reply) override {
    {
      // Both I/O threads call in at once.
      std::lock_guard lock(mu_);
      last = req;
    }
    if (req.path == "/pattern") {
      // ?n=size&view: a view over bytes kept alive by hold, else owned.
      auto bytes = std::make_shared<const std::string>(Pattern(std::stoul(*req.Query("n"))));
      Response r;
      if (req.Query("view")) {
        r.view = std::string_view(*bytes);
        r.hold = bytes;
      } else {
        r.body = *bytes;
      }
      reply(r);
      return;
    }
    if (req.path == "/slow") {
      // Answer from another thread once released, like hub work does.
      std::thread([this, reply] {
        release.get_future().wait();
        Response r;
        r.body = "slow";
        reply(r);
      }).detach();
      return;
    }
    if (req.path == "/view") {
      Response r;
      r.view = std::string_view("uncopied bytes");
      reply(r);
      return;
    }
    if (req.path == "/big") {
      Response r;
      r.view = BigBody();
      reply(r);
      return;
    }
    if (req.path == "/stream") {
      Response r;
      r.Set("Content-Type", "text/csv");
      r.stream = Stream(std::stoul(*req.Query("pieces")), std::stoul(*req.Query("size")),
                        req.Query("fail") ? std::stoul(*req.Query("fail")) : SIZE_MAX);
      reply(r);
      return;
    }
    if (req.path == "/never") {
      std::lock_guard lock(mu_);
      parked.push_back(reply);
      return;
    }
    Response r;
    r.Set("Content-Type", "text/plain");
    r.body = "path=" + req.path + " body=" + std::to_string(req.body.size()) +
             (req.bodyTruncated ? " cut" : "") +
             " force=" + (req.Query("force") ? "[" + *req.Query("force") + "]" : "-");
    reply(r);
  }
  // Waits until n requests are parked, and hands them over.
  std::vector<Reply> Parked(size_t n, std::chrono::seconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (parked.size() >= n || std::chrono::steady_clock::now() > deadline) return parked;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  Request Last() {
    std::lock_guard lock(mu_);
    return last;
  }
  Request last;  // guarded by mu_
  std::promise<void> release;
  std::vector<Reply> parked;

  // What the streamed replies did: pieces made, streams alive, and pieces
  // asked for outside the workers handed over.
  struct StreamCounts {
    std::atomic<size_t> made = 0, alive = 0, offWorker = 0;
  };
  std::shared_ptr<StreamCounts> counts = std::make_shared<StreamCounts>();

  // pieces of Pattern(size) each, then the end; an error instead of piece fail.
  std::shared_ptr<BodyStream> Stream(size_t pieces, size_t size, size_t fail) {
    struct State {
      std::shared_ptr<StreamCounts> counts;
      size_t pieces, size, fail, next = 0;
      explicit State(std::shared_ptr<StreamCounts> c) : counts(std::move(c)) { ++counts->alive; }
      ~State() { --counts->alive; }
    };
    auto st = std::make_shared<State>(counts);
    st->pieces = pieces, st->size = size, st->fail = fail;
    Post post = [this](std::function<void()> fn) {
      boost::asio::post(workers_, [fn = std::move(fn)] {
        onWorker = true;
        fn();
        onWorker = false;
      });
    };
    return std::make_shared<BodyStream>(BodyStream{post, [st]() -> Result<std::string> {
      if (!onWorker) ++st->counts->offWorker;
      if (st->next == st->fail) return Fail("disk gone");
      if (st->next == st->pieces) return std::string();
      ++st->counts->made;
      return Pattern(st->size).substr(st->next++ % 7);
    }});
  }
  static std::string StreamBody(size_t pieces, size_t size) {
    std::string out;
    for (size_t i = 0; i < pieces; ++i) out += Pattern(size).substr(i % 7);
    return out;
  }

 private:
  static thread_local bool onWorker;
  std::mutex mu_;
  boost::asio::thread_pool workers_{2};
};
thread_local bool TestHandler::onWorker = false;

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpServer>(handler_, nullptr, HttpOptions{.headerLimit = 300ms});
    auto port = server_->Listen("127.0.0.1", 0);
    ASSERT_TRUE(port) << port.error().message;
    port_ = *port;
  }
  TestHandler handler_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

TEST_F(HttpTest, KeepAliveHeadAndDecoding) {
  Conn c(port_);
  ASSERT_TRUE(c.ok());
  c.Send("GET /a%20b?force=1&x HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string r1 = c.ReadResponse();
  EXPECT_TRUE(r1.starts_with("HTTP/1.1 200 OK\r\n")) << r1;
  EXPECT_TRUE(r1.ends_with("path=/a b body=0 force=[1]")) << r1;
  EXPECT_EQ(handler_.Last().rawPath, "/a%20b");

  c.Send("HEAD /q?force HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string r2 = c.ReadResponse(true);
  EXPECT_NE(r2.find("Content-Length: 23\r\n"), std::string::npos) << r2;
  EXPECT_TRUE(r2.ends_with("\r\n\r\n")) << "HEAD carries no body";

  c.Send("GET /view HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string v = c.ReadResponse();
  EXPECT_NE(v.find("Content-Length: 14\r\n"), std::string::npos) << v;
  EXPECT_TRUE(v.ends_with("\r\n\r\nuncopied bytes")) << v;
  c.Send("HEAD /view HTTP/1.1\r\nHost: h\r\n\r\n");
  v = c.ReadResponse(true);
  EXPECT_NE(v.find("Content-Length: 14\r\n"), std::string::npos) << v;
  EXPECT_TRUE(v.ends_with("\r\n\r\n")) << v;

  c.Send("GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(c.ReadResponse().starts_with("HTTP/1.1 400")) << "bad escape";
}

TEST_F(HttpTest, RepliesOfEverySizeArriveByteForByte) {
  // Around the 64 KB write piece, with the header in the first piece.
  for (size_t n : {size_t(0), size_t(1), size_t(65536 - 120), size_t(65536), size_t(65537),
                   size_t(200003)}) {
    for (bool view : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (view ? " view" : " owned"));
      Conn c(port_);
      std::string target = "/pattern?n=" + std::to_string(n) + (view ? "&view" : "");
      c.Send("GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n");
      std::string r = c.ReadResponse();
      size_t end = r.find("\r\n\r\n");
      ASSERT_NE(end, std::string::npos) << r.substr(0, 200);
      EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n")) << r.substr(0, 200);
      EXPECT_NE(r.find("Content-Length: " + std::to_string(n) + "\r\n"), std::string::npos);
      EXPECT_TRUE(r.substr(end + 4) == Pattern(n));
      // The connection stays open, and a closing request gets told so.
      c.Send("GET " + target + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
      r = c.ReadResponse();
      end = r.find("\r\n\r\n");
      ASSERT_NE(end, std::string::npos);
      EXPECT_NE(r.substr(0, end).find("Connection: close"), std::string::npos);
      EXPECT_TRUE(r.substr(end + 4) == Pattern(n));
      EXPECT_TRUE(c.Closed());
    }
  }
}

TEST_F(HttpTest, BodiesAreCappedNotRefused) {
  Conn c(port_);
  std::string body(kMaxBody + 5000, 'a');
  c.Send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n");
  std::string cont = c.ReadResponse(true);
  EXPECT_TRUE(cont.starts_with("HTTP/1.1 100 Continue")) << cont;
  c.Send(body);
  std::string r = c.ReadResponse();
  EXPECT_TRUE(r.ends_with("body=" + std::to_string(kMaxBody) + " cut force=-")) << r.substr(0, 200);
}

TEST_F(HttpTest, SlowReplyDoesNotHoldOthersAndIdleHeaderTimesOut) {
  Conn slow(port_);
  slow.Send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
  std::this_thread::sleep_for(50ms);
  for (int i = 0; i < 5; ++i) {
    Conn fast(port_);
    fast.Send("GET /fast HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(fast.ReadResponse().ends_with("path=/fast body=0 force=-"));
  }
  handler_.release.set_value();
  EXPECT_TRUE(slow.ReadResponse().ends_with("slow"));

  Conn silent(port_);  // sends no header: closed after the header limit
  EXPECT_TRUE(silent.Closed());
}

TEST_F(HttpTest, AHangUpIsNoticedWhileTheHandlerWorks) {
  auto goneWithin = [](const Request& req, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!req.clientGone->load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return req.clientGone->load();
  };
  // A pipelined request behind the first is no hang-up.
  Conn keeps(port_);
  keeps.Send("GET /never HTTP/1.1\r\nHost: h\r\n\r\nGET /fast HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(handler_.Parked(1).size(), 1u);
  const Request first = handler_.Last();
  ASSERT_TRUE(first.clientGone);
  EXPECT_FALSE(goneWithin(first, 200ms));

  Conn leaves(port_);
  leaves.Send("GET /never HTTP/1.1\r\nHost: h\r\n\r\n");
  auto parked = handler_.Parked(2);
  ASSERT_EQ(parked.size(), 2u);
  const Request second = handler_.Last();
  leaves.HangUp();
  EXPECT_TRUE(goneWithin(second, 5s));
  EXPECT_FALSE(first.clientGone->load());

  // The kept connection still gets both replies, in order.
  Response r;
  r.body = "late";
  parked[0](r);
  parked[1](r);
  EXPECT_TRUE(keeps.ReadResponse().ends_with("late"));
  EXPECT_TRUE(keeps.ReadResponse().ends_with("path=/fast body=0 force=-"));
}

TEST_F(HttpTest, PortTakenIsReported) {
  HttpServer other(handler_, nullptr);
  auto again = other.Listen("127.0.0.1", port_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "listen tcp 127.0.0.1:" + std::to_string(port_) +
                                       ": bind: address already in use");
}

TEST_F(HttpTest, ShutdownWaitsAtMostTheGrace) {
  Conn idle(port_);
  Conn stuck(port_);
  stuck.Send("GET /never HTTP/1.1\r\nHost: h\r\n\r\n");
  auto parked = handler_.Parked(1);
  auto start = std::chrono::steady_clock::now();
  server_->Shutdown(400ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(idle.Closed());
  EXPECT_TRUE(stuck.Closed());
  Conn after(port_);
  EXPECT_FALSE(after.ok()) << "listener closed";
  for (auto& r : parked) r(Response{});  // late replies are harmless
}

// Every deadline short, so each slow client shows within a second.
class SlowClientTest : public HttpTest {
 protected:
  void SetUp() override { Start(300ms); }
  void Start(std::chrono::milliseconds stall) {
    HttpOptions o;
    o.headerLimit = o.idleLimit = o.bodyLimit = 300ms;
    o.writeStall = stall;
    server_.reset();
    server_ = std::make_unique<HttpServer>(handler_, nullptr, o);
    auto port = server_->Listen("127.0.0.1", 0);
    ASSERT_TRUE(port) << port.error().message;
    port_ = *port;
  }
};

TEST_F(SlowClientTest, EachKindOfSlowClientIsCutOff) {
  struct Case {
    const char* name;
    std::string request;
    bool trickle;                   // one more body byte every 50 ms
    std::chrono::milliseconds nap;  // not reading at all at first
    size_t mostBytes;               // of reply the client may see
  };
  const std::string post = "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n";
  const Case cases[] = {
      {"trickling body", post + "\r\n", true, 0ms, 0},
      {"silent after headers", post + "\r\n", false, 0ms, 0},
      {"silent after 100 Continue", post + "Expect: 100-continue\r\n\r\n", false, 0ms, 25},
      {"half a header", "GET /fast HTTP/1.1\r\nHost:", false, 0ms, 0},
      {"never reads the reply", "GET /big HTTP/1.1\r\nHost: h\r\n\r\n", false, 1500ms,
       BigBody().size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(port_, 4096);
    ASSERT_TRUE(conn.Send(c.request));
    auto start = std::chrono::steady_clock::now();
    size_t bytes = 0;
    bool ended = false;
    if (c.trickle) {
      for (int i = 0; i < 60 && !ended; ++i) {
        ended = !conn.Send("a") || conn.DrainToEnd(bytes, 50ms);
      }
    } else {
      std::this_thread::sleep_for(c.nap);
      ended = conn.DrainToEnd(bytes, 3s);
    }
    EXPECT_TRUE(ended) << "still open";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s + c.nap);
    EXPECT_LE(bytes, c.mostBytes);
  }
  // The server is still there for a client that keeps up.
  Conn fine(port_);
  fine.Send("GET /fast HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(fine.ReadResponse().ends_with("path=/fast body=0 force=-"));
}

TEST_F(SlowClientTest, SlowButSteadyReaderGetsTheWholeReply) {
  // 16 pauses of 100 ms: 1.6 s in all, yet never a second without progress,
  // so only a per-write deadline lets this through. The second leaves room
  // for a machine busy with sanitizer and browser runs.
  Start(1s);
  Conn conn(port_, 4096);
  conn.Send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string head = conn.ReadResponse(true);
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  size_t left = BigBody().size();
  while (left > 0) {
    std::this_thread::sleep_for(100ms);
    size_t n = std::min<size_t>(left, 1 << 20);
    ASSERT_TRUE(conn.ReadExactly(n)) << left << " bytes never came";
    left -= n;
  }
}

TEST_F(HttpTest, StreamedBodyIsChunkedAndKeepsTheConnection) {
  Conn c(port_);
  c.Send("GET /stream?pieces=5&size=70000 HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string body;
  bool complete;
  std::string head = c.ReadChunked(&body, &complete);
  EXPECT_TRUE(complete);
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/csv\r\n"), std::string::npos) << head;
  EXPECT_TRUE(body == TestHandler::StreamBody(5, 70000));

  // HEAD: the head alone, nothing made.
  const size_t made = handler_.counts->made;
  c.Send("HEAD /stream?pieces=5&size=10 HTTP/1.1\r\nHost: h\r\n\r\n");
  head = c.ReadResponse(true);
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  c.Send("GET /fast HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(c.ReadResponse().ends_with("path=/fast body=0 force=-")) << "kept alive";
  EXPECT_EQ(handler_.counts->made, made);
  EXPECT_EQ(handler_.counts->offWorker, 0u) << "pieces are made on the workers only";

  // HTTP/1.0 knows no chunks: the body as it is, ended by closing.
  Conn old(port_);
  old.Send("GET /stream?pieces=3&size=1000 HTTP/1.0\r\nHost: h\r\n\r\n");
  std::string all = old.ReadToEnd();
  EXPECT_EQ(all.find("Transfer-Encoding"), std::string::npos) << all.substr(0, 300);
  EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos) << all.substr(0, 300);
  EXPECT_TRUE(all.ends_with("\r\n\r\n" + TestHandler::StreamBody(3, 1000)));
}

// A client that stops reading holds the making up: the next piece waits for
// the last one's write. Once it goes, the stream and what it holds go too.
TEST_F(HttpTest, StreamWaitsForItsReaderAndEndsWhenItGoes) {
  {
    Conn c(port_, 4096);
    c.Send("GET /stream?pieces=2000&size=65536 HTTP/1.1\r\nHost: h\r\n\r\n");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(handler_.counts->alive, 1u);
    // Socket buffers hold a few MB at most: far from the 128 MB in all.
    EXPECT_LT(handler_.counts->made, 200u);
  }
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (handler_.counts->alive > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(handler_.counts->alive, 0u) << "the stream outlived its client";
  EXPECT_LT(handler_.counts->made, 200u);
}

TEST_F(HttpTest, AnErrorMidStreamCutsTheReplyOff) {
  Conn c(port_);
  c.Send("GET /stream?pieces=5&size=100&fail=2 HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string body;
  bool complete;
  std::string head = c.ReadChunked(&body, &complete);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_FALSE(complete) << "a cut-off body has no last chunk";
  EXPECT_TRUE(body == TestHandler::StreamBody(2, 100));
  EXPECT_TRUE(c.Closed());
}

// Three connections at most; the oldest idle one makes room for a newcomer,
// and when all are busy the newcomer is turned away.
TEST(HttpCapTest, ShedsTheOldestIdleThenRefusesWhenAllAreBusy) {
  TestHandler handler;
  HttpOptions o;
  o.maxConnections = 3;
  HttpServer server(handler, nullptr, o);
  auto port = server.Listen("127.0.0.1", 0);
  ASSERT_TRUE(port);

  // Each one idle before the next arrives fixes the order in which they
  // went idle, however busy the machine is.
  auto idleOne = [&](size_t count) {
    auto conn = std::make_unique<Conn>(*port);
    conn->Send("GET /fast HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(conn->ReadResponse().ends_with("path=/fast body=0 force=-"));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.Connections().idle < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return conn;
  };
  auto ua = idleOne(1), ub = idleOne(2), uc = idleOne(3);
  Conn &a = *ua, &b = *ub, &c = *uc;
  Conn d(*port);
  d.Send("GET /fast HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(d.ReadResponse().ends_with("path=/fast body=0 force=-"));
  EXPECT_TRUE(a.Closed()) << "idle longest";
  EXPECT_TRUE(b.Quiet());
  EXPECT_TRUE(c.Quiet());

  for (Conn* busy : {&b, &c, &d}) busy->Send("GET /never HTTP/1.1\r\nHost: h\r\n\r\n");
  auto parked = handler.Parked(3);
  ASSERT_EQ(parked.size(), 3u);
  Conn e(*port);
  e.Send("GET /fast HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(e.Closed()) << "refused without an answer";

  for (auto& r : parked) r(Response{});
  for (Conn* busy : {&b, &c, &d})
    EXPECT_TRUE(busy->ReadResponse().starts_with("HTTP/1.1 200")) << "busy ones are kept";
}

TEST(HttpCapTest, DefaultCapKeepsAReserveOfDescriptors) {
  struct Case {
    long limit;
    size_t cap;
  };
  for (Case c : {Case{0, 4096}, Case{64, 16}, Case{256, 128}, Case{1024, 896},
                 Case{4096, 3584}, Case{65536, 4096}})
    EXPECT_EQ(DefaultMaxConnections(c.limit), c.cap) << c.limit;
}

}  // namespace
}  // namespace emberly::server
