/*
 * Builds the Prometheus text served at /metrics. Metrics counts answered requests by route class
 * and status code, and records each history poll's outcome. Known classes with codes 100 to 599 go
 * into lock-free atomics; anything else goes into a map under mu_. Text folds both tallies
 * together and decodes zone readings again only when the cached status object changes. It then
 * writes per-zone gauges, hub reachability, poll timing, request totals and resident memory. The
 * free functions write the action-lane counters and the alert gauges as further families, which
 * the /metrics route appends after Text's output.
 */
#include "server/metrics.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "alerts/kinds.h"
#include "base/strings.h"
#include "json/json.h"
#include "platform/hostinfo.h"

namespace emberly::server {

namespace {

// A label value: backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// The shortest text that reads back as the same double.
std::string num(double v) { return json::Number(v); }

// Writes the HELP and TYPE lines that open a family. The help text goes in unescaped, so it must
// hold no line feed.
void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

}  // namespace

// Both families are written even at zero, so a scraper always sees the counters.
void AppendActionCounters(std::string& out, uint64_t refused, uint64_t dropped) {
  Family(out, "emberly_actions_refused_total", "counter",
         "Changes turned away because too many were waiting for the hub.");
  out += "emberly_actions_refused_total " + std::to_string(refused) + "\n";
  Family(out, "emberly_actions_dropped_total", "counter",
         "Changes dropped before reaching the hub: their caller left or they waited too long.");
  out += "emberly_actions_dropped_total " + std::to_string(dropped) + "\n";
}

// Each kind in alerts::kKinds gets a series, and a kind missing from active reports 0, so a series
// does not vanish when its alerts clear. Kinds in active that kKinds lacks are not written.
void AppendAlertGauges(std::string& out, const std::map<std::string, int>& active) {
  Family(out, "emberly_alerts_active", "gauge", "Alerts active, per kind.");
  for (std::string_view kind : alerts::kKinds) {
    auto it = active.find(std::string(kind));
    out += "emberly_alerts_active{kind=\"" + LabelValue(kind) + "\"} " +
           std::to_string(it == active.end() ? 0 : it->second) + "\n";
  }
}

std::string_view RouteClass(std::string_view path) {
  // Exact paths come first, and the climate prefix is tested before the wider /api/ one. That
  // order is what puts /api/climate.csv and /api/climate/heating under "climate" rather than
  // "api". Anything outside /api/ and not listed is "static".
  if (path == "/api/status") return "status";
  if (path == "/api/action") return "action";
  if (path == "/metrics") return "metrics";
  if (str::StartsWith(path, "/api/climate")) return "climate";
  if (str::StartsWith(path, "/api/")) return "api";
  if (path == "/phone" || path == "/qr.png") return "phone";
  return "static";
}

void Metrics::CountRequest(std::string_view routeClass, int status) {
  const auto* cls = std::find(std::begin(kClasses), std::end(kClasses), routeClass);
  // The slot is the class's position times kCodes plus the code's offset. For example, "climate"
  // (position 2) with 404 lands at 2*500+304 = 1304. Relaxed order suffices because only the
  // totals are read.
  if (cls != std::end(kClasses) && status >= kFirstCode && status < kFirstCode + kCodes) {
    counted_[(cls - std::begin(kClasses)) * kCodes + (status - kFirstCode)].fetch_add(
        1, std::memory_order_relaxed);
    return;
  }
  std::lock_guard lock(mu_);
  ++requests_[{std::string(routeClass), status}];
}

void Metrics::NotePoll(int64_t startMs, int64_t fetchMs, bool ok) {
  // All four fields change under one lock, so Text never mixes two polls. A failed poll clears
  // reachable_ but leaves lastOkMs_ at the last success.
  std::lock_guard lock(mu_);
  polled_ = true;
  reachable_ = ok;
  fetchMs_ = fetchMs;
  if (ok) lastOkMs_ = startMs;
}

std::string Metrics::Text(const StatusPtr& cached) {
  std::lock_guard lock(mu_);
  // Compares pointers: the parse runs only when the cache holds a different status object. A null
  // status empties the readings.
  if (cached != decodedFrom_) {
    readings_ = cached ? climate::ReadingsOfStatus(cached->body) : std::vector<climate::Reading>{};
    decodedFrom_ = cached;
  }
  std::string out;
  out.reserve(4096 + readings_.size() * 600);

  struct ZoneGauge {
    const char* name;
    const char* help;
    std::optional<double> (*value)(const climate::Reading&);
  };
  // Each entry maps a reading to an optional value. Temperatures may be absent, which skips that
  // zone for the gauge; the flags are always present as 0 or 1.
  static const ZoneGauge gauges[] = {
      {"emberly_zone_temperature_celsius", "Current temperature of the zone.",
       [](const climate::Reading& r) { return r.temp; }},
      {"emberly_zone_set_temperature_celsius", "Set (target) temperature of the zone.",
       [](const climate::Reading& r) { return r.set; }},
      {"emberly_zone_heating", "1 while the zone calls for heat.",
       [](const climate::Reading& r) { return std::optional<double>(r.heating); }},
      {"emberly_zone_standby", "1 while the zone is in standby.",
       [](const climate::Reading& r) { return std::optional<double>(r.standby); }},
      {"emberly_zone_hold", "1 while the zone holds a temperature.",
       [](const climate::Reading& r) { return std::optional<double>(r.hold); }},
      {"emberly_zone_offline", "1 while the zone's thermostat is offline.",
       [](const climate::Reading& r) { return std::optional<double>(r.offline); }},
      {"emberly_zone_low_battery", "1 while the zone's thermostat reports a low battery.",
       [](const climate::Reading& r) { return std::optional<double>(r.lowBattery); }},
  };
  for (const auto& g : gauges) {
    Family(out, g.name, "gauge", g.help);
    // A series appears once: two devices of one name without ids would
    // otherwise give a scraper a page it refuses whole.
    std::set<std::string> labels;
    for (const auto& r : readings_) {
      auto v = g.value(r);
      if (!v) continue;
      // A reading without a device id gets an empty device_id label, so two such zones of one name
      // collide here.
      std::string label = "{zone=\"" + LabelValue(r.zone) + "\",device_id=\"" +
                          (r.hasDeviceId ? std::to_string(r.deviceId) : std::string()) + "\"}";
      // The first reading with a given label wins; later ones are skipped.
      if (!labels.insert(label).second) continue;
      out += g.name + label + " " + num(*v) + "\n";
    }
  }

  Family(out, "emberly_hub_reachable", "gauge", "1 when the last poll reached the hub.");
  out += "emberly_hub_reachable " + std::string(reachable_ ? "1" : "0") + "\n";
  Family(out, "emberly_last_successful_poll_timestamp_seconds", "gauge",
         "When the last successful poll started, Unix seconds.");
  // Stays 0 until a poll succeeds. Milliseconds become seconds, e.g. 1500 gives 1.5.
  out += "emberly_last_successful_poll_timestamp_seconds " + num(double(lastOkMs_) / 1000) + "\n";
  // Left out until the first poll, so no duration is reported for a fetch that never ran.
  if (polled_) {
    Family(out, "emberly_status_fetch_duration_seconds", "gauge",
           "How long the last poll's status fetch took.");
    out += "emberly_status_fetch_duration_seconds " + num(double(fetchMs_) / 1000) + "\n";
  }
  Family(out, "emberly_http_requests_total", "counter", "HTTP requests answered.");
  // Copies the locked map, then adds each nonzero atomic by decoding its slot. Slot 1304 gives
  // class kClasses[1304 / 500] = "climate" and code 100 + 1304 % 500 = 404. The map's order sorts
  // the output by route, then by code.
  std::map<std::pair<std::string, int>, uint64_t> requests = requests_;
  for (size_t i = 0; i < counted_.size(); ++i) {
    if (const uint64_t n = counted_[i].load(std::memory_order_relaxed))
      requests[{std::string(kClasses[i / kCodes]), kFirstCode + int(i % kCodes)}] += n;
  }
  for (const auto& [key, n] : requests) {
    out += "emberly_http_requests_total{route=\"" + key.first + "\",code=\"" +
           std::to_string(key.second) + "\"} " + std::to_string(n) + "\n";
  }
  // The resident-memory family appears only when the platform reports a size.
  if (auto rss = platform::ProcessResidentBytes()) {
    Family(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    out += "process_resident_memory_bytes " + std::to_string(*rss) + "\n";
  }
  return out;
}

}  // namespace emberly::server
