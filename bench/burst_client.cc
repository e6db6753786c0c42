// The load side of bench/burst_bench.sh: a burst of simultaneous changes
// (POST /api/action setTemp), each caller giving up after a while as a
// browser would, while one probe times GET /api/status and GET
// /api/climate throughout. Prints one line of key=value figures.
//   burst_client PORT REQUESTS GIVE_UP_SECONDS PROBE_SECONDS ZONE
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Wall-clock rather than steady time, so the printed last give-up moment can be compared with
// timestamps from other processes.
int64_t UnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Filled only by done callbacks running on the one io thread, so no locking is needed.
// lastGiveUpMs stays 0 if no caller gave up.
struct Tally {
  int ok = 0, full = 0, notSent = 0, other = 0, gaveUp = 0, failed = 0;
  int64_t lastGiveUpMs = 0;
};

// One request on its own connection; done gets the status (0: gave up or
// failed) once the whole reply is in or the time is up.
class Call : public std::enable_shared_from_this<Call> {
 public:
  // done runs at most once, with the HTTP status (0 when none was read), the raw reply text, and
  // whether the time limit fired.
  Call(asio::io_context& io, int port, std::string request, std::chrono::seconds limit,
       std::function<void(int, const std::string&, bool)> done)
      : socket_(io), timer_(io), port_(port), request_(std::move(request)), limit_(limit),
        done_(std::move(done)) {}

  // The timer is armed before connecting, so the limit covers connect, write and read together.
  // Each handler holds a shared pointer to the Call, keeping it alive after the caller's temporary
  // is gone.
  void Start() {
    auto self = shared_from_this();
    timer_.expires_after(limit_);
    timer_.async_wait([self](boost::system::error_code ec) {
      // An aborted wait means Finish already cancelled the timer.
      if (ec || self->finished_) return;
      self->Finish(0, true);  // the caller leaves: its connection closes
    });
    socket_.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_),
                          [self](boost::system::error_code ec) {
                            if (ec) return self->Finish(0, false);
                            asio::async_write(self->socket_, asio::buffer(self->request_),
                                              [self](boost::system::error_code ec, size_t) {
                                                if (ec) return self->Finish(0, false);
                                                self->Read();
                                              });
                          });
  }

 private:
  // Reading stops once Complete says the reply is whole, or on any error, including end of stream.
  // A server that closes after replying is still counted with its status.
  void Read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buf_), [self](boost::system::error_code ec, size_t n) {
      self->reply_.append(self->buf_, n);
      if (!ec && !self->Complete()) return self->Read();
      int status = 0;
      // The status code starts at offset 9, after "HTTP/1.1 ". atoi stops at the following space,
      // so "HTTP/1.1 503 Service Unavailable" gives 503. A reply of 12 bytes or fewer gives 0.
      if (self->reply_.size() > 12) status = std::atoi(self->reply_.c_str() + 9);
      self->Finish(status, false);
    });
  }
  // A reply is complete when the headers have ended and as many body bytes as Content-Length names
  // have arrived. Example: with the header end at offset 100 and Content-Length: 20, 124 bytes are
  // needed. Without that header, only end of stream finishes the read.
  bool Complete() const {
    size_t end = reply_.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t cl = reply_.find("Content-Length: ");
    if (cl == std::string::npos || cl > end) return false;
    return reply_.size() >= end + 4 + std::stoul(reply_.substr(cl + 16));
  }
  // finished_ keeps the timer path and the I/O path from both reporting. Closing the socket makes
  // a pending read complete with an error, and that handler's later Finish returns at once.
  void Finish(int status, bool gaveUp) {
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    boost::system::error_code ec;
    socket_.close(ec);
    done_(status, reply_, gaveUp);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  int port_;
  std::string request_;
  std::chrono::seconds limit_;
  std::function<void(int, const std::string&, bool)> done_;
  char buf_[4096];
  std::string reply_;
  bool finished_ = false;
};

