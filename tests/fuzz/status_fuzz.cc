// Feeds arbitrary bytes to the hub-reply side of the status: up to eight
// replies separated by NUL bytes (as the hub ends each one), checked and
// compacted as the fetch does, built into a snapshot, and turned into the
// history sample the poller records. Crashes, sanitizer reports and broken
// invariants (a body that is not one JSON object with every status key, a
// sample whose history line does not read back) are findings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "history/history.h"
#include "json/json.h"
#include "server/history_poller.h"
#include "server/status.h"

namespace {

using namespace emberly;

void Check(bool ok, const char* what, std::string_view detail) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s: %.*s\n", what,
               int(detail.size() > 300 ? 300 : detail.size()), detail.data());
  std::abort();
}

void CheckSample(const history::Snapshot& s) {
  // Text that is not UTF-8 is written with replacement characters, so the
  // sample may change once; its line must then read back as written.
  std::string line = history::Encode(s);
  auto back = history::Decode(line);
  Check(back.has_value(), "sample line does not decode", line);
  auto again = history::Decode(history::Encode(*back));
  Check(again && *again == *back, "sample line does not read back", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  std::vector<std::string_view> parts;
  while (parts.size() < 8) {
    size_t nul = in.find('\0');
    parts.push_back(in.substr(0, nul));
    if (nul == std::string_view::npos) break;
    in.remove_prefix(nul + 1);
  }

  std::vector<json::Raw> replies;
  for (std::string_view part : parts) {
    // Every reply alone, whatever it holds: nothing here may fail.
    server::DecodeLive(part);
    server::DecodeSystem(part);
    auto raw = json::MakeRaw(part);
    Check(raw.has_value() == json::Valid(part), "MakeRaw and Valid disagree", part);
    if (!raw) continue;
    Check(json::Valid(raw->text), "compacted reply is not JSON", raw->text);
    auto again = json::MakeRaw(raw->text);
    Check(again && again->text == raw->text, "compacting twice changes it", raw->text);
    replies.push_back(std::move(*raw));
  }
  while (replies.size() < 8) replies.push_back(json::Raw{"{}"});

  int64_t t = 1765800000000 + int64_t(size) * 1000;
  server::StatusPtr status = server::BuildStatus(replies, clock::FromUnixMillis(t));
  std::string_view body = status->body;
  Check(!body.empty() && body.back() == '\n', "body without its line feed", body);
  auto parsed = json::Parse(body.substr(0, body.size() - 1));
  Check(parsed.has_value() && parsed->is_object(), "body is not a JSON object", body);
  for (const auto& [key, command] : server::kStatusCommands)
    Check(parsed->contains(key), "status key missing", key);

  auto zones = history::MakeNames({"A", "B"});
  history::Snapshot ok = server::PollSample(t, status, zones);
  Check(ok.hub == true, "fetched status not marked as hub up", body);
  Check(history::List(ok.zones).size() == status->live.devices.size(),
        "a zone per device", body);
  CheckSample(ok);

  // The same bytes as the error of a failed fetch.
  Result<server::StatusPtr> failed = Fail(std::string(parts[0]));
  history::Snapshot down = server::PollSample(t, failed, zones);
  Check(down.hub == false && down.err.size() <= server::kMaxPollError,
        "failed poll sample", down.err);
  CheckSample(down);
  return 0;
}
