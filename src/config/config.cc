#include "config/config.h"

#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "json/json.h"
#include "platform/platform.h"

namespace emberly::config {

namespace fs = std::filesystem;

namespace {

void MakeDir(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(platform::PathFromUtf8(dir), ec);
}

// Integral JSON numbers only; anything else leaves the field alone.
void ReadInt(const json::Value& obj, const char* key, int64_t& field) {
  const json::Value* v = json::Member(obj, key);
  if (!v) return;
  auto n = json::AsNumber(*v);
  if (n && std::isfinite(*n) && std::trunc(*n) == *n &&
      std::fabs(*n) < 9.2e18)
    field = int64_t(*n);
}

void ReadText(const json::Value& obj, const char* key, std::string& field) {
  const json::Value* v = json::Member(obj, key);
  if (v && v->is_string()) field = v->get<std::string>();
}

void ReadPorts(const json::Value& obj, std::optional<std::vector<int64_t>>& field) {
  const json::Value* v = json::Member(obj, "extraPorts");
  if (!v) return;
  if (v->is_null()) {
    field.reset();
    return;
  }
  if (!v->is_array()) return;
  std::vector<int64_t> ports;
  for (const auto& e : *v) {
    auto n = json::AsNumber(e);
    if (!n || std::trunc(*n) != *n || std::fabs(*n) >= 9.2e18) return;
    ports.push_back(int64_t(*n));
  }
  field = std::move(ports);
}

}  // namespace

std::string Dir() {
  std::string dir = platform::Getenv("NEOHUB_DATA");
  if (!dir.empty()) {
    MakeDir(dir);
    return dir;
  }
  std::string base = platform::Getenv("LOCALAPPDATA");
  if (base.empty()) base = platform::UserConfigDir();
  dir = base.empty() ? std::string("neoHub")
                     : platform::PathToUtf8(platform::PathFromUtf8(base) / "neoHub");
  MakeDir(dir);
  return dir;
}

void Apply(Config& cfg, const std::string& text) {
  auto parsed = json::Parse(text);
  if (!parsed || !parsed->is_object()) return;
  const json::Value& obj = *parsed;
  ReadText(obj, "hubHost", cfg.HubHost);
  ReadInt(obj, "hubPort", cfg.HubPort);
  ReadText(obj, "listenHost", cfg.ListenHost);
  ReadInt(obj, "listenPort", cfg.ListenPort);
  ReadInt(obj, "statusCacheMs", cfg.StatusCacheMs);
  ReadInt(obj, "hubTimeoutMs", cfg.HubTimeoutMs);
  ReadInt(obj, "historyPollMs", cfg.HistoryPollMs);
  ReadInt(obj, "historyHeartbeatMs", cfg.HistoryHeartbeatMs);
  ReadText(obj, "mdnsName", cfg.MdnsName);
  ReadPorts(obj, cfg.ExtraPorts);
}

Config Load() {
  Config cfg;
  cfg.path = platform::PathToUtf8(platform::PathFromUtf8(Dir()) / "config.json");
  if (std::FILE* f = platform::OpenFile(cfg.path, "rb")) {
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (ok) Apply(cfg, text);
  }
  if (cfg.HubPort == 0) cfg.HubPort = 4242;
  if (cfg.ListenPort == 0) cfg.ListenPort = 8484;
  if (cfg.ListenHost.empty()) cfg.ListenHost = "0.0.0.0";
  return cfg;
}

std::string Config::Serialize() const {
  std::string out = "{\n";
  auto line = [&](const char* key, const std::string& value, bool last = false) {
    out += "  \"";
    out += key;
    out += "\": ";
    out += value;
    out += last ? "\n" : ",\n";
  };
  line("hubHost", json::Quote(HubHost));
  line("hubPort", std::to_string(HubPort));
  line("listenHost", json::Quote(ListenHost));
  line("listenPort", std::to_string(ListenPort));
  line("statusCacheMs", std::to_string(StatusCacheMs));
  line("hubTimeoutMs", std::to_string(HubTimeoutMs));
  line("historyPollMs", std::to_string(HistoryPollMs));
  line("historyHeartbeatMs", std::to_string(HistoryHeartbeatMs));
  line("mdnsName", json::Quote(MdnsName));
  std::string ports;
  if (!ExtraPorts) {
    ports = "null";
  } else if (ExtraPorts->empty()) {
    ports = "[]";
  } else {
    ports = "[\n";
    for (size_t i = 0; i < ExtraPorts->size(); ++i) {
      ports += "    " + std::to_string((*ExtraPorts)[i]);
      ports += i + 1 < ExtraPorts->size() ? ",\n" : "\n";
    }
    ports += "  ]";
  }
  line("extraPorts", ports, true);
  out += "}\n";
  return out;
}

Status Config::Save() {
  std::lock_guard lock(lock_.mu);
  std::string text = Serialize();
  std::string tmp = path + ".tmp";
  std::FILE* f = platform::OpenFile(tmp, "wb");
  if (!f) return Fail("open " + tmp + ": " + std::strerror(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fflush(f) == 0 && ok;
  ok = platform::SyncFile(f) && ok;
  int err = errno;
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (!ok) {
    fs::remove(platform::PathFromUtf8(tmp), ec);
    return Fail("write " + tmp + ": " + std::strerror(err ? err : EIO));
  }
  platform::SetFileMode(tmp, 0644);
  // The old file stays whole when the replacement fails.
  if (auto moved = platform::RenameOver(tmp, path); !moved) {
    fs::remove(platform::PathFromUtf8(tmp), ec);
    return moved;
  }
  return {};
}

}  // namespace emberly::config
