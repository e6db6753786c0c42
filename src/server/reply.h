// The dashboard's reply shapes: JSON with its headers, the error body, the
// plain-text error, and the one place a handler's throw becomes a reply.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/http.h"

namespace emberly::server {

/// A JSON reply whose body already ends in a line feed.
Response JsonReply(int status, std::string bodyWithNewline);
/// A JSON reply: Content-Type "application/json; charset=utf-8",
/// Cache-Control "no-store", the body followed by one line feed.
Response JsonResponse(int status, std::string body);
/// {"error": message} through writeJSON.
Response ErrorResponse(int status, std::string_view message);
/// A short text/plain reply, for clients that asked for no JSON.
Response PlainError(int status, std::string_view text);

/// Runs fn; the one place a throw is caught: it becomes a 500 reply, as
/// nothing thrown may leave a worker thread.
Response Guarded(const std::function<Response()>& fn);

}  // namespace emberly::server
