/*
 * Checks the json library's text output and parsing. Number and FormatNumber render doubles in two
 * different styles, and QuoteText and Quote escape strings in two different ways. Dump writes
 * parsed values with object keys sorted, and MakeRaw validates and compacts one JSON fragment.
 * Member looks a key up exact-first, then case-insensitively, and Writer emits records in the
 * order they are called. Parse failures carry a readable message.
 */
#include "json/json.h"

#include <gtest/gtest.h>

namespace emberly::json {
namespace {

// Number writes whole values with no ".0". It stays in plain notation from 1e-6 up to 1e20. Beyond
// those bounds it uses an exponent: 1e21 gives "1e+21" and 1e-7 gives "1e-7", while 1e20 is
// written out as 21 digits.
TEST(JsonNumber, ShortestFormWithoutFraction) {
  struct Case { double in; const char* want; };
  const Case cases[] = {
      {20, "20"},       {20.0, "20"},       {21.5, "21.5"},  {-13, "-13"},
      {0.1, "0.1"},     {1e6, "1000000"},   {1e20, "100000000000000000000"},
      {1e21, "1e+21"},  {1e-7, "1e-7"},     {0.000001, "0.000001"},
      {0, "0"},         {123456789.125, "123456789.125"},
  };
  for (const auto& c : cases) EXPECT_EQ(Number(c.in), c.want) << c.in;
}

// FormatNumber switches to exponent form, with at least two exponent digits, once the decimal
// exponent reaches 6 or drops below -4. So 123456 stays plain but 1234567 becomes "1.234567e+06",
// and 0.0001 stays plain while 1e-5 becomes "1e-05".
TEST(JsonFormat, PercentVAndQ) {
  struct Case { double in; const char* want; };
  const Case cases[] = {{36, "36"},        {4.5, "4.5"},    {-13, "-13"},
                        {1e6, "1e+06"},    {1e-5, "1e-05"}, {35.01, "35.01"},
                        {123456, "123456"}, {0.0001, "0.0001"},
                        {1234567, "1.234567e+06"}};
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.in), c.want) << c.in;

  EXPECT_EQ(QuoteText(""), "\"\"");
  EXPECT_EQ(QuoteText("SetTemp"), "\"SetTemp\"");
  EXPECT_EQ(QuoteText("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(QuoteText("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  // Control bytes and bytes that are not valid UTF-8 become \x escapes, while the two-byte é in
  // the line above passes through unchanged.
  EXPECT_EQ(QuoteText("\x01\xff"), "\"\\x01\\xff\"");
}

TEST(JsonQuote, EscapesHtmlAndLineSeparators) {
  EXPECT_EQ(Quote("a<b>&c"), "\"a\\u003cb\\u003e\\u0026c\"");
  EXPECT_EQ(Quote("x\xe2\x80\xa8y\xe2\x80\xa9"), "\"x\\u2028y\\u2029\"");
  EXPECT_EQ(Quote("\"\\\n\x01"), "\"\\\"\\\\\\n\\u0001\"");
  EXPECT_EQ(Quote("bad\xff"), "\"bad\\ufffd\"");
  EXPECT_EQ(Quote("\xc3\xa9t\xc3\xa9"), "\"\xc3\xa9t\xc3\xa9\"");
}

// Dump orders object keys bytewise, so uppercase "C" precedes "a". It writes 1.0 and 20.0 as
// integers, and strings nested in arrays get the same escaping as Quote.
TEST(JsonDump, TablesSortedNumbersPlain) {
  auto v = Parse(R"({"b":[1.0,2.5,"<x>"],"a":{"z":null,"y":true},"C":20.0})");
  ASSERT_TRUE(v);
  EXPECT_EQ(Dump(*v),
            R"({"C":20,"a":{"y":true,"z":null},"b":[1,2.5,"\u003cx\u003e"]})");
}

TEST(JsonRaw, ValidatesCompactsAndEscapes) {
  auto raw = MakeRaw(" { \"a\" : [ 1 , \"x y<&>\" ] ,\n \"b\":\"\\\"q\\\\\" } ");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->text, R"({"a":[1,"x y\u003c\u0026\u003e"],"b":"\"q\\"})");
  auto sep = MakeRaw("\"\xe2\x80\xa8\"");
  ASSERT_TRUE(sep);
  EXPECT_EQ(sep->text, "\"\\u2028\"");
  // MakeRaw must accept exactly one complete value, so empty text, a bare word, an unclosed
  // object, two values and trailing bytes are all refused.
  for (const char* bad : {"", "hello", "{\"a\":1", "{} {}", "{\"a\":1}x"})
    EXPECT_FALSE(MakeRaw(bad)) << bad;
}

// An exact key match wins, so "firmware version" yields "y" rather than "x". The case-insensitive
// fallback lets "hubHost" find "HUBHOST". A missing key, or a value that is not an object, yields
// nullptr.
TEST(JsonMember, ExactThenCaseInsensitive) {
  auto v = Parse(R"({"Firmware Version":"x","firmware version":"y","HUBHOST":"h"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(Member(*v, "firmware version")->get<std::string>(), "y");
  EXPECT_EQ(Member(*v, "hubHost")->get<std::string>(), "h");
  EXPECT_EQ(Member(*v, "missing"), nullptr);
  EXPECT_EQ(Member(Value::array(), "a"), nullptr);
}

// Keys come out in call order, not sorted as Dump would write them, and Embed splices the raw text
// in unchanged.
TEST(JsonWriter, RecordsKeepCallOrder) {
  Writer w;
  w.BeginObject().Key("z").Int(1).Key("a").BeginArray().String("s").Null()
      .Bool(false).EndArray().Key("raw").Embed(Raw{"{\"k\":1}"})
      .Key("n").Number(0.5).EndObject();
  EXPECT_EQ(w.str(), R"({"z":1,"a":["s",null,false],"raw":{"k":1},"n":0.5})");
}

// The message must be non-empty and must not contain the "[json.exception" tag anywhere.
TEST(JsonParse, ErrorsCarryTheDecoderMessage) {
  auto bad = Parse("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().message.empty());
  EXPECT_EQ(bad.error().message.find("[json.exception"), std::string::npos);
}

}  // namespace
}  // namespace emberly::json
