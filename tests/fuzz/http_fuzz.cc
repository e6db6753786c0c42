// Feeds arbitrary requests to the dashboard's router, built the way the
// connection code builds them: a first line "METHOD TARGET", header lines
// "Name: value", a blank line, then the body. The hub client knows no hub,
// so nothing is ever sent. Crashes, sanitizer reports and broken invariants
// (no reply or two, a header that could split the response, a redirect off
// the site, JSON that is not JSON, path cleaning that leaves "." or ".."
// segments) are findings.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/strings.h"
#include "history/history.h"
#include "hub/hub.h"
#include "json/json.h"
#include "server/http.h"
#include "server/metrics.h"
#include "server/server.h"
#include "server/static_files.h"
#include "server/status_cache.h"

namespace {

using namespace emberly;

void Check(bool ok, const char* what, std::string_view detail) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s: %.*s\n", what,
               int(detail.size() > 300 ? 300 : detail.size()), detail.data());
  std::abort();
}

server::Router& TheServer() {
  static server::Router* srv = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/http_fuzz." +
                       std::to_string(getpid()) + ".jsonl";
    std::remove(path.c_str());
    auto* hub = new hub::Hub("", 0, std::chrono::milliseconds(1));
    server::Options opt;
    opt.hub = hub;
    opt.history = history::Store::Open(path, std::chrono::minutes(10)).release();
    opt.publicFiles = server::PublicFileSet();
    opt.img = server::ImgFileSet();
    opt.hubInfo = [] { return server::HubInfo{}; };
    opt.rediscover = [] {};
    opt.addresses = [] { return std::vector<std::string>{"192.168.1.20"}; };
    opt.nameUrl = "http://emberly.local:8484/";
    opt.listenPort = 8484;
    opt.version = "fuzz";
    opt.workers = 2;
    opt.pollInterval = std::chrono::minutes(1);
    opt.historyHeartbeat = std::chrono::minutes(10);
    auto* status = new server::StatusCache(hub, std::chrono::seconds(4));
    return new server::Router(std::move(opt), *status, *new server::Metrics());
  }();
  return *srv;
}

bool Clean(char c) { return c != '\r' && c != '\n' && c != '\0'; }

void CheckPath(std::string_view p) {
  std::string clean = server::CleanPath(p);
  Check(!clean.empty() && clean[0] == '/', "clean path without its slash", p);
  Check(server::CleanPath(clean) == clean, "cleaning twice changes it", p);
  Check(server::IsCleanPath(p) == (clean == p), "clean test disagrees with cleaning", p);
  Check(clean.find("//") == std::string::npos, "empty segment left", clean);
  std::string probe = clean + "/";
  Check(probe.find("/./") == std::string::npos &&
            probe.find("/../") == std::string::npos,
        "dot segment left", clean);
  Check(server::UrlDecode(server::EscapePath(p), false) == p,
        "escaping does not decode back", p);
}

void CheckResponse(const server::Request& req, const server::Response& r) {
  Check(r.status >= 100 && r.status <= 599, "status out of range", req.target);
  for (const auto& [k, v] : r.headers) {
    Check(!k.empty() && std::all_of(k.begin(), k.end(), Clean), "bad header name", k);
    Check(std::all_of(v.begin(), v.end(), Clean), "header value could split the reply",
          v);
  }
  if (r.status >= 300 && r.status < 400 && r.status != 304) {
    std::string loc = r.Get("Location");
    Check(!loc.empty(), "redirect without a Location", req.target);
    // A Location a browser reads as another site is an open redirect: one
    // with a scheme, a network path (//host) or a backslash, which browsers
    // read as a slash. Relative paths ("../a") and "://" in a query are fine.
    std::string_view path = std::string_view(loc).substr(0, loc.find_first_of("?#"));
    size_t colon = path.find(':'), slash = path.find('/');
    bool scheme = colon != std::string_view::npos && colon < slash;
    Check(!scheme && !path.starts_with("//") && path.find('\\') == std::string_view::npos,
          "redirect off the site", loc);
  }
  if (r.Get("Content-Type").starts_with("application/json")) {
    std::string_view body = r.Body();
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    Check(json::Valid(body), "JSON reply is not JSON", body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto line = [&in] {
    size_t nl = in.find('\n');
    std::string_view l = in.substr(0, nl);
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  };

  server::Request req;
  std::string_view first = line();
  size_t sp = first.find(' ');
  req.method = sp == std::string_view::npos ? "GET" : std::string(first.substr(0, sp));
  req.target = std::string(sp == std::string_view::npos ? first : first.substr(sp + 1));
  bool host = false;
  for (std::string_view h = line(); !h.empty(); h = line()) {
    size_t colon = h.find(':');
    std::string_view name = h.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? "" : str::Trim(h.substr(colon + 1));
    host = host || str::EqualFold(name, "Host");
    req.headers.emplace_back(std::string(name), std::string(value));
  }
  if (!host) req.headers.emplace_back("Host", "localhost:8484");
  req.body = std::string(in);

  // Only what the HTTP parser lets through: no controls or spaces in the
  // target; and as the connection code does: a target must be a path.
  for (unsigned char c : req.target)
    if (c <= 0x20 || c == 0x7f) return 0;
  size_t q = req.target.find('?');
  req.rawPath = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  if (req.rawPath.empty() || req.rawPath[0] != '/') return 0;
  req.path = server::UrlDecode(req.rawPath, false);

  CheckPath(req.path);
  for (const std::string& part : str::Split(req.query, '&')) {
    // Without escapes the key reads as written and this part alone finds it.
    std::string key = part.substr(0, part.find('='));
    if (!part.empty() && part.find('%') == std::string::npos &&
        key.find('+') == std::string::npos)
      Check(req.Query(key).has_value(), "query parameter not found", req.query);
  }

  std::mutex mu;
  std::condition_variable cv;
  int replies = 0;
  server::Response got;
  server::Request copy = req;
  TheServer().Handle(std::move(copy), [&](server::Response r) {
    std::lock_guard lock(mu);
    if (++replies == 1) got = std::move(r);
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  Check(cv.wait_for(lock, std::chrono::seconds(8), [&] { return replies > 0; }),
        "no reply within 8 s", req.target);
  lock.unlock();
  // A second reply would come from the same work, promptly.
  std::this_thread::yield();
  lock.lock();
  Check(replies == 1, "replied twice", req.target);
  CheckResponse(req, got);
  return 0;
}
