// Inside the history module: decoding with shared lists, for the loader.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "history/history.h"

namespace emberly::history {

/// Lists already decoded, by their JSON text, so that equal lists on many
/// lines share one copy.
class Interner {
 public:
  /// A list whose text starts at p (and ends at or before e), among the few
  /// used last; sets *len to the length of its text.
  Names Recent(const char* p, const char* e, size_t* len);
  Names Find(std::string_view text);
  void Add(std::string_view text, Names n);

 private:
  struct Entry {
    std::string text;
    Names names;
  };
  void Remember(std::string_view text, const Names& n);

  static constexpr size_t kMaxEntries = 4096;
  static constexpr size_t kRecent = 4;
  Entry recent_[kRecent];
  size_t next_ = 0;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::unordered_map<std::string, Names, Hash, std::equal_to<>> map_;
};

/// Decodes into out (which starts empty), sharing lists through in (may be
/// null); false when the line does not decode, leaving out unspecified.
bool DecodeLine(std::string_view line, Interner* in, Snapshot& out);

}  // namespace emberly::history
