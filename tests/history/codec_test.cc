/*
 * Checks the history line codec from both sides: Encode must produce exact bytes, and Decode and
 * detail::DecodeDom must read those bytes back into an equal Snapshot. Table tests pin the output
 * format, the tolerant reading rules and the lines that must be rejected. A seeded mutation loop
 * holds the two decoders to the same answer on broken input. Same and BoolEq are checked last as
 * the state comparison, which ignores time, drift, error and note.
 */
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/history.h"

namespace emberly::history {
namespace {

// Lists go through MakeNames; err and note default to empty. The expected lines below show that
// empty strings, zero drift and empty off and low lists are left out of the encoded line.
Snapshot Sample(int64_t t, std::optional<bool> hub, std::string ntp,
                int64_t drift, std::vector<std::string> off,
                std::vector<std::string> low, std::vector<std::string> zones,
                std::string err = "", std::string note = "") {
  Snapshot s;
  s.t = t;
  s.hub = hub;
  s.ntp = std::move(ntp);
  s.drift = drift;
  s.off = MakeNames(std::move(off));
  s.low = MakeNames(std::move(low));
  s.zones = MakeNames(std::move(zones));
  s.err = std::move(err);
  s.note = std::move(note);
  return s;
}

// One row: a sample, and the exact line Encode must give for it, which both decoders must also
// turn back into the same sample.
struct EncodeCase {
  const char* name;
  Snapshot sample;
  std::string line;
};

TEST(HistoryCodec, EncodesExactBytesAndReadsThemBack) {
  // The lists are set to empty vectors directly, not through MakeNames. The expected line still
  // leaves off out and writes zones as [], as zones is written in every row even when empty.
  Snapshot emptyLists;
  emptyLists.t = 9;
  emptyLists.hub = true;
  emptyLists.off = std::make_shared<const std::vector<std::string>>();
  emptyLists.zones = std::make_shared<const std::vector<std::string>>();

  const EncodeCase cases[] = {
      {"poll",
       Sample(1700000000123, true, "Running", -3, {"Hall"}, {"Bath", "Hall"},
              {"Kitchen", "Bath", "Hall"}),
       R"({"t":1700000000123,"hub":true,"ntp":"Running","drift":-3,)"
       R"("off":["Hall"],"low":["Bath","Hall"],"zones":["Kitchen","Bath","Hall"]})"},
      {"note has hub null and zones []",
       Sample(5, std::nullopt, "", 0, {}, {}, {}, "", "dashboard started"),
       R"({"t":5,"hub":null,"zones":[],"note":"dashboard started"})"},
      {"failed poll",
       Sample(-7, false, "", 0, {}, {}, {"A"}, "hub unreachable"),
       R"({"t":-7,"hub":false,"zones":["A"],"err":"hub unreachable"})"},
      {"empty but present lists are left out", emptyLists,
       R"({"t":9,"hub":true,"zones":[]})"},
      {"escapes",
       Sample(1, true, "", 0, {}, {}, {"Bed & <Bath>", "Caf\xc3\xa9"}, "",
              "say \"hi\"\n\xe2\x80\xa8"),
       R"({"t":1,"hub":true,"zones":["Bed \u0026 \u003cBath\u003e","Café"],)"
       R"("note":"say \"hi\"\n\u2028"})"},
  };
  // Each row is checked three ways, and SCOPED_TRACE names the row in any failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.sample), c.line);
    auto back = Decode(c.line);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.sample);
    auto dom = detail::DecodeDom(c.line);
    ASSERT_TRUE(dom);
    EXPECT_EQ(*dom, c.sample);
  }
}

// WriteSnapshot appends into an open writer, so snapshots sit as array elements between other
// keys, with the commas placed by the writer; the second one shows a note's form inside the array.
TEST(HistoryCodec, WriterEmbedsSnapshotsInALargerDocument) {
  json::Writer w;
  w.BeginObject().Key("snapshots").BeginArray();
  WriteSnapshot(w, Sample(1, true, "Running", 0, {}, {}, {"A"}));
  WriteSnapshot(w, Sample(2, std::nullopt, "", 0, {}, {}, {}, "", "x"));
  w.EndArray().Key("n").Int(2).EndObject();
  EXPECT_EQ(w.str(),
            R"({"snapshots":[{"t":1,"hub":true,"ntp":"Running","zones":["A"]},)"
            R"({"t":2,"hub":null,"zones":[],"note":"x"}],"n":2})");
}

