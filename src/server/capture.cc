/*
 * Builds a bug-report capture of hub replies. CaptureCommands lists the status reads, plus five
 * zone reads once a zone name is known. TakeCapture sends the reads one by one with a pause
 * between them, times each one, and writes every command, its duration, its masked reply and any
 * error into one JSON document. MaskReply parses each reply and walks it: it stars the digits
 * under PIN-like keys and cuts the values under serial-like keys to their last two characters. A
 * further pass handles the device serial list.
 */
#include "server/capture.h"

#include <cstdio>
#include <thread>

#include "base/strings.h"
#include "hub/client.h"
#include "json/json.h"
#include "server/status.h"

namespace emberly::server {

namespace {

// Upper-cases ASCII letters only, so key tests ignore case while every other byte passes through
// unchanged.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool IsPinKey(std::string_view key) {
  const std::string k = Upper(key);
  // Matches "pin", "Pin_Code" and "user_pin" alike, but not a key that merely contains the
  // letters, such as "SPINDLE".
  return k == "PIN" || k.starts_with("PIN_") || k.ends_with("_PIN");
}

bool IsSerialKey(std::string_view key) {
  const std::string k = Upper(key);
  // SERIAL may appear anywhere in the key, but SN must be the whole key or end it after an
  // underscore, so "DEVICES_SN" matches and "SNAPSHOT" does not.
  return k.find("SERIAL") != std::string::npos || k == "SN" || k.ends_with("_SN");
}

// The text of a scalar as it would be shown; empty for anything else.
std::string ScalarText(const json::Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return json::Dump(v);
  return {};
}

// Returns whether v changed.
bool MaskPin(json::Value& v) {
  // Objects, arrays, booleans and null under a PIN key are left as they are.
  if (!v.is_string() && !v.is_number()) return false;
  std::string text = ScalarText(v);
  bool changed = false;
  for (char& c : text)
    if (c >= '0' && c <= '9') c = '*', changed = true;
  // Assigning the text turns a number into a string, so 1234 becomes "****". A string with no
  // digits is not rewritten and reports no change.
  if (changed) v = text;
  return changed;
}

bool CutSerial(json::Value& v) {
  if (!v.is_string() && !v.is_number()) return false;
  std::string text = ScalarText(v);
  // A string of two characters or fewer shows no more than the kept tail, so it is left alone and
  // reported unchanged.
  if (text.size() <= 2 && v.is_string()) return false;
  // A number is always rewritten as a string, even a short one: 7 becomes "7", and "AB12345678"
  // becomes "78".
  v = text.size() <= 2 ? text : text.substr(text.size() - 2);
  return true;
}

bool Walk(json::Value& v) {
  bool changed = false;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      // The key is tested before any descent. A PIN or serial value is masked only when it is a
      // scalar and is never walked into, so a container under such a key stays whole.
      if (IsPinKey(it.key()))
        changed |= MaskPin(it.value());
      else if (IsSerialKey(it.key()))
        changed |= CutSerial(it.value());
      else
        changed |= Walk(it.value());
    }
  } else if (v.is_array()) {
    for (auto& item : v) changed |= Walk(item);
  }
  return changed;
}

}  // namespace

// Each status read is sent with 0 as its argument. With an empty zone only these reads are
// returned, which is how TakeCapture starts.
std::vector<std::string> CaptureCommands(const std::string& zone) {
  std::vector<std::string> out;
  for (const auto& [key, command] : kStatusCommands)
    out.push_back("{\"" + std::string(command) + "\":0}");
  if (zone.empty()) return out;
  // Quoting makes the zone a JSON string, so a name holding quotes cannot break the command text.
  const std::string name = json::Quote(zone);
  out.push_back("{\"GET_PROFILE_0\":" + name + "}");
  out.push_back("{\"GET_TIMER_0\":" + name + "}");
  out.push_back("{\"READ_COMFORT_LEVELS\":[" + name + "]}");
  out.push_back("{\"VIEW_ROC\":[" + name + "]}");
  out.push_back("{\"GET_TEMPLOG\":[" + name + "]}");
  return out;
}

// When nothing is masked, the reply goes back byte for byte, keeping its formatting and number
// spelling. Only a changed reply is re-dumped.
std::string MaskReply(std::string_view command, std::string_view reply) {
  auto parsed = json::Parse(reply);
  if (!parsed) return std::string(reply);
  json::Value v = std::move(*parsed);
  bool changed = Walk(v);
  // The serial list names zones, so its members say nothing of what they hold.
  if (command.find("\"DEVICES_SN\"") != std::string_view::npos && v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      json::Value& entry = it.value();
      // An array entry of at least two members has its second member cut, a scalar entry is cut
      // itself, and any other entry is left alone.
      if (entry.is_array() && entry.size() >= 2)
        changed |= CutSerial(entry[1]);
      else if (entry.is_string() || entry.is_number())
        changed |= CutSerial(entry);
    }
  }
  return changed ? json::Dump(v) : std::string(reply);
}

std::string TakeCapture(hub::Client& hub, const std::string& version, clock::SysTime taken,
                        std::chrono::milliseconds gap) {
  json::Writer w;
  w.BeginObject();
  w.Key("emberly").String(version);
  w.Key("taken").String(clock::Rfc3339Local(taken));
  w.Key("replies").BeginArray();
  // Only the status reads at first. The list is rebuilt with the zone reads after the first reply,
  // and its front still holds the same status reads, so commands[i] still names what was just
  // sent.
  std::vector<std::string> commands = CaptureCommands("");
  for (size_t i = 0; i < commands.size(); ++i) {
    // The gap falls between sends only, never before the first or after the last.
    if (i > 0) std::this_thread::sleep_for(gap);
    const auto start = std::chrono::steady_clock::now();
    Result<std::string> reply = hub.SendText(commands[i], hub::Priority::kRead);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // The zone reads follow once the live data has named the first zone.
    if (i == 0 && reply) {
      // The first device with a non-empty zone name is used. If the first read fails or names no
      // zone, the capture holds only the status reads.
      for (const auto& d : DecodeLive(*reply).devices) {
        if (d.zoneName.empty()) continue;
        commands = CaptureCommands(d.zoneName);
        break;
      }
    }
    w.BeginObject();
    w.Key("command").String(commands[i]);
    w.Key("ms").Int(ms);
    w.Key("reply");
    if (reply) {
      w.String(MaskReply(commands[i], *reply));
    } else {
      w.Null();
    }
    w.Key("error");
    if (reply) {
      w.Null();
    } else {
      w.String(reply.error().message);
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

// Minute precision: two captures taken within the same local minute get the same name.
std::string CaptureFileName(clock::SysTime taken) {
  const clock::LocalParts p = clock::Local(taken);
  char buf[64];
  std::snprintf(buf, sizeof buf, "emberly-capture-%04d%02d%02d-%02d%02d.json", p.year, p.month,
                p.day, p.hour, p.minute);
  return buf;
}

}  // namespace emberly::server
