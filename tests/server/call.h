// Calls a Handler the way the HTTP layer does, without sockets.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "server/http.h"

namespace emberly::server::testing {

inline Request MakeRequest(std::string method, const std::string& target,
                           std::string body = "") {
  Request req;
  req.method = std::move(method);
  req.target = target;
  size_t q = target.find('?');
  req.rawPath = target.substr(0, q);
  req.path = UrlDecode(req.rawPath, false);
  if (q != std::string::npos) req.query = target.substr(q + 1);
  req.headers.emplace_back("Host", "localhost:8484");
  req.body = std::move(body);
  return req;
}

/// Starts a request; the future holds the reply once it comes.
inline std::future<Response> Start(Handler& h, Request req) {
  auto promise = std::make_shared<std::promise<Response>>();
  auto result = promise->get_future();
  h.Handle(std::move(req), [promise](Response r) {
    if (r.view) r.body = std::string(*r.view);  // tests read every body as text
    // A streamed body is read whole; a failure in it shows as a 599.
    for (auto stream = std::move(r.stream); stream;) {
      auto piece = stream->next();
      if (!piece) r.status = 599;
      if (!piece || piece->empty()) break;
      r.body += *piece;
    }
    promise->set_value(std::move(r));
  });
  return result;
}

inline std::future<Response> Start(Handler& h, const std::string& method,
                                   const std::string& target, std::string body = "") {
  return Start(h, MakeRequest(method, target, std::move(body)));
}

/// One request and its reply (a 599 reply when none came in 10 s).
inline Response Call(Handler& h, const std::string& method, const std::string& target,
                     std::string body = "") {
  auto f = Start(h, method, target, std::move(body));
  if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "no reply to " << method << " " << target;
    Response r;
    r.status = 599;
    return r;
  }
  return f.get();
}

}  // namespace emberly::server::testing
