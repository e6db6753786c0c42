// The pieces every action handler is built from: argument checks, the hub
// command shape, reply checks and the action table. Shared by the handler
// files, the tests and the fuzz harness; not part of the server's interface.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "json/json.h"

namespace emberly::hub {
class Client;
}

namespace emberly::server {

/// A handler: reads its arguments from the request object (a JSON object),
/// talks to the hub and returns the reply to embed in {"ok":true,"result":…}.
using ActionFn =
    std::function<Result<json::Raw>(hub::Client& hub, const json::Value& req)>;

/// A row of the action table: the handler, and the status reads besides the
/// live data whose replies it can change.
struct Action {
  ActionFn run;
  unsigned affects = 0;  // a ReadSet
};

/// Looked up once per request; built on first use and never changed.
using ActionTable = std::map<std::string, Action, std::less<>>;
const ActionTable& Actions();

/// Request bodies nest no deeper than this, so that re-encoding a value
/// passed on to the hub stays within any thread's stack.
inline constexpr int kMaxDepth = 1000;

/// Decodes JSON text with the depth limit above; the error is the decoder's
/// message.
Result<json::Value> Decode(std::string_view text);

/// The request member named key, matched exactly; null when absent.
const json::Value* Field(const json::Value& req, std::string_view key);

using Words = std::initializer_list<std::string_view>;

/// Checks a hub reply: its "error" member fails the action with that value
/// as text; otherwise its lower-cased "result" text must hold one of the
/// words (when there are words and the result is text).
Result<std::string> Expect(Result<std::string> reply, Words words);

/// The hub client's Send followed by expect.
Result<std::string> Send(hub::Client& hub, const json::Value& command,
                         Words words = {});
/// Send, with the reply as it is embedded in the answer: the reply is
/// decoded once for the checks and the embedding alike.
Result<json::Raw> SendRaw(hub::Client& hub, const json::Value& command, Words words = {});

/// The number rule: a JSON number, or a text holding a decimal number,
/// within [min, max]. value is null when the member is absent.
Result<double> CheckNum(const json::Value* value, std::string_view key,
                        double min, double max);
/// A required number.
Result<double> Num(const json::Value& req, std::string_view key, double min,
                   double max);
/// An optional number: absent, null or "" give def.
Result<double> NumDefault(const json::Value& req, std::string_view key,
                          double min, double max, double def);

/// "zones": a non-empty list of non-empty texts, in request order.
Result<std::vector<std::string>> Zones(const json::Value& req);

/// true, a non-zero number, "true" or "1"; everything else is false.
bool Truthy(const json::Value* value);

/// The value if it is text, else ""; callers trim.
std::string TextOf(const json::Value* value);
/// Trims Unicode white space from both ends.
std::string_view TrimSpace(std::string_view s);
/// TextOf(value), trimmed.
std::string Trimmed(const json::Value* value);
/// The zone names as a JSON list.
json::Value ZoneList(const std::vector<std::string>& names);

/// A handler that sends command [value, zones] with value read as key.
ActionFn ZoneValue(std::string key, double min, double max, std::string word,
                   std::string command);
/// A handler that sends onCommand or offCommand with the zones, by "on".
ActionFn OnOffZones(std::string onCommand, std::string word,
                    std::string offCommand);

/// A hub reply as it is embedded in the answer.
Result<json::Raw> AsRaw(const Result<std::string>& reply);
/// Several replies as one JSON list, in order.
Result<json::Raw> AsRawList(const std::vector<std::string>& replies);

/// A date and time as the holiday form gives it, wall clock of its own zone.
struct HolidayTime {
  int year, month, day, hour, minute, second;
};
/// Parses "2006-01-02T15:04", "2006-01-02T15:04:05" (optional fraction) or
/// RFC 3339 with a zone; nonexistent dates and times fail.
Result<HolidayTime> ParseHolidayTime(std::string_view text);
/// The hub's holiday stamp: HHMMSSDDMMYYYY.
std::string HolidayStamp(const HolidayTime& t);

// The handlers with their own code (the rest come from zoneValue and
// onOffZones).
Result<json::Raw> SetTemp(hub::Client&, const json::Value&);
Result<json::Raw> Hold(hub::Client&, const json::Value&);
Result<json::Raw> CancelHold(hub::Client&, const json::Value&);
Result<json::Raw> Lock(hub::Client&, const json::Value&);
Result<json::Raw> Unlock(hub::Client&, const json::Value&);
Result<json::Raw> RenameZone(hub::Client&, const json::Value&);
Result<json::Raw> SetComfortLevels(hub::Client&, const json::Value&);

Result<json::Raw> RunProfile(hub::Client&, const json::Value&);
Result<json::Raw> ClearProfile(hub::Client&, const json::Value&);
Result<json::Raw> StoreProfile(hub::Client&, const json::Value&);
Result<json::Raw> DeleteProfile(hub::Client&, const json::Value&);
Result<json::Raw> RenameProfile(hub::Client&, const json::Value&);
Result<json::Raw> Away(hub::Client&, const json::Value&);
Result<json::Raw> Holiday(hub::Client&, const json::Value&);
Result<json::Raw> CancelHoliday(hub::Client&, const json::Value&);
Result<json::Raw> SetFormat(hub::Client&, const json::Value&);
Result<json::Raw> SetTempFormat(hub::Client&, const json::Value&);
Result<json::Raw> TimeZone(hub::Client&, const json::Value&);
Result<json::Raw> Dst(hub::Client&, const json::Value&);
Result<json::Raw> Ntp(hub::Client&, const json::Value&);
Result<json::Raw> SetDateTime(hub::Client&, const json::Value&);
Result<json::Raw> SyncTimeFromPc(hub::Client&, const json::Value&);
/// syncTimeFromPc as of the moment now.
Result<json::Raw> SyncTimeAt(hub::Client&, clock::SysTime now);
Result<json::Raw> Identify(hub::Client&, const json::Value&);
Result<json::Raw> SetChannel(hub::Client&, const json::Value&);
Result<json::Raw> RawCommand(hub::Client&, const json::Value&);

}  // namespace emberly::server
