/*
 * Builds the dashboard's replies: JsonResponse adds the line feed and hands off to JsonReply,
 * which sets the JSON and no-store headers. ErrorResponse sends {"error": message} the same way,
 * and Guarded turns anything a handler throws into a 500.
 */
#include "server/reply.h"

#include <exception>

#include "json/json.h"

namespace emberly::server {

Response JsonReply(int status, std::string bodyWithNewline) {
  Response r;
  r.status = status;
  r.Set("Content-Type", "application/json; charset=utf-8");
  r.Set("Cache-Control", "no-store");
  r.body = std::move(bodyWithNewline);
  return r;
}

Response PlainError(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.Set("Content-Type", "text/plain; charset=utf-8");
  r.Set("X-Content-Type-Options", "nosniff");
  r.body = std::string(text) + "\n";
  return r;
}

Response JsonResponse(int status, std::string body) {
  body += '\n';
  return JsonReply(status, std::move(body));
}

Response ErrorResponse(int status, std::string_view message) {
  json::Writer w;
  w.BeginObject().Key("error").String(message).EndObject();
  return JsonResponse(status, w.Take());
}

Response Guarded(const std::function<Response()>& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    // A std::exception gives its own message; anything else thrown gets the fixed text.
    return ErrorResponse(500, e.what());
  } catch (...) {
    return ErrorResponse(500, "internal error");
  }
}

}  // namespace emberly::server
