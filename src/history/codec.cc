// The line format of a history sample. Loading a long history is dominated
// by decoding, so lines in the shape this program writes take a direct
// path; anything else goes through the DOM, which is the reference
// behaviour the direct path must match.
#include "history/codec.h"

#include <cstring>
#include <limits>
#include <string>

#include "base/strings.h"

namespace emberly::history {

namespace {

// Returned by List for a null Names, so callers always get a vector to read and never have to
// check the pointer themselves.
const std::vector<std::string> kNoNames;

void WriteNames(json::Writer& w, const Names& n) {
  w.BeginArray();
  for (const auto& s : List(n)) w.String(s);
  w.EndArray();
}

// A pointer match is the quick answer for shared lists; otherwise the elements are compared, so a
// null list and an empty vector count as equal.
bool SameList(const Names& a, const Names& b) {
  return a == b || List(a) == List(b);
}

// ---- The DOM path --------------------------------------------------------

bool ReadInt(const json::Value& v, int64_t& out) {
  // A null member leaves out untouched, so the field keeps its default of zero.
  switch (v.type()) {
    case json::Value::value_t::null:
      return true;
    case json::Value::value_t::number_integer:
      out = v.get<int64_t>();
      return true;
    case json::Value::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      // A JSON number above the int64 range is rejected rather than wrapped into a negative value.
      if (u > uint64_t(std::numeric_limits<int64_t>::max())) return false;
      out = int64_t(u);
      return true;
    }
    default:
      return false;  // fractions and exponents are not whole numbers here
  }
}

bool ReadText(const json::Value& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get_ref<const std::string&>();
  return true;
}

// Null elements become empty names, so ["a",null] decodes as {"a",""}; any other non-text element
// rejects the whole line.
bool ReadNames(const json::Value& v, Names& out, Interner* in) {
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  std::vector<std::string> names;
  names.reserve(v.size());
  for (const auto& e : v) {
    if (e.is_null()) {
      names.emplace_back();
    } else if (e.is_string()) {
      names.push_back(e.get_ref<const std::string&>());
    } else {
      return false;
    }
  }
  // An empty array leaves out null, the same as MakeNames gives for an empty list.
  if (names.empty()) return true;
  if (!in) {
    out = MakeNames(std::move(names));
    return true;
  }
  // Share with any list already seen, keyed by its written form.
  json::Writer w;
  w.BeginArray();
  for (const auto& s : names) w.String(s);
  w.EndArray();
  // The key is the writer's compact text, which is the same text the direct path keys by when a
  // line has the writer's shape, so both paths can share one copy.
  if (Names hit = in->Find(w.str())) {
    out = std::move(hit);
  } else {
    out = MakeNames(std::move(names));
    in->Add(w.str(), out);
  }
  return true;
}

std::optional<Snapshot> DecodeDomWith(std::string_view line, Interner* in) {
  auto v = json::Parse(line);
  // Text that parses but is not an object, such as a bare number or array, rejects the line.
  if (!v || !v->is_object()) return std::nullopt;
  Snapshot s;
  const json::Value* m;
  if ((m = json::Member(*v, "t")) && !ReadInt(*m, s.t)) return std::nullopt;
  if ((m = json::Member(*v, "hub"))) {
    // Any hub value other than true, false or null rejects the line; null leaves hub absent.
    if (m->is_boolean()) {
      s.hub = m->get<bool>();
    } else if (!m->is_null()) {
      return std::nullopt;
    }
  }
  if ((m = json::Member(*v, "ntp")) && !ReadText(*m, s.ntp))
    return std::nullopt;
  if ((m = json::Member(*v, "drift")) && !ReadInt(*m, s.drift))
    return std::nullopt;
  if ((m = json::Member(*v, "off")) && !ReadNames(*m, s.off, in))
    return std::nullopt;
  if ((m = json::Member(*v, "low")) && !ReadNames(*m, s.low, in))
    return std::nullopt;
  if ((m = json::Member(*v, "zones")) && !ReadNames(*m, s.zones, in))
    return std::nullopt;
  if ((m = json::Member(*v, "err")) && !ReadText(*m, s.err))
    return std::nullopt;
  if ((m = json::Member(*v, "note")) && !ReadText(*m, s.note))
    return std::nullopt;
  return s;
}

// ---- The direct path -----------------------------------------------------
//
// Accepts only the compact shape the writer produces: no white space, each
// known key at most once and in lower case, whole numbers without exponent,
// lists of texts, no nulls except "hub". Whatever it declines goes to the
// DOM path, so declining is always safe; accepting must decode exactly as
// the DOM path would.

class Direct {
 public:
  // Reads the line in one forward pass, with p_ as the cursor and e_ as the end; nothing is copied
  // until a field's value is decoded.
  Direct(std::string_view line, Interner* in)
      : p_(line.data()), e_(line.data() + line.size()), in_(in) {}

