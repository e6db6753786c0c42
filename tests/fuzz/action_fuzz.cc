// Feeds arbitrary bytes to the action endpoint as a request body, with a hub
// client that knows no hub (nothing is ever sent), and to the holiday date
// parser and the number rule directly. Crashes, sanitizer reports and broken
// invariants (an answer that is not JSON, a status outside the endpoint's,
// a number past its bounds) are findings.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "hub/hub.h"
#include "json/json.h"
#include "server/actions.h"
#include "server/actions_internal.h"

namespace {

using namespace emberly;

void Check(bool ok, const char* what, std::string_view detail) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s: %.*s\n", what,
               int(detail.size() > 300 ? 300 : detail.size()), detail.data());
  std::abort();
}

void FuzzEndpoint(hub::Hub& hub, std::string_view body) {
  bool rediscovered = false;
  server::ActionContext ctx;
  ctx.hub = &hub;
  ctx.body = body;
  ctx.host = "localhost:8484";
  ctx.rediscover = [&] { rediscovered = true; };
  server::ActionOutcome out = server::RunAction(ctx);
  Check(json::Valid(out.body), "body is not JSON", out.body);
  Check(out.status == 200 || out.status == 400 || out.status == 500,
        "unexpected status", out.body);
  // Without a hub only a search request can succeed, and nothing that fails
  // marks the status stale.
  Check(!out.invalidate, "invalidated without a hub", out.body);
  Check((out.status == 200) == rediscovered, "success without a search", out.body);
  if (out.status == 200)
    Check(out.body == R"({"ok":true,"result":"searching"})", "search reply", out.body);

  // The same bytes as an Origin header: anything but this host is refused.
  ctx.origin = body;
  out = server::RunAction(ctx);
  Check(json::Valid(out.body), "body is not JSON", out.body);
  if (!body.empty() && out.status != 403)
    Check(str::EqualFold(body, "http://localhost:8484"), "foreign origin accepted", body);
}

void FuzzHoliday(std::string_view text) {
  auto t = server::ParseHolidayTime(text);
  if (!t) return;
  std::string stamp = server::HolidayStamp(*t);
  Check(stamp.size() == 14 && stamp.find_first_not_of("0123456789") ==
                                  std::string::npos,
        "stamp is not 14 digits", stamp);
  Check(t->month >= 1 && t->month <= 12 && t->day >= 1 && t->day <= 31 &&
            t->hour <= 23 && t->minute <= 59 && t->second <= 59,
        "field out of range", text);
}

void FuzzNumber(std::string_view text) {
  json::Value v = std::string(text);
  auto n = server::CheckNum(&v, "x", -12, 14);
  if (n) {
    Check(std::isfinite(*n) && *n >= -12 && *n <= 14, "number out of bounds", text);
    Check(!server::TrimSpace(text).empty(), "blank text accepted", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static hub::Hub* hub = new hub::Hub("", 0, std::chrono::milliseconds(1));
  std::string_view in(reinterpret_cast<const char*>(data), size);
  FuzzEndpoint(*hub, in);
  FuzzHoliday(in);
  FuzzNumber(in);
  return 0;
}
