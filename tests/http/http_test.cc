#include "server/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace emberly::server {
namespace {

using namespace std::chrono_literals;

// A plain blocking client, so the server is tested from the outside.
class Conn {
 public:
  explicit Conn(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Conn() { close(fd_); }
  bool ok() const { return ok_; }
  void Send(const std::string& s) { (void)!write(fd_, s.data(), s.size()); }
  // Reads one response: headers plus Content-Length bytes (none for HEAD).
  std::string ReadResponse(bool head = false) {
    std::string data;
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
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return data;
      data.append(buf, size_t(n));
    }
  }
  // True when the server closes the connection (read returns 0).
  bool Closed() {
    char c;
    return read(fd_, &c, 1) == 0;
  }

 private:
  int fd_;
  bool ok_ = false;
  std::string rest_;
};

class TestHandler : public Handler {
 public:
  void Handle(Request req, Reply reply) override {
    last = req;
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
    if (req.path == "/never") {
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
  Request last;
  std::promise<void> release;
  std::vector<Reply> parked;
};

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
  EXPECT_EQ(handler_.last.rawPath, "/a%20b");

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
  std::this_thread::sleep_for(50ms);
  auto start = std::chrono::steady_clock::now();
  server_->Shutdown(400ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(idle.Closed());
  EXPECT_TRUE(stuck.Closed());
  Conn after(port_);
  EXPECT_FALSE(after.ok()) << "listener closed";
  for (auto& r : handler_.parked) r(Response{});  // late replies are harmless
}

}  // namespace
}  // namespace emberly::server