// Percent-encodes every byte other than letters, digits, '-', '_' and '.'. So "Hall & Stairs"
// becomes "Hall%20%26%20Stairs" for the query string.
std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string Get(const std::string& target) {
  // Connection: close lets the server's end of stream mark the end of a reply that Complete cannot
  // size.
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8484\r\nConnection: close\r\n\r\n";
}

// Each probe in turn, every half second, until the time is up.
struct Probe {
  asio::io_context& io;
  int port;
  std::string target;
  Clock::time_point until;
  // Round-trip times in milliseconds. failures counts answers other than 200, including timeouts
  // and connection errors.
  std::vector<double> ms{};
  int failures = 0;
  asio::steady_timer timer{io};

  // The next GET is scheduled 500 ms after each answer, so a probe's requests never overlap. The
  // chain stops by itself once until passes, which lets io.run return.
  void Next() {
    if (Clock::now() >= until) return;
    auto start = Clock::now();
    std::make_shared<Call>(io, port, Get(target), std::chrono::seconds(30),
                           [this, start](int status, const std::string&, bool) {
                             if (status != 200) ++failures;
                             ms.push_back(std::chrono::duration<double, std::milli>(
                                              Clock::now() - start).count());
                             timer.expires_after(std::chrono::milliseconds(500));
                             timer.async_wait([this](boost::system::error_code) { Next(); });
                           })
        ->Start();
  }
  std::string Summary(const char* name) {
    if (ms.empty()) return std::string(name) + "_n=0";
    std::sort(ms.begin(), ms.end());
    // Nearest rank on the sorted times: with 10 samples p50 is ms[5] and p95 is ms[9], the same as
    // the maximum.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
    char out[256];
    std::snprintf(out, sizeof out, "%s_n=%zu %s_failed=%d %s_p50_ms=%.0f %s_p95_ms=%.0f %s_max_ms=%.0f",
                  name, ms.size(), name, failures, name, at(0.5), name, at(0.95), name, ms.back());
    return out;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: burst_client PORT REQUESTS GIVE_UP_SECONDS PROBE_SECONDS ZONE\n");
    return 2;
  }
  // atoi turns a non-numeric argument into 0.
  const int port = std::atoi(argv[1]);
  const int n = std::atoi(argv[2]);
  const auto giveUp = std::chrono::seconds(std::atoi(argv[3]));
  const auto probeFor = std::chrono::seconds(std::atoi(argv[4]));
  const std::string zone = argv[5];

  asio::io_context io;
  Tally t;
  const std::string body = "{\"action\":\"setTemp\",\"zones\":[\"" + zone + "\"],\"temp\":21}";
  const std::string post = "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1:8484\r\n"
                           "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
  // All n calls are queued before io.run, so their connects reach the server together.
  for (int i = 0; i < n; ++i) {
    std::make_shared<Call>(io, port, post, giveUp,
                           [&t](int status, const std::string& reply, bool gaveUp) {
                             if (gaveUp) {
                               ++t.gaveUp;
                               t.lastGiveUpMs = std::max(t.lastGiveUpMs, UnixMillis());
                             } else if (status == 200) {
                               ++t.ok;
                             } else if (status == 503 && reply.find("too many") != std::string::npos) {
                               ++t.full;
                             } else if (status == 503) {
                               ++t.notSent;
                             } else if (status == 0) {
                               ++t.failed;
                             } else {
                               ++t.other;
                             }
                           })
        ->Start();
  }
  // Probing starts with the burst and lasts PROBE_SECONDS, which may be longer than the burst
  // itself.
  const auto until = Clock::now() + probeFor;
  Probe status{io, port, "/api/status", until};
  Probe climate{io, port, "/api/climate?zone=" + Escaped(zone), until};
  status.Next();
  climate.Next();
  // Returns once every Call has finished and both probes have stopped.
  io.run();
  std::printf("answered=%d refused_full=%d refused_not_sent=%d other=%d failed=%d gave_up=%d "
              "last_give_up_ms=%lld %s %s\n",
              t.ok, t.full, t.notSent, t.other, t.failed, t.gaveUp, (long long)t.lastGiveUpMs,
              status.Summary("status").c_str(), climate.Summary("climate").c_str());
  return 0;
}