  bool Line(Snapshot& s) {
    if (!Lit('{')) return false;
    // One bit per key id, so a key that appears twice declines the line and the DOM path decides.
    unsigned seen = 0;
    for (;;) {
      if (!Lit('"')) return false;
      const char* k = p_;
      while (p_ < e_ && *p_ >= 'a' && *p_ <= 'z') ++p_;
      std::string_view key(k, size_t(p_ - k));
      if (!Lit('"') || !Lit(':')) return false;
      // Unknown keys, and keys with capitals, decline here rather than being skipped, because the
      // DOM path owns the rules for ignoring and case matching.
      int id = KeyId(key);
      if (id < 0 || (seen & (1u << id))) return false;
      seen |= 1u << id;
      bool ok = false;
      switch (id) {
        case 0: ok = Int(s.t); break;
        case 1: ok = Hub(s.hub); break;
        case 2: ok = Text(s.ntp); break;
        case 3: ok = Int(s.drift); break;
        case 4: ok = List(s.off); break;
        case 5: ok = List(s.low); break;
        case 6: ok = List(s.zones); break;
        case 7: ok = Text(s.err); break;
        case 8: ok = Text(s.note); break;
      }
      if (!ok) return false;
      if (Lit(',')) continue;
      // The closing brace must be the last byte, so trailing white space also declines to the DOM
      // path.
      return Lit('}') && p_ == e_;
    }
  }

 private:
  static int KeyId(std::string_view k) {
    static constexpr std::string_view kKeys[] = {
        "t", "hub", "ntp", "drift", "off", "low", "zones", "err", "note"};
    for (int i = 0; i < 9; ++i)
      if (k == kKeys[i]) return i;
    return -1;
  }

