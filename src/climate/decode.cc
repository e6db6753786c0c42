// The readings in a status snapshot's live data. The hub writes
// temperatures as texts ("21.5") or numbers; anything else is no reading.
#include <charconv>
#include <cmath>

#include "climate/climate.h"
#include "json/json.h"

namespace emberly::climate {

namespace {

std::optional<double> Temperature(const json::Value* v) {
  if (!v) return std::nullopt;
  std::optional<double> d = json::AsNumber(*v);
  if (!d && v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    double x = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
    if (ec == std::errc() && end == s.data() + s.size()) d = x;
  }
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// The hub writes "not applicable" as a temperature no room has: a standby
// zone's target reads 255.5, older hubs wrote 239.5 and 255.255.
std::optional<double> RoomTemperature(const json::Value* v) {
  auto t = Temperature(v);
  if (t && *t >= 100) return std::nullopt;
  return t;
}

// Time clocks, plugs and repeaters share the device list. What marks them
// is not known for sure: THERMOSTAT false, TIMECLOCK true, or engineers'
// DEVICE_TYPE 13 (time clocks, but also air thermostats, so only when
// THERMOSTAT does not say true).
bool IsThermostat(const json::Value& d, const json::Value* engineers) {
  const json::Value* stat = json::Member(d, "THERMOSTAT");
  const json::Value* clock = json::Member(d, "TIMECLOCK");
  if (stat && stat->is_boolean() && !stat->get<bool>()) return false;
  if (clock && clock->is_boolean() && clock->get<bool>()) return false;
  const json::Value* name = json::Member(d, "ZONE_NAME");
  const json::Value* eng = engineers && name && name->is_string()
                               ? json::Member(*engineers, name->get_ref<const std::string&>())
                               : nullptr;
  const json::Value* type = eng ? json::Member(*eng, "DEVICE_TYPE") : nullptr;
  bool saysThermostat = stat && stat->is_boolean() && stat->get<bool>();
  return !(type && json::AsNumber(*type) == 13.0 && !saysThermostat);
}

// Flags count when truthy, as the dashboard reads them.
bool IsOn(const json::Value* v) {
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (auto n = json::AsNumber(*v)) return *n != 0;
  return false;
}

}  // namespace

std::vector<Reading> ReadingsOfStatus(std::string_view statusJson) {
  std::vector<Reading> out;
  auto doc = json::Parse(statusJson);
  if (!doc) return out;
  const json::Value* live = json::Member(*doc, "live");
  const json::Value* devices = live ? json::Member(*live, "devices") : nullptr;
  if (!devices || !devices->is_array()) return out;
  const json::Value* engineers = json::Member(*doc, "engineers");
  for (const auto& d : *devices) {
    if (!d.is_object()) continue;
    const json::Value* name = json::Member(d, "ZONE_NAME");
    if (!name || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
    Reading r;
    r.zone = name->get<std::string>();
    if (const json::Value* id = json::Member(d, "DEVICE_ID")) {
      if (auto n = json::AsNumber(*id); n && std::isfinite(*n)) {
        r.deviceId = int64_t(*n);
        r.hasDeviceId = true;
      }
    }
    r.thermostat = IsThermostat(d, engineers);
    if (r.thermostat) {
      r.temp = RoomTemperature(json::Member(d, "ACTUAL_TEMP"));
      r.set = RoomTemperature(json::Member(d, "SET_TEMP"));
    }
    r.heating = IsOn(json::Member(d, "HEAT_ON"));
    r.standby = IsOn(json::Member(d, "STANDBY"));
    r.hold = IsOn(json::Member(d, "HOLD_ON"));
    r.offline = IsOn(json::Member(d, "OFFLINE"));
    r.lowBattery = IsOn(json::Member(d, "LOW_BATTERY"));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace emberly::climate
