// Feeds arbitrary bytes to the configuration reader: as text applied over
// the defaults, and as the config.json a start-up loads from a private data
// folder. Crashes, sanitizer reports, exceptions and broken invariants (a
// saved file that is not JSON, a record that does not survive its own
// file) are findings.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config.h"
#include "json/json.h"

namespace {

using namespace emberly;
namespace fs = std::filesystem;

void Check(bool ok, const char* what, std::string_view detail) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s: %.*s\n", what,
               int(detail.size() > 300 ? 300 : detail.size()), detail.data());
  std::abort();
}

void CheckRecord(const config::Config& cfg, std::string_view input) {
  std::string text = cfg.Serialize();
  Check(json::Valid(text), "saved text is not JSON", text);
  config::Config again;
  config::Apply(again, text);
  Check(again.Serialize() == text, "record changed through its file", input);
}

const std::string& DataDir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string d = std::string(tmp && *tmp ? tmp : "/tmp") + "/config_fuzz." +
                    std::to_string(getpid());
    setenv("NEOHUB_DATA", d.c_str(), 1);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  config::Config cfg;
  const std::string defaults = cfg.Serialize();
  config::Apply(cfg, text);
  CheckRecord(cfg, text);
  auto parsed = json::Parse(text);
  if (!parsed || !parsed->is_object())
    Check(cfg.Serialize() == defaults, "non-object text changed the record", text);

  // The same text as the file a start-up finds.
  const std::string& dir = DataDir();
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (std::FILE* f = std::fopen((dir + "/config.json").c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  config::Config loaded = config::Load();
  CheckRecord(loaded, text);
  Check(loaded.hubPort != 0 && loaded.listenPort != 0 && !loaded.listenHost.empty(),
        "start-up repairs not applied", text);
  return 0;
}
