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

/// Looked up once per request; built on first use and never changed.
using ActionTable = std::map<std::string, ActionFn, std::less<>>;
const ActionTable& actionTable();

/// Request bodies nest no deeper than this, so that re-encoding a value
/// passed on to the hub stays within any thread's stack.
inline constexpr int kMaxDepth = 1000;

/// Decodes JSON text with the depth limit above; the error is the decoder's
/// message.
Result<json::Value> decode(std::string_view text);

/// The request member named key, matched exactly; null when absent.
const json::Value* field(const json::Value& req, std::string_view key);

/// {name: arg}, the shape of every hub command.
json::Value cmd(std::string_view name, json::Value arg);

using Words = std::initializer_list<std::string_view>;

/// Checks a hub reply: its "error" member fails the action with that value
/// as text; otherwise its lower-cased "result" text must hold one of the
/// words (when there are words and the result is text).
Result<std::string> expect(Result<std::string> reply, Words words);

/// The hub client's Send followed by expect.
Result<std::string> send(hub::Client& hub, const json::Value& command,
                         Words words = {});

/// The number rule: a JSON number, or a text holding a decimal number,
/// within [min, max]. value is null when the member is absent.
Result<double> checkNum(const json::Value* value, std::string_view key,
                        double min, double max);
/// A required number.
Result<double> num(const json::Value& req, std::string_view key, double min,
                   double max);
/// An optional number: absent, null or "" give def.
Result<double> numDefault(const json::Value& req, std::string_view key,
                          double min, double max, double def);

/// "zones": a non-empty list of non-empty texts, in request order.
Result<std::vector<std::string>> zones(const json::Value& req);

/// true, a non-zero number, "true" or "1"; everything else is false.
bool truthy(const json::Value* value);

/// The value if it is text, else ""; callers trim.
std::string str(const json::Value* value);
/// Trims Unicode white space from both ends.
std::string_view trimSpace(std::string_view s);
/// str(value), trimmed.
std::string trimmed(const json::Value* value);
/// The zone names as a JSON list.
json::Value zoneList(const std::vector<std::string>& names);

/// A handler that sends command [value, zones] with value read as key.
ActionFn zoneValue(std::string key, double min, double max, std::string word,
                   std::string command);
/// A handler that sends onCommand or offCommand with the zones, by "on".
ActionFn onOffZones(std::string onCommand, std::string word,
                    std::string offCommand);

/// A hub reply as it is embedded in the answer.
Result<json::Raw> asRaw(const Result<std::string>& reply);
/// Several replies as one JSON list, in order.
Result<json::Raw> asRawList(const std::vector<std::string>& replies);

/// A date and time as the holiday form gives it, wall clock of its own zone.
struct HolidayTime {
  int year, month, day, hour, minute, second;
};
/// Parses "2006-01-02T15:04", "2006-01-02T15:04:05" (optional fraction) or
/// RFC 3339 with a zone; nonexistent dates and times fail.
Result<HolidayTime> parseHolidayTime(std::string_view text);
/// The hub's holiday stamp: HHMMSSDDMMYYYY.
std::string holidayStamp(const HolidayTime& t);

// The handlers with their own code (the rest come from zoneValue and
// onOffZones).
Result<json::Raw> setTemp(hub::Client&, const json::Value&);
Result<json::Raw> hold(hub::Client&, const json::Value&);
Result<json::Raw> cancelHold(hub::Client&, const json::Value&);
Result<json::Raw> lock(hub::Client&, const json::Value&);
Result<json::Raw> unlock(hub::Client&, const json::Value&);
Result<json::Raw> renameZone(hub::Client&, const json::Value&);
Result<json::Raw> setComfortLevels(hub::Client&, const json::Value&);

Result<json::Raw> runProfile(hub::Client&, const json::Value&);
Result<json::Raw> clearProfile(hub::Client&, const json::Value&);
Result<json::Raw> storeProfile(hub::Client&, const json::Value&);
Result<json::Raw> deleteProfile(hub::Client&, const json::Value&);
Result<json::Raw> renameProfile(hub::Client&, const json::Value&);
Result<json::Raw> away(hub::Client&, const json::Value&);
Result<json::Raw> holiday(hub::Client&, const json::Value&);
Result<json::Raw> cancelHoliday(hub::Client&, const json::Value&);
Result<json::Raw> setFormat(hub::Client&, const json::Value&);
Result<json::Raw> setTempFormat(hub::Client&, const json::Value&);
Result<json::Raw> timeZone(hub::Client&, const json::Value&);
Result<json::Raw> dst(hub::Client&, const json::Value&);
Result<json::Raw> ntp(hub::Client&, const json::Value&);
Result<json::Raw> setDateTime(hub::Client&, const json::Value&);
Result<json::Raw> syncTimeFromPc(hub::Client&, const json::Value&);
/// syncTimeFromPc as of the moment now.
Result<json::Raw> syncTimeAt(hub::Client&, clock::SysTime now);
Result<json::Raw> identify(hub::Client&, const json::Value&);
Result<json::Raw> setChannel(hub::Client&, const json::Value&);
Result<json::Raw> raw(hub::Client&, const json::Value&);

}  // namespace emberly::server
