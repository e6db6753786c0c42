#include "config/config.h"

#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "json/json.h"
#include "platform/platform.h"

namespace emberly::config {

namespace fs = std::filesystem;

namespace {

void MakeDir(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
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

// A list of texts; any other value leaves the field alone.
void ReadTexts(const json::Value& obj, const char* key, std::vector<std::string>& field) {
  const json::Value* v = json::Member(obj, key);
  if (!v || !v->is_array()) return;
  std::vector<std::string> texts;
  for (const auto& e : *v) {
    if (!e.is_string()) return;
    texts.push_back(e.get<std::string>());
  }
  field = std::move(texts);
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
                     : (fs::path(base) / "neoHub").string();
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
  ReadTexts(obj, "allowedHosts", cfg.AllowedHosts);
}

Config Load() {
  Config cfg;
  cfg.path = (fs::path(Dir()) / "config.json").string();
  std::ifstream in(cfg.path, std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (in.good() || in.eof()) Apply(cfg, text.str());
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
  line("extraPorts", ports, AllowedHosts.empty());
  if (!AllowedHosts.empty()) {
    std::string hosts = "[\n";
    for (size_t i = 0; i < AllowedHosts.size(); ++i) {
      hosts += "    " + json::Quote(AllowedHosts[i]);
      hosts += i + 1 < AllowedHosts.size() ? ",\n" : "\n";
    }
    line("allowedHosts", hosts + "  ]", true);
  }
  out += "}\n";
  return out;
}

Status Config::Save() {
  std::lock_guard lock(lock_.mu);
  std::string text = Serialize();
  std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return Fail("open " + tmp + ": " + std::strerror(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fflush(f) == 0 && ok;
  ok = platform::SyncFile(f) && ok;
  int err = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::remove(tmp.c_str());
    return Fail("write " + tmp + ": " + std::strerror(err ? err : EIO));
  }
  std::error_code ec;
  platform::SetFileMode(tmp, 0644);
  fs::rename(tmp, path, ec);
  if (ec) {
    std::remove(tmp.c_str());
    return Fail("rename " + tmp + ": " + ec.message());
  }
  return {};
}

}  // namespace emberly::config