  bool Lit(char c) {
    if (p_ < e_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  bool Word(std::string_view w) {
    if (size_t(e_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()))
      return false;
    p_ += w.size();
    return true;
  }

  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  bool Int(int64_t& out) {
    bool neg = Lit('-');
    if (p_ == e_ || !Digit(*p_)) return false;
    // A leading zero followed by more digits, such as "012", is not JSON number syntax, so it
    // declines.
    if (*p_ == '0' && p_ + 1 < e_ && Digit(p_[1])) return false;
    uint64_t v = 0;
    for (; p_ < e_ && Digit(*p_); ++p_) {
      unsigned d = unsigned(*p_ - '0');
      // Stops before v * 10 + d could exceed the uint64 maximum; an input that overflowed would
      // fail the range check below anyway.
      if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
      v = v * 10 + d;
    }
    // "1.5" or "1e3" declines; the DOM path then sees a non-integer number and rejects the line
    // too, so the result agrees.
    if (p_ < e_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
    // A negative number may be one larger than the int64 maximum: "-9223372036854775808" gives v =
    // 2^63, and 0 - v wraps to the same bits as INT64_MIN.
    if (v > kMax + (neg ? 1 : 0)) return false;
    out = neg ? int64_t(0 - v) : int64_t(v);  // 0 - v wraps into range
    return true;
  }

  bool Hub(std::optional<bool>& out) {
    if (Word("true")) {
      out = true;
    } else if (Word("false")) {
      out = false;
    } else if (!Word("null")) {
      return false;
    }
    return true;
  }

  bool Hex4(unsigned& out) {
    if (e_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      unsigned d;
      if (c >= '0' && c <= '9') d = unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
      else return false;
      out = out * 16 + d;
    }
    return true;
  }

  // Encodes the code point in the shortest UTF-8 form; for example 0xE9 becomes the bytes 0xC3
  // 0xA9.
  static void PutUtf8(std::string& out, unsigned r) {
    if (r < 0x80) {
      out += char(r);
    } else if (r < 0x800) {
      out += char(0xC0 | (r >> 6));
      out += char(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      out += char(0xE0 | (r >> 12));
      out += char(0x80 | ((r >> 6) & 0x3F));
      out += char(0x80 | (r & 0x3F));
    } else {
      out += char(0xF0 | (r >> 18));
      out += char(0x80 | ((r >> 12) & 0x3F));
      out += char(0x80 | ((r >> 6) & 0x3F));
      out += char(0x80 | (r & 0x3F));
    }
  }

  bool Escape(std::string& out) {
    if (p_ == e_) return false;
    switch (*p_++) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    unsigned r;
    if (!Hex4(r)) return false;
    // A low surrogate without a high one before it cannot form a code point, so it declines.
    if (r >= 0xDC00 && r <= 0xDFFF) return false;
    if (r >= 0xD800 && r <= 0xDBFF) {
      unsigned lo;
      if (!Word("\\u") || !Hex4(lo) || lo < 0xDC00 || lo > 0xDFFF)
        return false;
      // Joins a surrogate pair: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
    }
    PutUtf8(out, r);
    return true;
  }

  bool Text(std::string& out) {
    if (!Lit('"')) return false;
    out.clear();
    for (;;) {
      const char* run = p_;
      while (p_ < e_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        // A run of plain printable ASCII is copied in one append; quotes, escapes, control bytes
        // and non-ASCII bytes each end the run for their own handling.
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, size_t(p_ - run));
      if (p_ == e_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        ++p_;
        if (!Escape(out)) return false;
      } else if (c >= 0x80) {
        // Non-ASCII bytes are copied only as a complete UTF-8 sequence; an invalid sequence
        // (length 0) declines the line.
        size_t n = str::Utf8Sequence(std::string_view(p_, size_t(e_ - p_)), 0);
        if (n == 0) return false;
        out.append(p_, n);
        p_ += n;
      } else {
        return false;  // raw control character
      }
    }
  }

  // The extent of the list at p_, found without decoding, so that a list
  // seen before costs one lookup. Only a hint: the list is still checked
  // unless the very same text was accepted before.
  const char* ListEnd() const {
    // Scans from just past '[' and skips over quoted names, so a ']' or an escaped quote inside a
    // name does not end the list early.
    const char* q = p_ + 1;
    while (q < e_) {
      if (*q == ']') return q + 1;
      if (*q == '"') {
        for (++q; q < e_ && *q != '"'; ++q)
          if (*q == '\\') ++q;
        if (q >= e_) return nullptr;
      }
      ++q;
    }
    return nullptr;
  }

  bool List(Names& out) {
    if (p_ == e_ || *p_ != '[') return false;
    const char* start = p_;
    // "[]" leaves out null, as the DOM path does for an empty array.
    if (p_ + 1 < e_ && p_[1] == ']') {
      p_ += 2;
      return true;  // empty: null
    }
    if (in_) {
      // The text of a list accepted before is a whole list wherever it
      // appears, so matching its bytes is enough.
      size_t len;
      // Compares the few most recent list texts against the start of the rest of the line; this
      // skips both the hash and the scan for the end of the list.
      if (Names hit = in_->Recent(p_, e_, &len)) {
        out = std::move(hit);
        p_ += len;
        return true;
      }
      if (const char* end = ListEnd()) {
        if (Names hit = in_->Find(std::string_view(start, size_t(end - start)))) {
          out = std::move(hit);
          p_ = end;
          return true;
        }
      }
    }
    ++p_;
    std::vector<std::string> names;
    for (;;) {
      names.emplace_back();
      // Only quoted texts are accepted as elements, so a null element declines the line and the
      // DOM path turns it into an empty name.
      if (!Text(names.back())) return false;
      if (Lit(',')) continue;
      if (Lit(']')) break;
      return false;
    }
    out = MakeNames(std::move(names));
    // The key is the exact source bytes from '[' to ']', so only identical text hits later.
    if (in_) in_->Add(std::string_view(start, size_t(p_ - start)), out);
    return true;
  }

  const char* p_;
  const char* e_;
  Interner* in_;
};

}  // namespace

Names MakeNames(std::vector<std::string> names) {
  // Empty lists become null, so every empty list is one value and costs no allocation.
  if (names.empty()) return nullptr;
  return std::make_shared<const std::vector<std::string>>(std::move(names));
}

const std::vector<std::string>& List(const Names& n) {
  return n ? *n : kNoNames;
}

bool operator==(const Snapshot& a, const Snapshot& b) {
  return a.t == b.t && a.hub == b.hub && a.ntp == b.ntp &&
         a.drift == b.drift && SameList(a.off, b.off) &&
         SameList(a.low, b.low) && SameList(a.zones, b.zones) &&
         a.err == b.err && a.note == b.note;
}

void WriteSnapshot(json::Writer& w, const Snapshot& s) {
  w.BeginObject();
  w.Key("t").Int(s.t);
  w.Key("hub");
  // hub is always written, as null when absent, and zones is always written even when empty;
  // "zones":[] decodes back to a null list.
  if (s.hub) {
    w.Bool(*s.hub);
  } else {
    w.Null();
  }
  if (!s.ntp.empty()) w.Key("ntp").String(s.ntp);
  if (s.drift != 0) w.Key("drift").Int(s.drift);
  if (!List(s.off).empty()) WriteNames(w.Key("off"), s.off);
  if (!List(s.low).empty()) WriteNames(w.Key("low"), s.low);
  WriteNames(w.Key("zones"), s.zones);
  if (!s.err.empty()) w.Key("err").String(s.err);
  if (!s.note.empty()) w.Key("note").String(s.note);
  w.EndObject();
}

std::string Encode(const Snapshot& s) {
  json::Writer w;
  WriteSnapshot(w, s);
  return w.Take();
}

// Returns the first slot whose text is a prefix of the bytes from p to e; empty slots that were
// never filled are skipped because their text length is zero.
Names Interner::Recent(const char* p, const char* e, size_t* len) {
  for (const auto& r : recent_) {
    size_t n = r.text.size();
    if (n != 0 && n <= size_t(e - p) && std::memcmp(p, r.text.data(), n) == 0) {
      *len = n;
      return r.names;
    }
  }
  return nullptr;
}

Names Interner::Find(std::string_view text) {
  auto it = map_.find(text);
  if (it == map_.end()) return nullptr;
  // A hit is also copied into the ring of recent entries, so a list seen again on the next lines
  // is found through Recent.
  Remember(text, it->second);
  return it->second;
}

void Interner::Add(std::string_view text, Names n) {
  // Distinct lists are few in practice; a flood of them only loses sharing.
  if (map_.size() >= kMaxEntries) map_.clear();
  Remember(text, n);
  map_.emplace(std::string(text), std::move(n));
}

void Interner::Remember(std::string_view text, const Names& n) {
  recent_[next_] = Entry{std::string(text), n};
  // Slots are overwritten in turn, so the ring always holds the last kRecent lists that were added
  // or found.
  next_ = (next_ + 1) % kRecent;
}

bool DecodeLine(std::string_view line, Interner* in, Snapshot& out) {
  // A direct attempt that declines may already have filled part of out; assigning the DOM result
  // below replaces every field.
  if (Direct(line, in).Line(out)) return true;
  auto s = DecodeDomWith(line, in);
  if (!s) return false;
  out = std::move(*s);
  return true;
}

std::optional<Snapshot> Decode(std::string_view line) {
  Snapshot s;
  // A null interner means nothing is shared, so each decoded list is its own copy.
  if (!DecodeLine(line, nullptr, s)) return std::nullopt;
  return s;
}

namespace detail {
std::optional<Snapshot> DecodeDom(std::string_view line) {
  return DecodeDomWith(line, nullptr);
}
}  // namespace detail

// Two empty optionals count as equal, and *b is read only when a holds a value, since the presence
// check has already passed at that point.
bool BoolEq(const std::optional<bool>& a, const std::optional<bool>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

bool Same(const Snapshot& a, const Snapshot& b) {
  return BoolEq(a.hub, b.hub) && a.ntp == b.ntp && SameList(a.off, b.off) &&
         SameList(a.low, b.low) && SameList(a.zones, b.zones);
}

}  // namespace emberly::history
