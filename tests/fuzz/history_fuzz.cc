// Feeds arbitrary bytes to the history file reader: as one line to both
// decoders (the quick one must agree with the DOM reading it stands in
// for), through a shared list cache as the loader uses it, and as a whole
// history file opened by the store. Crashes, sanitizer reports and broken
// invariants (decoders that disagree, a record that does not survive its
// own line, a loaded file that yields what its lines do not hold) are
// findings.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "history/codec.h"
#include "history/history.h"

namespace {

using namespace emberly;

void Check(bool ok, const char* what, std::string_view detail) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s: %.*s\n", what,
               int(detail.size() > 300 ? 300 : detail.size()), detail.data());
  std::abort();
}

void CheckLine(std::string_view line) {
  auto quick = history::Decode(line);
  auto dom = history::detail::DecodeDom(line);
  Check(quick.has_value() == dom.has_value(), "decoders disagree on accepting", line);
  if (!quick) return;
  Check(*quick == *dom, "decoders disagree on the record", line);

  // The loader's cache of lists: hits must give what a fresh read gives.
  static history::Interner interner;
  history::Snapshot cached;
  Check(history::DecodeLine(line, &interner, cached) && cached == *quick,
        "cached decoding differs", line);

  std::string encoded = history::Encode(*quick);
  auto back = history::Decode(encoded);
  Check(back.has_value(), "re-encoded line does not decode", encoded);
  Check(*back == *quick, "record changed through its line", encoded);
  Check(history::Encode(*back) == encoded, "encoding is not stable", encoded);
}

void CheckFile(std::string_view text) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/history_fuzz." +
           std::to_string(getpid()) + ".jsonl";
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);

  auto store = history::Store::Open(path, std::chrono::nanoseconds(0),
                                    [] { return int64_t(1765800000000); });
  auto all = store->Since(std::numeric_limits<int64_t>::min());
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  Check(all.size() <= lines + 1, "more records than lines", text);
  for (const auto& s : all) {
    std::string line = history::Encode(s);
    auto back = history::Decode(line);
    Check(back && *back == s, "loaded record does not survive its line", line);
  }
  Check(store->LastZones() != nullptr, "null zone list", text);
  std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckLine(in);
  // Opening a store costs a large read buffer: only inputs of several lines.
  if (in.find('\n') != std::string_view::npos) CheckFile(in);
  return 0;
}
