#include "server/routes.h"

#include <algorithm>
#include <set>

#include "base/strings.h"
#include "server/reply.h"
#include "server/static_files.h"

namespace emberly::server {

namespace {

std::string WithQuery(std::string location, const std::string& rawQuery) {
  if (!rawQuery.empty()) location += "?" + rawQuery;
  return location;
}

// A file reply with Cache-Control: value unless it names its own.
Response Cached(Response r, const char* value) {
  if (!r.Has("Cache-Control")) r.Set("Cache-Control", value);
  return r;
}

}  // namespace

void RouteTable::Add(std::string method, std::string pattern, RouteFn fn) {
  const bool folder = pattern.back() == '/';
  routes_.push_back({std::move(method), std::move(pattern), folder, std::move(fn)});
}

void RouteTable::Dispatch(Request& req, Reply& reply) const {
  // Nearly every path is clean already, and needs no copy.
  std::string cleaned;
  std::string_view clean = req.path;
  if (!IsCleanPath(clean)) clean = cleaned = CleanPath(req.path);

  const Route* best = nullptr;
  bool matched = false;  // by some route, whatever its method
  bool exact = false;    // some route is this very path
  bool slashed = false;  // some folder route is this path and a slash
  for (const Route& r : routes_) {
    exact = exact || r.pattern == clean;
    slashed = slashed || (r.folder && r.pattern.size() == clean.size() + 1 &&
                          r.pattern.starts_with(clean));
    if (!r.Serves(clean)) continue;
    matched = true;
    if (r.method != req.method && (r.method != "GET" || req.method != "HEAD")) continue;
    // An exact path beats any folder; a deeper folder beats a shallower one.
    auto rank = [](const Route& x) { return x.folder ? x.pattern.size() : std::string::npos; };
    if (!best || rank(r) > rank(*best)) best = &r;
  }
  // A folder route asked for without its slash: send the browser there.
  if (clean.back() != '/' && !exact && slashed) {
    reply(Redirect(WithQuery(EscapePath(std::string(clean) + "/"), req.query), 301, req.method));
    return;
  }
  if (clean != req.path) {
    reply(Redirect(WithQuery(EscapePath(clean), req.query), 301, req.method));
    return;
  }
  if (best) return best->fn(req, reply);
  if (!matched) return reply(NotFound());

  std::set<std::string> allowed;
  for (const Route& r : routes_) {
    if (!r.Serves(clean)) continue;
    allowed.insert(r.method);
    if (r.method == "GET") allowed.insert("HEAD");
  }
  Response r = PlainError(405, "Method Not Allowed");
  r.Set("Allow", str::Join(std::vector<std::string>(allowed.begin(), allowed.end()), ", "));
  reply(std::move(r));
}

void FileRoutes(RouteTable& table, const RouteDeps& deps) {
  const Options& opt = deps.opt;
  table.Add("GET", "/img/", [&opt](Request& req, Reply& reply) {
    std::string_view below = std::string_view(req.path).substr(5);
    reply(Cached(ServeFiles(opt.img, "/" + std::string(below), req.query, ConditionsOf(req)),
                 "public, max-age=86400"));
  });
  table.Add("GET", "/", [&opt](Request& req, Reply& reply) {
    reply(Cached(ServeFiles(opt.publicFiles, req.path, req.query, ConditionsOf(req)), "no-cache"));
  });
}

}  // namespace emberly::server
