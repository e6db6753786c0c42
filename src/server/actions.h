// POST /api/action: decodes the request, runs the named action against the
// hub client and renders the reply. The router owns the HTTP side and runs
// RunAction on a worker thread, since actions wait on the hub; a handler
// that throws is answered there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace emberly::hub {
class Client;
}

namespace emberly::server {

struct ActionOutcome {
  int status = 0;
  std::string body;         // JSON text without trailing newline
  bool invalidate = false;  // the status cache is stale now
  // The status reads besides the live data the action can change (a
  // ReadSet); known once the action is, whether or not it succeeded.
  unsigned affects = 0;
};

struct ActionContext {
  hub::Client* hub = nullptr;
  std::string_view body;       // at most 1 MiB
  bool bodyTruncated = false;  // the client sent more than that
  std::string_view origin;  // the Origin header; empty when absent
  std::string_view host;    // the Host header
  std::function<void()> rediscover;  // may be empty
  std::string_view referer{};    // the Referer header; empty when absent
  std::string_view fetchSite{};  // the Sec-Fetch-Site header; empty when absent
};

ActionOutcome RunAction(const ActionContext& ctx);

/// The refusal RunAction would give before decoding anything (a foreign
/// page, an oversized body); nullopt when the request may go ahead.
std::optional<ActionOutcome> ScreenAction(const ActionContext& ctx);

}  // namespace emberly::server