// An empty want means the line must be rejected.
struct DecodeCase {
  const char* line;
  std::optional<Snapshot> want;
};

// Both decoders must accept or reject each line alike; only Decode's result is compared field by
// field here.
TEST(HistoryCodec, DecodesTolerantlyAndRejectsWrongTypes) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Worked case: in {"T":2,"t":1} the exact "t" gives 1 even though the folded "T" comes first.
  // Also, -0 decodes as 0 and so equals the default Snapshot, and a null inside zones becomes an
  // empty name.
  const DecodeCase cases[] = {
      // Member names ignore case; an exact match wins over a folded one.
      {R"({"T":1,"HUB":true,"Ntp":"Running","zOnEs":["a"]})",
       Sample(1, true, "Running", 0, {}, {}, {"a"})},
      {R"({"T":2,"t":1})", Sample(1, std::nullopt, "", 0, {}, {}, {})},
      // Unknown members, white space and nulls are fine.
      {R"({"t":1,"extra":{"x":[1,{}]},"zones":[]})",
       Sample(1, std::nullopt, "", 0, {}, {}, {})},
      {" { \"t\" : 3 , \"hub\" : false } ",
       Sample(3, false, "", 0, {}, {}, {})},
      {R"({"t":null,"hub":null,"ntp":null,"drift":null,"off":null,"low":null,"zones":null,"err":null,"note":null})",
       Snapshot{}},
      {R"({})", Snapshot{}},
      {R"({"zones":["a",null]})", Sample(0, std::nullopt, "", 0, {}, {}, {"a", ""})},
      // Whole-number limits.
      {R"({"t":-9223372036854775808,"drift":9223372036854775807})",
       Sample(kMin, std::nullopt, "", kMax, {}, {}, {})},
      {R"({"t":-0})", Snapshot{}},
      // Escapes, including a surrogate pair.
      {R"({"note":"\u00e9\ud83d\ude00\/\t"})",
       Sample(0, std::nullopt, "", 0, {}, {}, {}, "",
              "\xc3\xa9\xf0\x9f\x98\x80/\t")},
      // Wrong types reject the line.
      {R"({"t":1.5})", std::nullopt},
      {R"({"t":1e3})", std::nullopt},
      {R"({"t":1.0})", std::nullopt},
      {R"({"t":"1"})", std::nullopt},
      {R"({"t":9223372036854775808})", std::nullopt},
      {R"({"t":-9223372036854775809})", std::nullopt},
      {R"({"hub":1})", std::nullopt},
      {R"({"hub":"true"})", std::nullopt},
      {R"({"ntp":5})", std::nullopt},
      {R"({"drift":true})", std::nullopt},
      {R"({"zones":"a"})", std::nullopt},
      {R"({"zones":[1]})", std::nullopt},
      {R"({"off":{}})", std::nullopt},
      // Not one JSON object.
      {"", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"5", std::nullopt},
      {R"({"t":1)", std::nullopt},
      {R"({"t":1}x)", std::nullopt},
      {R"({"t":1}{"t":2})", std::nullopt},
      {R"({"t":01})", std::nullopt},
      {"{\"note\":\"a\x01\"}", std::nullopt},
      {"{\"note\":\"\xff\"}", std::nullopt},
      {"{\"note\":\"\xed\xa0\x80\"}", std::nullopt},
      {R"({"note":"\ud800"})", std::nullopt},
      {R"({"note":"\q"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = Decode(c.line);
    EXPECT_EQ(got.has_value(), c.want.has_value());
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want);
    }
    // DecodeDom's values are compared in the mutation test below.
    EXPECT_EQ(detail::DecodeDom(c.line).has_value(), c.want.has_value());
  }
}

