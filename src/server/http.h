// HTTP serving: Beast listeners sharing one Handler. Requests are handed over
// whole (body capped); a handler answers through Reply, from any thread, so
// work that waits on the hub runs elsewhere and never holds up the I/O threads.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"

namespace emberly::server {

/// Bodies beyond this are read off the wire but not kept.
inline constexpr size_t kMaxBody = 1 << 20;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;   // "GET", "HEAD", "POST", ...
  std::string target;   // as sent: "/api/status?force"
  std::string path;     // target before '?', percent-decoded
  std::string rawPath;  // target before '?', as sent
  std::string query;    // after '?', undecoded; empty when none
  Headers headers;
  std::string body;            // the first kMaxBody bytes
  bool bodyTruncated = false;  // more than kMaxBody bytes were sent
  /// Turns true when the client hangs up before its reply; null where
  /// nobody watches (requests made in tests).
  std::shared_ptr<const std::atomic<bool>> clientGone;

  /// First header of that name (letter case ignored); empty when none.
  std::string Header(std::string_view name) const;
  /// First value of a query parameter, decoded; nullopt when absent.
  std::optional<std::string> Query(std::string_view name) const;
};

/// A body made while it is sent, piece by piece (chunked). next is asked for
/// a piece only once the one before is written, and always through post, so
/// the making (disk reads) runs off the I/O threads. An empty piece ends the
/// body; an error ends the connection, which the client sees as a cut-off
/// body. A client that goes drops the stream and whatever it holds.
using Post = std::function<void(std::function<void()>)>;
struct BodyStream {
  Post post;
  std::function<Result<std::string>()> next;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  /// A body sent without copying, in place of body when set: the bytes stay
  /// valid while hold lives (or for ever, for built-in files).
  std::optional<std::string_view> view;
  std::shared_ptr<const void> hold;
  /// A body made as it is sent, in place of body and view when set.
  std::shared_ptr<BodyStream> stream;

  std::string_view Body() const { return view ? *view : std::string_view(body); }

  /// Replaces every header of that name.
  void Set(std::string_view name, std::string value);
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
};

/// Call exactly once, from any thread.
using Reply = std::function<void(Response)>;

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Handle(Request req, Reply reply) = 0;
};

/// Limits that keep slow or silent clients and floods of connections from
/// locking others out.
struct HttpOptions {
  /// A new connection's first request header must be in by then.
  std::chrono::milliseconds headerLimit = std::chrono::seconds(10);
  /// A kept-alive connection may wait this long for its next request.
  std::chrono::milliseconds idleLimit = std::chrono::seconds(60);
  /// The whole body of a request must be in by then.
  std::chrono::milliseconds bodyLimit = std::chrono::seconds(30);
  /// A reply whose write makes no progress for this long ends the connection.
  std::chrono::milliseconds writeStall = std::chrono::seconds(30);
  /// Open connections at most; 0 picks DefaultMaxConnections(). At the cap
  /// the connection idle longest is closed for a new one, and a new one is
  /// refused when every open connection is busy.
  size_t maxConnections = 0;
};

/// The connection cap for a soft descriptor limit (0: none known): the
/// limit less a reserve for hub exchanges, the sweep's probes, files and
/// the process's own descriptors, kept within [16, 4096].
size_t DefaultMaxConnections(long fileLimit);

class HttpServer {
 public:
  /// log receives "http: %v" lines for serving failures (may be null).
  HttpServer(Handler& handler, Logger* log, HttpOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Opens a listener on host:port ("[host]" for IPv6 literals) and starts
  /// accepting. Returns the bound port (useful with port 0). Errors read
  /// "listen tcp ADDR: bind: address already in use".
  Result<int> Listen(const std::string& host, int port);

  /// Closes every listener, closes idle connections, gives requests in
  /// progress up to grace to finish, then closes the rest. Idempotent.
  void Shutdown(std::chrono::milliseconds grace);

  /// Connections open now, and those of them waiting for a request.
  struct Counts {
    size_t open = 0, idle = 0;
  };
  Counts Connections() const;

  struct Impl;  // public only so the connection code can name it

 private:
  std::unique_ptr<Impl> impl_;
};

/// Percent-decodes a path or query component ('+' as space when query).
std::string UrlDecode(std::string_view s, bool query);

}  // namespace emberly::server
