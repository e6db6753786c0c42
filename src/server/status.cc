/*
 * Turns the hub's replies to the eight status reads into one shareable snapshot. BuildStatus pairs
 * each reply with its key from kStatusCommands, adds fetchedAt and serverTime, sorts the pairs by
 * key and writes one JSON object with the replies embedded as they came, then gzips it once. It
 * also decodes the live and system replies into the small structs the history poller reads; the
 * helpers above them turn a missing or mistyped member into an empty string, false or zero.
 * ChangeMark derives from the live reply a string per read that changes when the hub's timestamps
 * for that read change.
 */
#include "server/status.h"

#include "base/gzip.h"

#include <algorithm>
#include <limits>

namespace emberly::server {

namespace {

std::string StringOf(const json::Value* v) {
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool boolOf(const json::Value* v) { return v && v->is_boolean() && v->get<bool>(); }

// Only integer literals that fit count, as a typed decoder would take them.
int64_t IntOf(const json::Value* v) {
  if (!v) return 0;
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    // An unsigned value above the int64_t maximum, such as 2^63, becomes 0 rather than wrapping to
    // a negative id.
    return u <= uint64_t(std::numeric_limits<int64_t>::max()) ? int64_t(u) : 0;
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return 0;
}

}  // namespace

// The mark is each listed member's dumped JSON followed by ';', with "-" for an absent member. So
// a holiday reply with only HUB_HOLIDAY gives that value's text, ';', then "-;". The live and
// firmware reads have no members listed, so their mark is always "" and never changes; an index
// past the table gives "" as well. The rows must stay in kStatusCommands order.
std::string ChangeMark(size_t index, const json::Value& live) {
  static const std::vector<std::vector<const char*>> kMarks = {
      {},                                        // live
      {"TIMESTAMP_SYSTEM"},                      // system
      {"TIMESTAMP_ENGINEERS"},                   // engineers
      {"TIMESTAMP_PROFILE_0", "TIMESTAMP_PROFILE_COMFORT_LEVELS", "TIMESTAMP_PROFILE_TIMERS",
       "TIMESTAMP_PROFILE_TIMERS_0"},            // profiles
      {"HUB_HOLIDAY", "HOLIDAY_END"},            // holiday
      {},                                        // firmware
      {"TIMESTAMP_DEVICE_LISTS"},                // zones
      {"TIMESTAMP_DEVICE_LISTS"},                // serials
  };
  std::string mark;
  if (index >= kMarks.size()) return mark;
  for (const char* name : kMarks[index]) {
    const json::Value* v = json::Member(live, name);
    mark += v ? json::Dump(*v) : "-";
    mark += ';';
  }
  return mark;
}

// An unparseable reply or one without a "devices" array gives an empty list. Every array element
// becomes one device, even when all of its members are missing.
LiveData DecodeLive(std::string_view reply) {
  LiveData out;
  auto doc = json::Parse(reply);
  if (!doc) return out;
  const json::Value* devices = json::Member(*doc, "devices");
  if (!devices || !devices->is_array()) return out;
  out.devices.reserve(devices->size());
  for (const auto& d : *devices) {
    LiveDevice dev;
    dev.zoneName = StringOf(json::Member(d, "ZONE_NAME"));
    dev.deviceId = IntOf(json::Member(d, "DEVICE_ID"));
    dev.offline = boolOf(json::Member(d, "OFFLINE"));
    dev.lowBattery = boolOf(json::Member(d, "LOW_BATTERY"));
    out.devices.push_back(std::move(dev));
  }
  return out;
}

SystemData DecodeSystem(std::string_view reply) {
  SystemData out;
  auto doc = json::Parse(reply);
  if (!doc) return out;
  out.ntpOn = StringOf(json::Member(*doc, "NTP_ON"));
  // A value AsNumber cannot read, or a zero or negative one, leaves utc empty.
  if (const json::Value* utc = json::Member(*doc, "UTC")) {
    if (auto n = json::AsNumber(*utc); n && *n > 0) out.utc = *n;
  }
  return out;
}

StatusPtr BuildStatus(const std::vector<json::Raw>& replies, clock::SysTime at) {
  auto s = std::make_shared<StatusSnapshot>();
  s->fetchedAt = clock::Rfc3339Utc(at);
  s->serverTime = clock::UnixMillis(at);

  std::vector<std::pair<std::string_view, json::Raw>> members;
  members.reserve(std::size(kStatusCommands) + 2);
  // With fewer replies than commands, the later keys are simply left out of the object.
  for (size_t i = 0; i < std::size(kStatusCommands) && i < replies.size(); ++i) {
    members.emplace_back(kStatusCommands[i].first, replies[i]);
  }
  members.emplace_back("fetchedAt", json::Raw{json::Quote(s->fetchedAt)});
  members.emplace_back("serverTime", json::Raw{std::to_string(s->serverTime)});
  // Sorting puts the object's keys in ascending order whatever the command order, so "fetchedAt"
  // lands between "engineers" and "firmware".
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  json::Writer w;
  w.BeginObject();
  for (const auto& [key, raw] : members) w.Key(key).Embed(raw);
  w.EndObject();
  s->body = w.Take();
  s->body += '\n';
  // Compressed once at level 6 here, so every request that takes gzip reuses the same bytes.
  s->gzip = gzip::Compress(s->body, 6);

  // Index 0 is the live reply and index 1 the system reply, following kStatusCommands.
  if (!replies.empty()) s->live = DecodeLive(replies[0].text);
  if (replies.size() > 1) s->system = DecodeSystem(replies[1].text);
  return s;
}

}  // namespace emberly::server