// The quick path and the DOM must agree on every line, well formed or not.
TEST(HistoryCodec, QuickPathAgreesWithDomOnMutatedLines) {
  // A fixed seed makes every run try the same lines, so a reported failing line can be reproduced.
  std::mt19937 rng(20240601);
  // n must be above zero; every caller passes a nonempty array size or line.size() plus one.
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  const std::vector<std::string> names = {"Kitchen", "Bed & Bath", "Caf\xc3\xa9",
                                          "Hall", "", "Q\"uote"};
  // Zero to three names, drawn with repeats, including the empty name and one with a quote that
  // needs escaping.
  auto someNames = [&] {
    std::vector<std::string> v;
    for (size_t n = pick(4); n > 0; --n) v.push_back(names[pick(names.size())]);
    return v;
  };
  // Fragments for edits: structural tokens, half escapes and lone surrogate halves, control and
  // stray high bytes, folded and ordinary keys, and long numbers at and past the 64-bit limits.
  const std::string pieces[] = {
      "{", "}", "[", "]", "\"", ",", ":", "\\", "\\u", "\\ud83d", "\\ude00",
      "-", "0", "9", ".", "e", "null", "true", " ", "\r", "\x01", "\xc3",
      "\xa9", "\xff", "\"T\"", "\"t\":", "\"zones\":", "\"hub\":", "\"x\":",
      "18446744073709551616", "9223372036854775807"};
  int quickAgreed = 0;
  for (int i = 0; i < 20000; ++i) {
    // t spreads over negative and positive values, hub is null about one time in three, and drift
    // runs from -3 to 3.
    Snapshot s = Sample(int64_t(rng()) - (1 << 30),
                        pick(3) == 0 ? std::nullopt : std::optional(pick(2) == 0),
                        pick(2) ? "Running" : "", int64_t(pick(7)) - 3,
                        someNames(), someNames(), someNames(),
                        pick(4) == 0 ? "hub unreachable" : "",
                        pick(5) == 0 ? "dashboard <started>" : "");
    std::string line = Encode(s);
    // Zero edits leave the freshly encoded line whole, which keeps a share of the lines valid.
    for (size_t edits = pick(4); edits > 0; --edits) {
      // at may equal the length: an insert then appends, while erase and replace skip it.
      size_t at = pick(line.size() + 1);
      switch (pick(3)) {
        case 0: line.insert(at, pieces[pick(std::size(pieces))]); break;
        // std::string::erase clamps the count at the end of the string, so erasing near the end
        // removes fewer bytes.
        case 1: if (at < line.size()) line.erase(at, 1 + pick(3)); break;
        case 2: if (at < line.size()) line[at] = pieces[pick(std::size(pieces))][0]; break;
      }
    }
    auto quick = Decode(line);
    auto dom = detail::DecodeDom(line);
    ASSERT_EQ(quick.has_value(), dom.has_value()) << line;
    if (quick) {
      ASSERT_EQ(*quick, *dom) << line;
      ++quickAgreed;
    }
  }
  // Without enough accepted lines, the loop would only compare rejections.
  EXPECT_GT(quickAgreed, 1000);  // the mix must exercise accepted lines too
}

// a and b differ only in time, drift, error and note, so Same must still hold; each change below,
// to zones order, hub, ntp or low, breaks it.
TEST(HistoryCodec, SameComparesStateOnly) {
  Snapshot a = Sample(1, true, "Running", 0, {"B"}, {"A"}, {"A", "B"});
  Snapshot b = Sample(99, true, "Running", 5, {"B"}, {"A"}, {"A", "B"}, "e", "n");
  EXPECT_TRUE(Same(a, b));

  Snapshot c = b;
  c.zones = MakeNames({"B", "A"});
  EXPECT_FALSE(Same(a, c));  // order counts
  c = b;
  c.hub.reset();
  EXPECT_FALSE(Same(a, c));
  c = b;
  c.ntp = "Stopped";
  EXPECT_FALSE(Same(a, c));
  c = b;
  c.low = nullptr;
  EXPECT_FALSE(Same(a, c));

  // An absent bool equals only another absent one, never false.
  EXPECT_TRUE(BoolEq(std::nullopt, std::nullopt));
  EXPECT_TRUE(BoolEq(false, false));
  EXPECT_FALSE(BoolEq(std::nullopt, false));
  EXPECT_FALSE(BoolEq(true, false));
}

}  // namespace
}  // namespace emberly::history
