/*
 * Checks the string helpers against tables of inputs and expected outputs: HTML and percent
 * escaping, joining and splitting host and port, strict dotted-quad parsing, reading one UTF-8
 * sequence, and lowering a leading capital. Each table row runs in a loop that adds its input to
 * any failure message, so a failing row can be found.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace emberly::str {
namespace {

TEST(StringsTest, Escapes) {
  // Both quote kinds become numeric entities, &#34; and &#39;, next to the named ones for <, > and
  // &.
  EXPECT_EQ(HtmlEscape(R"(<a href="x">Tom & 'Jerry'</a>)"),
            "&lt;a href=&#34;x&#34;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
  struct Case {
    // keep lists characters left as they are; plus writes a blank as '+' instead of %20. In the
    // second row, é is two UTF-8 bytes, so it becomes two escapes, while ~ stays as unreserved.
    std::string_view in, keep;
    bool plus;
    std::string_view want;
  } cases[] = {
      // a form value: everything but the unreserved escaped, blank as '+'
      {"http://192.168.1.5:8484/", "", true, "http%3A%2F%2F192.168.1.5%3A8484%2F"},
      {"a b+c&d=~é", "", true, "a+b%2Bc%26d%3D~%C3%A9"},
      // a path: its separators kept, a blank never as '+'
      {"/img/a b/c;d=e@f", "$&+,/:;=@", false, "/img/a%20b/c;d=e@f"},
      {std::string_view("x\0y%", 4), "/", false, "x%00y%25"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PercentEscape(c.in, c.keep, c.plus), c.want) << c.in;
}

TEST(StringsTest, HostPort) {
  EXPECT_EQ(JoinHostPort("192.168.1.20", 4242), "192.168.1.20:4242");
  // A host holding a colon is put in brackets, so its colons cannot be taken for the one before
  // the port.
  EXPECT_EQ(JoinHostPort("fe80::1", 4242), "[fe80::1]:4242");
  EXPECT_EQ(JoinHostPort("neohub.lan", 80), "neohub.lan:80");
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view host, port;
  } cases[] = {
      {"192.168.1.20:4242", true, "192.168.1.20", "4242"},
      {"[fe80::1]:4242", true, "fe80::1", "4242"},
      {"neohub.lan:80", true, "neohub.lan", "80"},
      {"fe80::1:4242", false, "", ""},  // a bare v6 literal is ambiguous
      {"[fe80::1]4242", false, "", ""},
      {"host:", false, "", ""},
      {"host:42x", false, "", ""},
      {"host", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string host, port;
    // An ASSERT here stops at the first row whose success is wrong; host and port are compared
    // only for rows meant to parse.
    ASSERT_EQ(SplitHostPort(c.in, &host, &port), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(host + " " + port, std::string(c.host) + " " + std::string(c.port));
    }
  }
}

TEST(StringsTest, DottedQuads) {
  struct Case {
    std::string_view in;
    bool ok;
  } cases[] = {
      {"192.168.1.20", true}, {"0.0.0.0", true},    {"255.255.255.255", true},
      {"256.1.1.1", false},   {"127.1", false},     {"0x7f.0.0.1", false},
      {"01.2.3.4", false},    {"1.2.3.4.", false},  {"1.2.3.4 ", false},
      {"1..3.4", false},      {"", false},          {"1.2.3.-4", false},
  };
  for (const auto& c : cases) {
    auto ip = ParseIPv4(c.in);
    ASSERT_EQ(ip.has_value(), c.ok) << c.in;
    if (ip) {
      // Printing each accepted address back must give its input unchanged, so only the canonical
      // form is accepted: leading zeros, hex and short forms are rejected, not normalized.
      EXPECT_EQ(Dotted(ip->data()), c.in);
    }
  }
}

TEST(StringsTest, Utf8Sequences) {
  struct Case {
    std::string_view in;
    size_t len;
    char32_t rune;
  } cases[] = {
      {"A", 1, U'A'},
      {"\xC3\xA9", 2, U'é'},
      {"\xE2\x82\xAC", 3, U'€'},
      {"\xF0\x9F\x94\xA5", 4, U'\U0001F525'},
      {"\xC0\xAF", 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
      {"\xE2\x82", 0, 0},          // cut short
      {"\x80", 0, 0},              // a lone continuation byte
      {"\xC3\x41", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t r = 0;
    // The result is the byte length of the sequence at the offset, or 0 when it is invalid; in the
    // last row the second byte is not a continuation byte.
    EXPECT_EQ(Utf8Sequence(c.in, 0, &r), c.len) << testing::PrintToString(c.in);
    if (c.len) {
      EXPECT_EQ(r, c.rune);
    }
  }
  // An offset at the end of the input finds no sequence.
  EXPECT_EQ(Utf8Sequence("ab", 2), 0u);
}

TEST(StringsTest, LowerFirst) {
  EXPECT_EQ(LowerFirst("Connection refused"), "connection refused");
  // A capital followed by another capital, as in an acronym, stays; the éclair row shows a
  // non-ASCII first letter is left alone.
  EXPECT_EQ(LowerFirst("DNS name not found"), "DNS name not found");
  EXPECT_EQ(LowerFirst("A"), "a");
  EXPECT_EQ(LowerFirst(""), "");
  EXPECT_EQ(LowerFirst("éclair"), "éclair");
}

}  // namespace
}  // namespace emberly::str
