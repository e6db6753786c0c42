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

// Wraps fn so every reply carries Cache-Control: value.
RouteFn CacheHeader(std::string value, RouteFn fn) {
  return [value = std::move(value), fn = std::move(fn)](Request& req, Reply& reply) {
    Reply outer = std::move(reply);
    Reply inner = [value, outer = std::move(outer)](Response r) {
      if (r.Get("Cache-Control").empty()) r.Set("Cache-Control", value);
      outer(std::move(r));
    };
    fn(req, inner);
  };
}

}  // namespace

void RouteTable::Add(std::string method, std::string pattern, RouteFn fn) {
  const bool folder = pattern.back() == '/';
  routes_.push_back({std::move(method), std::move(pattern), folder, std::move(fn)});
}

void RouteTable::Dispatch(Request& req, Reply& reply) const {
  const std::string clean = CleanPath(req.path);

  auto exact = [&](const std::string& p) {
    return std::any_of(routes_.begin(), routes_.end(),
                       [&](const Route& r) { return r.pattern == p; });
  };
  // A folder route asked for without its slash: send the browser there.
  if (clean.back() != '/' && !exact(clean) && exact(clean + "/")) {
    reply(Redirect(WithQuery(EscapePath(clean + "/"), req.query), 301, req.method));
    return;
  }
  if (clean != req.path) {
    reply(Redirect(WithQuery(EscapePath(clean), req.query), 301, req.method));
    return;
  }

  const Route* best = nullptr;
  std::set<std::string> allowed;
  for (const Route& r : routes_) {
    bool folder = r.pattern.back() == '/';
    bool match = folder ? str::StartsWith(clean, r.pattern) : clean == r.pattern;
    if (!match) continue;
    allowed.insert(r.method);
    if (r.method == "GET") allowed.insert("HEAD");
    bool methodOk = r.method == req.method || (r.method == "GET" && req.method == "HEAD");
    if (!methodOk) continue;
    // An exact path beats any folder; a deeper folder beats a shallower one.
    auto rank = [](const Route& x) {
      return x.pattern.back() == '/' ? x.pattern.size() : std::string::npos;
    };
    if (!best || rank(r) > rank(*best)) best = &r;
  }
  if (best) {
    best->fn(req, reply);
    return;
  }
  if (allowed.empty()) {
    reply(NotFound());
    return;
  }
  Response r = PlainError(405, "Method Not Allowed");
  r.Set("Allow", str::Join(std::vector<std::string>(allowed.begin(), allowed.end()), ", "));
  reply(std::move(r));
}

void FileRoutes(RouteTable& table, const RouteDeps& deps) {
  const Options& opt = deps.opt;
  table.Add("GET", "/img/",
            CacheHeader("public, max-age=86400", [&opt](Request& req, Reply& reply) {
              std::string_view below = std::string_view(req.path).substr(5);
              reply(ServeFiles(opt.img, "/" + std::string(below), req.query, ConditionsOf(req)));
            }));
  table.Add("GET", "/", CacheHeader("no-cache", [&opt](Request& req, Reply& reply) {
              reply(ServeFiles(opt.publicFiles, req.path, req.query, ConditionsOf(req)));
            }));
}

}  // namespace emberly::server
