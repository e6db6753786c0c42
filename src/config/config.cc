/*
 * Reads and writes config.json in the data folder. Load builds the path, reads at most
 * kMaxFileBytes and hands the text to Apply. Apply rejects oversize, too deeply nested or
 * non-object text before touching the record; otherwise each Read helper copies one setting in. A
 * value of the wrong type keeps the current value and adds a note, and one out of range is brought
 * in with a note. Notes or a failed read set keepOriginal, so the next Save moves the user's file
 * aside before renaming its freshly serialised temporary file over the path.
 */
#include "config/config.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "alerts/kinds.h"
#include "base/clock.h"
#include "base/strings.h"
#include "json/json.h"
#include "platform/platform.h"

namespace emberly::config {

namespace fs = std::filesystem;

namespace {

// Milliseconds, the unit of every duration rule in kIntRules.
constexpr int64_t kMinute = 60 * 1000, kHour = 60 * kMinute, kDay = 24 * kHour;

void MakeDir(const std::string& dir) {
  std::error_code ec;
  // Errors are swallowed into ec; the caller gets the folder path whether or not creation worked.
  fs::create_directories(platform::PathFromUtf8(dir), ec);
}

// The sane range of a whole-number setting. Durations may be 0 (their
// users' default, or "keep every sample" for the heartbeat); a negative one
// becomes 0, a positive one is brought to the nearest bound. A port outside
// its range is meaningless as a nearby number, so it gets the default.
struct IntRule {
  const char* key;
  // The Config member this rule fills, so a single ReadInt serves every whole-number setting.
  int64_t Config::*field;
  int64_t lo, hi;
  // Set for ports, which fall back to the current value instead of being clamped.
  bool port;
};

// The first entry's range is also what ReadPorts checks each extraPorts entry against.
constexpr IntRule kIntRules[] = {
    {"hubPort", &Config::hubPort, 1, 65535, true},
    {"listenPort", &Config::listenPort, 1, 65535, true},
    {"statusCacheMs", &Config::statusCacheMs, 0, kHour, false},
    {"hubTimeoutMs", &Config::hubTimeoutMs, 500, 10 * kMinute, false},
    {"historyPollMs", &Config::historyPollMs, 100, kDay, false},
    {"historyHeartbeatMs", &Config::historyHeartbeatMs, 0, 7 * kDay, false},
};

std::optional<double> WholeNumber(const json::Value& v) {
  auto n = json::AsNumber(v);
  // Non-numbers, NaN, infinities and fractions all fail here, so 8080.5 gets the "not a whole
  // number" note rather than a range one.
  if (!n || !std::isfinite(*n) || std::trunc(*n) != *n) return std::nullopt;
  return n;
}

// Compared as doubles so that no value, however large, overflows.
int64_t Limit(const IntRule& r, double n, int64_t fallback) {
  // Zero passes even where lo is above it: hubTimeoutMs 0 stays 0 and its accessor reads the
  // default, while ports at 0 are replaced in Load.
  if (n == 0) return 0;
  if (r.port) return n < double(r.lo) || n > double(r.hi) ? fallback : int64_t(n);
  if (n < 0) return 0;
  // For hubTimeoutMs, 200 becomes 500 and 1e12 becomes 600000; for hubPort, 70000 keeps the
  // current value.
  if (n < double(r.lo)) return r.lo;
  if (n > double(r.hi)) return r.hi;
  return int64_t(n);
}

std::string RangeText(const IntRule& r) {
  return std::to_string(r.lo) + " to " + std::to_string(r.hi);
}

// A value as the file wrote it, for the log.
std::string Shown(const json::Value& v) {
  // One line with no indent; the replace handler keeps invalid UTF-8 in a value from throwing
  // while it is shown.
  return v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

void ReadInt(const json::Value& obj, const IntRule& r, Config& cfg,
             std::vector<std::string>& notes) {
  const json::Value* v = json::Member(obj, r.key);
  // An absent key or an explicit null keeps the value already in cfg, the default on first load.
  if (!v || v->is_null()) return;
  int64_t& field = cfg.*r.field;
  std::string head = std::string("config: ") + r.key + " " + Shown(*v);
  auto n = WholeNumber(*v);
  if (!n) {
    notes.push_back(head + " is not a whole number; using " + std::to_string(field));
    return;
  }
  int64_t got = Limit(r, *n, field);
  // A note is written only when Limit changed the number, so 0 or an in-range value stays silent.
  if (double(got) != *n)
    notes.push_back(head + " out of range (" + RangeText(r) + "); using " +
                    std::to_string(got));
  field = got;
}

void ReadText(const json::Value& obj, const char* key, std::string& field,
              std::vector<std::string>& notes) {
  const json::Value* v = json::Member(obj, key);
  if (!v || v->is_null()) return;
  if (v->is_string()) {
    field = v->get<std::string>();
    return;
  }
  notes.push_back(std::string("config: ") + key + " " + Shown(*v) +
                  " is not text; using " + json::Quote(field));
}

void ReadPorts(const json::Value& obj, Config& cfg, std::vector<std::string>& notes) {
  const json::Value* v = json::Member(obj, "extraPorts");
  // Absent leaves extraPorts alone, while null clears it and Serialize then writes null back.
  if (!v) return;
  if (v->is_null()) {
    cfg.extraPorts.reset();
    return;
  }
  if (!v->is_array()) {
    notes.push_back("config: extraPorts " + Shown(*v) +
                    " is not a list of ports; ignored");
    return;
  }
  const IntRule& rule = kIntRules[0];
  std::vector<int64_t> ports;
  for (const auto& e : *v) {
    auto n = WholeNumber(e);
    // Bad entries are skipped one by one and the good ones kept, unlike ReadTexts, which rejects
    // the whole list.
    if (!n || *n < double(rule.lo) || *n > double(rule.hi)) {
      notes.push_back("config: extraPorts entry " + Shown(e) +
                      " is not a port (" + RangeText(rule) + "); skipped");
      continue;
    }
    ports.push_back(int64_t(*n));
  }
  cfg.extraPorts = std::move(ports);
}

// Where nesting first passes kMaxDepth, as "line L, column C"; empty when
// it never does.
std::string TooDeepAt(std::string_view text) {
  auto at = json::NestingPast(text, kMaxDepth);
  if (!at) return {};
  std::string_view before = text.substr(0, *at);
  size_t line = 1 + size_t(std::count(before.begin(), before.end(), '\n'));
  size_t lineStart = before.rfind('\n');
  size_t column = lineStart == std::string_view::npos ? *at + 1 : *at - lineStart;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The file's text, at most kMaxFileBytes; nullopt with no error when there
// is no file.
Result<std::optional<std::string>> ReadFile(const std::string& path) {
  // Cleared first so an ENOENT seen below comes from this open.
  errno = 0;
  std::FILE* f = platform::OpenFile(path, "rb");
  if (!f) {
    // A missing file is not an error: Load keeps the defaults and adds no note.
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(std::strerror(errno));
  }
  // One byte beyond the limit is read, so a file of exactly kMaxFileBytes fits and a larger one is
  // caught without reading it all.
  std::string text(kMaxFileBytes + 1, '\0');
  size_t got = std::fread(text.data(), 1, text.size(), f);
  int err = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (err) return Fail(std::strerror(err));
  if (got > kMaxFileBytes)
    return Fail("larger than " + std::to_string(kMaxFileBytes) + " bytes");
  text.resize(got);
  return std::optional<std::string>(std::move(text));
}

// "config.json.broken-20061231-150405" beside path, not yet taken.
std::string AsidePath(const std::string& path) {
  auto t = clock::Local(std::chrono::system_clock::now());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second);
  std::string base = path + ".broken-" + stamp;
  std::string out = base;
  std::error_code ec;
  // While the name exists, -2, -3 and so on are appended in turn, up to -99.
  for (int i = 2; fs::exists(platform::PathFromUtf8(out), ec) && i < 100; ++i)
    out = base + "-" + std::to_string(i);
  return out;
}

// A list of texts; any other value leaves the field alone.
void ReadTexts(const json::Value& obj, const char* key, std::vector<std::string>& field,
               std::vector<std::string>& notes) {
  const json::Value* v = json::Member(obj, key);
  if (!v) return;
  std::vector<std::string> texts;
  // One element that is not text rejects the whole list and keeps the old field.
  bool ok = v->is_array();
  if (ok) {
    for (const auto& e : *v) {
      if (!e.is_string()) {
        ok = false;
        break;
      }
      texts.push_back(e.get<std::string>());
    }
  }
  if (!ok) {
    notes.push_back("config: " + std::string(key) + " " + Shown(*v) +
                    " is not a list of names; ignored");
    return;
  }
  field = std::move(texts);
}

// The URL as the log may show it: without a user and password.
std::string WithoutUserinfo(const std::string& url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  // An '@' only in the path or query, or before "://", leaves the URL unchanged.
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

void ReadAlertNumber(const json::Value& obj, const char* key, double lo, double hi,
                     double& field, std::vector<std::string>& notes) {
  const json::Value* v = json::Member(obj, key);
  if (!v || v->is_null()) return;
  std::string head = std::string("config: alerts.") + key + " " + Shown(*v);
  auto n = json::AsNumber(*v);
  if (!n || !std::isfinite(*n)) {
    notes.push_back(head + " is not a number; using " + json::Number(field));
    return;
  }
  // Unlike whole-number settings, alert values may be fractional and are simply clamped, with no
  // fallback case.
  double got = std::clamp(*n, lo, hi);
  if (got != *n)
    notes.push_back(head + " out of range (" + json::Number(lo) + " to " + json::Number(hi) +
                    "); using " + json::Number(got));
  field = got;
}

void ReadAlerts(const json::Value& obj, AlertsConfig& a, std::vector<std::string>& notes) {
  const json::Value* v = json::Member(obj, "alerts");
  if (!v || v->is_null()) return;
  if (!v->is_object()) {
    notes.push_back("config: alerts " + Shown(*v) + " is not an object; ignored");
    return;
  }
  // Set even if every member turns out bad, so Save writes the object back with the values in
  // force.
  a.given = true;
  constexpr double kWeek = 7 * 24 * 60;
  ReadAlertNumber(*v, "coldBelow", -20, 30, a.coldBelow, notes);
  ReadAlertNumber(*v, "hubMinutes", 0, kWeek, a.hubMinutes, notes);
  ReadAlertNumber(*v, "offlineMinutes", 0, kWeek, a.offlineMinutes, notes);
  ReadAlertNumber(*v, "coldMinutes", 0, kWeek, a.coldMinutes, notes);
  ReadAlertNumber(*v, "notWarmingMinutes", 0, kWeek, a.notWarmingMinutes, notes);
  if (const json::Value* off = json::Member(*v, "off"); off && !off->is_null()) {
    if (!off->is_array()) {
      notes.push_back("config: alerts.off " + Shown(*off) + " is not a list of kinds; ignored");
    } else {
      // A list replaces the defaults, dropping unknown kinds with a note each; an empty list turns
      // no kind off.
      a.off.clear();
      for (const auto& e : *off) {
        if (!e.is_string() || !alerts::IsKind(e.get_ref<const std::string&>())) {
          notes.push_back("config: alerts.off entry " + Shown(e) + " is not a kind of alert; skipped");
          continue;
        }
        a.off.push_back(e.get<std::string>());
      }
    }
  }
  if (const json::Value* hook = json::Member(*v, "webhook"); hook && !hook->is_null()) {
    if (!hook->is_string()) {
      notes.push_back("config: alerts.webhook is not text; no webhook");
      return;
    }
    std::string url(str::Trim(hook->get_ref<const std::string&>()));
    // Only the first eight characters are lowered, enough to compare both schemes without regard
    // to case.
    std::string lower = str::Lower(url.substr(0, 8));
    std::string shown = json::Quote(WithoutUserinfo(url));
    if (url.empty()) {
      a.webhook.clear();
    } else if (lower.starts_with("https://")) {
      notes.push_back("config: alerts.webhook " + shown +
                      " refused: this program carries no TLS library, so it can only post to "
                      "an http:// URL; no webhook");
      a.webhook.clear();
    } else if (!lower.starts_with("http://") || url.size() <= 7) {
      notes.push_back("config: alerts.webhook " + shown + " is not an http:// URL; no webhook");
      a.webhook.clear();
    } else {
      a.webhook = std::move(url);
    }
  }
}

}  // namespace

std::string Dir() {
  // A set NEOHUB_DATA is used as given, with no "neoHub" appended.
  std::string dir = platform::Getenv("NEOHUB_DATA");
  if (!dir.empty()) {
    MakeDir(dir);
    return dir;
  }
  std::string base = platform::Getenv("LOCALAPPDATA");
  if (base.empty()) base = platform::UserConfigDir();
  // With neither variable nor a user folder, a relative "neoHub" under the working directory is
  // used.
  dir = base.empty() ? std::string("neoHub")
                     : platform::PathToUtf8(platform::PathFromUtf8(base) / "neoHub");
  MakeDir(dir);
  return dir;
}

Result<std::vector<std::string>> Apply(Config& cfg, std::string_view text) {
  if (text.size() > kMaxFileBytes)
    return Fail("larger than " + std::to_string(kMaxFileBytes) + " bytes");
  if (std::string at = TooDeepAt(text); !at.empty())
    return Fail("nesting deeper than " + std::to_string(kMaxDepth) +
                " levels at " + at);
  auto parsed = json::Parse(text);
  if (!parsed) return Fail(parsed.error());
  if (!parsed->is_object()) return Fail("not a JSON object");
  const json::Value& obj = *parsed;
  std::vector<std::string> notes;
  ReadText(obj, "hubHost", cfg.hubHost, notes);
  ReadText(obj, "listenHost", cfg.listenHost, notes);
  for (const IntRule& r : kIntRules) ReadInt(obj, r, cfg, notes);
  ReadText(obj, "mdnsName", cfg.mdnsName, notes);
  ReadPorts(obj, cfg, notes);
  ReadTexts(obj, "allowedHosts", cfg.allowedHosts, notes);
  ReadAlerts(obj, cfg.alerts, notes);
  return notes;
}

Config Load() {
  Config cfg;
  cfg.path = platform::PathToUtf8(platform::PathFromUtf8(Dir()) / "config.json");
  auto text = ReadFile(cfg.path);
  Result<std::vector<std::string>> applied;
  if (!text) {
    applied = Fail(text.error());
  } else if (*text) {
    applied = Apply(cfg, **text);
  }
  // A failed read or a failed Apply leaves every default in place, because Apply returns before
  // changing cfg, and marks the file to be moved aside.
  if (!applied) {
    cfg.notes.push_back("config: config.json not read: " + applied.error().message +
                        "; using defaults");
    cfg.keepOriginal = true;
  } else if (!applied->empty()) {
    cfg.notes = std::move(*applied);
    cfg.keepOriginal = true;
  }
  // The three repairs: a port of 0, which Limit lets through, and an empty listenHost take their
  // defaults.
  if (cfg.hubPort == 0) cfg.hubPort = kDefaultHubPort;
  if (cfg.listenPort == 0) cfg.listenPort = kDefaultListenPort;
  if (cfg.listenHost.empty()) cfg.listenHost = "0.0.0.0";
  return cfg;
}

std::string Config::Serialize() const {
  std::string out = "{\n";
  // Every line but the last ends with a comma; callers say which is last because allowedHosts and
  // alerts are optional.
  auto line = [&](const char* key, const std::string& value, bool last = false) {
    out += "  \"";
    out += key;
    out += "\": ";
    out += value;
    out += last ? "\n" : ",\n";
  };
  line("hubHost", json::Quote(hubHost));
  line("hubPort", std::to_string(hubPort));
  line("listenHost", json::Quote(listenHost));
  line("listenPort", std::to_string(listenPort));
  line("statusCacheMs", std::to_string(statusCacheMs));
  line("hubTimeoutMs", std::to_string(hubTimeoutMs));
  line("historyPollMs", std::to_string(historyPollMs));
  line("historyHeartbeatMs", std::to_string(historyHeartbeatMs));
  line("mdnsName", json::Quote(mdnsName));
  std::string ports;
  if (!extraPorts) {
    ports = "null";
  } else if (extraPorts->empty()) {
    ports = "[]";
  } else {
    ports = "[\n";
    for (size_t i = 0; i < extraPorts->size(); ++i) {
      ports += "    " + std::to_string((*extraPorts)[i]);
      ports += i + 1 < extraPorts->size() ? ",\n" : "\n";
    }
    ports += "  ]";
  }
  // extraPorts closes the object only when neither optional member follows it.
  line("extraPorts", ports, allowedHosts.empty() && !alerts.given);
  if (!allowedHosts.empty()) {
    std::string hosts = "[\n";
    for (size_t i = 0; i < allowedHosts.size(); ++i) {
      hosts += "    " + json::Quote(allowedHosts[i]);
      hosts += i + 1 < allowedHosts.size() ? ",\n" : "\n";
    }
    line("allowedHosts", hosts + "  ]", !alerts.given);
  }
  if (alerts.given) {
    const AlertsConfig& a = alerts;
    std::string off = "[";
    for (size_t i = 0; i < a.off.size(); ++i) off += (i ? ", " : "") + json::Quote(a.off[i]);
    off += "]";
    std::string obj = "{\n";
    obj += "    \"coldBelow\": " + json::Number(a.coldBelow) + ",\n";
    obj += "    \"hubMinutes\": " + json::Number(a.hubMinutes) + ",\n";
    obj += "    \"offlineMinutes\": " + json::Number(a.offlineMinutes) + ",\n";
    obj += "    \"coldMinutes\": " + json::Number(a.coldMinutes) + ",\n";
    obj += "    \"notWarmingMinutes\": " + json::Number(a.notWarmingMinutes) + ",\n";
    obj += "    \"off\": " + off + ",\n";
    obj += "    \"webhook\": " + json::Quote(a.webhook) + "\n  }";
    line("alerts", obj, true);
  }
  out += "}\n";
  return out;
}

Status Config::Save() {
  // Saves on one record take turns; a copy has a lock of its own and does not wait on this one.
  std::lock_guard lock(lock_.mu);
  std::string text = Serialize();
  std::string tmp = path + ".tmp";
  std::FILE* f = platform::OpenFile(tmp, "wb");
  if (!f) return Fail("open " + tmp + ": " + std::strerror(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Each step runs even after an earlier one fails, so the file is always closed; ok gathers every
  // result.
  ok = std::fflush(f) == 0 && ok;
  ok = platform::SyncFile(f) && ok;
  // errno is taken before fclose can change it; when no step set it, the message uses EIO.
  int err = errno;
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (!ok) {
    fs::remove(platform::PathFromUtf8(tmp), ec);
    return Fail("write " + tmp + ": " + std::strerror(err ? err : EIO));
  }
  platform::SetFileMode(tmp, 0644);
  // The user's file is moved aside first; if that fails nothing is replaced, and keepOriginal
  // stays set for the next attempt.
  if (keepOriginal && fs::exists(platform::PathFromUtf8(path), ec)) {
    std::string aside = AsidePath(path);
    if (auto moved = platform::RenameOver(path, aside); !moved) {
      fs::remove(platform::PathFromUtf8(tmp), ec);
      return Fail("config.json kept as it is, not saved: moving it aside failed: " +
                  moved.error().message);
    }
    if (log)
      log("config: the previous config.json is kept as " +
          platform::PathToUtf8(platform::PathFromUtf8(aside).filename()));
  }
  // Cleared once the old text is safe or was never there, so later Saves overwrite directly.
  keepOriginal = false;
  // The old file stays whole when the replacement fails.
  if (auto moved = platform::RenameOver(tmp, path); !moved) {
    fs::remove(platform::PathFromUtf8(tmp), ec);
    return moved;
  }
  return {};
}

}  // namespace emberly::config
