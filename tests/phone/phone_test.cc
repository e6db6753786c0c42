#include "server/phone.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "../server/call.h"
#include "../server/dashboard.h"
#include "base/strings.h"
#include "portable.h"

namespace emberly::server {
namespace {

using testing::MakeRequest;

Options withAddresses(std::vector<std::string> ips, int port = 8484, std::string nameURL = "") {
  Options o;
  o.listenPort = port;
  o.nameUrl = std::move(nameURL);
  o.addresses = [ips = std::move(ips)] { return ips; };
  return o;
}

size_t count(const std::string& s, std::string_view part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

TEST(LanURLs, PortAlwaysWrittenAndOrderKept) {
  EXPECT_EQ(LanUrls(withAddresses({"192.168.1.5", "10.0.0.4"})),
            (std::vector<std::string>{"http://192.168.1.5:8484/", "http://10.0.0.4:8484/"}));
  EXPECT_EQ(LanUrls(withAddresses({"192.168.1.5"}, 80)),
            std::vector<std::string>{"http://192.168.1.5:80/"});
  EXPECT_TRUE(LanUrls(withAddresses({})).empty());
  Options none;
  none.listenPort = 8484;
  EXPECT_TRUE(LanUrls(none).empty());
}

TEST(Addresses, JsonWithTwoAndWithNone) {
  Response r = ServeAddresses(withAddresses({"192.168.1.5", "10.0.0.4"}, 8484,
                                            "http://emberly.local:8484/"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body,
            R"({"urls":["http://192.168.1.5:8484/","http://10.0.0.4:8484/"],)"
            R"("primary":"http://192.168.1.5:8484/","nameUrl":"http://emberly.local:8484/"})"
            "\n");

  r = ServeAddresses(withAddresses({}));
  EXPECT_EQ(r.body, "{\"urls\":null,\"primary\":\"\",\"nameUrl\":\"\"}\n");
  Options unset;
  EXPECT_EQ(ServeAddresses(unset).body, "{\"urls\":null,\"primary\":\"\",\"nameUrl\":\"\"}\n");
}

// A scratch folder for images handed to the QR decoder.
class QrFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = platform::PathFromUtf8(emberly::testing::MakeTempDir("phone_test"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The text zbarimg reads from the PNG; nullopt when it reads nothing.
  std::optional<std::string> decode(const std::string& png) {
#ifdef _WIN32
    (void)png;
    return std::nullopt;
#else
    const auto path = dir_ / "qr.png";
    std::ofstream(path, std::ios::binary) << png;
    const std::string cmd = "zbarimg --raw -q -Sbinary " + path.string() + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) return std::nullopt;
    // Text results end in a line feed of zbarimg's own; binary ones do not.
    if (out.ends_with('\n')) out.pop_back();
    return out;
#endif
  }

  std::filesystem::path dir_;
};

// Width and height from the IHDR chunk.
std::pair<uint32_t, uint32_t> pngSize(const std::string& png) {
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      png.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  return {be32(16), be32(20)};
}

bool haveZbar() {
#ifdef _WIN32
  return false;  // the decoder is a Linux program
#else
  return std::system("command -v zbarimg >/dev/null 2>&1") == 0;
#endif
}

TEST_F(QrFiles, ImagesDecodeBackAndAreAlways320) {
  if (!haveZbar()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  std::string long500;
  for (int i = 0; long500.size() < 500; ++i) long500 += "http://192.168.1." + std::to_string(i % 250) + ":8484/ ";
  long500.resize(500);
  const std::string cases[] = {"A", "http://192.168.1.5:8484/", "0123456789", long500,
                               "Küche & <Bad> \"Wohnzimmer\""};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    Request req = MakeRequest("GET", "/qr.png?text=" + str::PercentEscape(text, {}, true));
    Response r = ServeQr(req);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Get("Content-Type"), "image/png");
    EXPECT_EQ(r.Get("Cache-Control"), "no-cache");
    EXPECT_EQ(pngSize(r.body), (std::pair<uint32_t, uint32_t>{320, 320}));
    auto decoded = decode(r.body);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, text);
  }
}

// Grey pixels of a decoded PNG, row by row.
struct Pixels {
  int w = 0, h = 0;
  std::vector<uint8_t> v;
  uint8_t at(int x, int y) const { return v[size_t(y) * size_t(w) + size_t(x)]; }
};

Pixels readPng(const std::string& png) {
  Pixels p;
  int comp = 0;
  unsigned char* data = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                              int(png.size()), &p.w, &p.h, &comp, 1);
  if (data) {
    p.v.assign(data, data + size_t(p.w) * size_t(p.h));
    stbi_image_free(data);
  }
  return p;
}

TEST(Qr, SymbolWithQuietZoneFillsTheImage) {
  // "A" needs the smallest symbol: 21 modules, 29 with the quiet zone, so
  // each module is 320/29 (about 11) pixels and the quiet zone about 44.
  auto png = QrPng("A");
  ASSERT_TRUE(png);
  Pixels img = readPng(*png);
  ASSERT_EQ(img.w, 320);
  ASSERT_EQ(img.h, 320);
  for (uint8_t v : img.v) ASSERT_TRUE(v == 0 || v == 255) << int(v);

  // The white margin on each side, measured through the finder patterns.
  auto firstDark = [&](int y) {
    for (int x = 0; x < 320; ++x)
      if (img.at(x, y) == 0) return x;
    return -1;
  };
  auto lastDark = [&](int y) {
    for (int x = 319; x >= 0; --x)
      if (img.at(x, y) == 0) return x;
    return -1;
  };
  auto firstDarkDown = [&](int x) {
    for (int y = 0; y < 320; ++y)
      if (img.at(x, y) == 0) return y;
    return -1;
  };
  const int row = 50;  // inside the top finders' first module row
  EXPECT_NEAR(firstDark(row), 45, 1);
  EXPECT_NEAR(319 - lastDark(row), 44, 1);
  EXPECT_NEAR(firstDarkDown(50), 45, 1);
  for (int i = 0; i < 320; ++i) {
    ASSERT_EQ(img.at(i, 0), 255);
    ASSERT_EQ(img.at(0, i), 255);
    ASSERT_EQ(img.at(i, 319), 255);
    ASSERT_EQ(img.at(319, i), 255);
  }

  // On a 29-pixel image each module is exactly one pixel: the finder's
  // 7-module dark ring starts right after the 4-pixel margin.
  auto small = QrPng("A", 29);
  ASSERT_TRUE(small);
  Pixels one = readPng(*small);
  ASSERT_EQ(one.w, 29);
  for (int x = 0; x < 29; ++x) EXPECT_EQ(one.at(x, 3), 255);
  for (int x = 4; x < 11; ++x) EXPECT_EQ(one.at(x, 4), 0);
  EXPECT_EQ(one.at(11, 4), 255);
  EXPECT_EQ(one.at(5, 5), 255);  // inside the ring
  EXPECT_EQ(one.at(6, 6), 0);    // the finder's centre
}

// The error-correction level from the format bits beside the top-left
// finder: 0 is M, 1 L, 2 H, 3 Q.
int eccLevel(const Pixels& img, int quiet) {
  auto dark = [&](int x, int y) { return img.at(x + quiet, y + quiet) == 0; };
  const int raw = (dark(0, 8) ? 2 : 0) | (dark(1, 8) ? 1 : 0);  // format bits 14 and 13
  return raw ^ 2;  // the format mask 101010000010010 flips bit 14
}

TEST(Qr, LevelStaysMEvenWhereAHigherOneFits) {
  // "A" fits the smallest symbol even at level H, so a boosting encoder
  // would raise the level; the dashboard's QR level is M.
  struct Case {
    std::string text;
    int modules;  // symbol size at level M
  };
  const Case cases[] = {
      {"A", 21},
      {"http://192.168.1.5:8484/", 25},      // 24 bytes: version 2
      {"http://192.168.100.200:8484/", 29},  // 28 bytes: version 3, where Q fits too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const int full = c.modules + 8;
    auto png = QrPng(c.text, full);  // one pixel per module
    ASSERT_TRUE(png);
    Pixels img = readPng(*png);
    ASSERT_EQ(img.w, full);
    // The timing row alternates up to the top-right finder, which starts
    // exactly modules - 7 in: this pins the symbol size.
    for (int x = 8; x < c.modules - 8; ++x)
      EXPECT_EQ(img.at(x + 4, 6 + 4) == 0, x % 2 == 0) << x;
    EXPECT_EQ(img.at(c.modules - 7 + 4, 4), 0);
    EXPECT_EQ(img.at(c.modules + 4, 4), 255);
    EXPECT_EQ(eccLevel(img, 4), 0);
  }
}

TEST(Qr, TextMissingEmptyOrTooLong) {
  const std::string tooLong(501, 'a');
  const std::string exact(500, 'a');
  for (const std::string& target :
       {std::string("/qr.png"), std::string("/qr.png?text="), std::string("/qr.png?other=x"),
        "/qr.png?text=" + tooLong}) {
    Response r = ServeQr(MakeRequest("GET", target));
    EXPECT_EQ(r.status, 400) << target.substr(0, 30);
    EXPECT_EQ(r.body, "{\"error\":\"text required\"}\n");
  }
  EXPECT_EQ(ServeQr(MakeRequest("GET", "/qr.png?text=" + exact)).status, 200);
  // The first value counts.
  EXPECT_EQ(ServeQr(MakeRequest("GET", "/qr.png?text=x&text=" + tooLong)).status, 200);
}

TEST(PhonePage, NoAddress) {
  Response r = ServePhone(withAddresses({}, 8484, "http://emberly.local:8484/"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.Get("Cache-Control"), "");
  const std::string& page = r.body;
  EXPECT_NE(page.find("<title>Emberly on your phone</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Phone link</h1>"), std::string::npos);
  EXPECT_NE(page.find("href=\"/#phone\">\xe2\x80\xb9 Back to the dashboard</a>"),
            std::string::npos);
  EXPECT_NE(page.find("<p>No network address found. Is this PC connected to your home "
                      "network?</p>"),
            std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("Point your phone"), std::string::npos);
  EXPECT_EQ(page.find("Or type"), std::string::npos);
  EXPECT_EQ(page.find("emberly.local"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</html>\n"));
}

TEST(PhonePage, OneAddress) {
  const std::string page = ServePhone(withAddresses({"192.168.1.5"})).body;
  // The card is the page's main landmark.
  EXPECT_NE(page.find("<main class=\"card\">\n<h1>Phone link</h1>"), std::string::npos);
  EXPECT_NE(page.find("</main>\n</body>"), std::string::npos);
  EXPECT_NE(page.find("<p>Point your phone's camera at the code, or type the address.</p>"),
            std::string::npos);
  EXPECT_NE(page.find("<img src=\"/qr.png?text=http%3A%2F%2F192.168.1.5%3A8484%2F\" "
                      "alt=\"QR code for http://192.168.1.5:8484/\">"),
            std::string::npos);
  EXPECT_NE(page.find("<div class=\"url\">http://192.168.1.5:8484/</div>"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"alt\">Then tap Share and \"Add to Home Screen\" to keep it "
                      "as an app.</p>"),
            std::string::npos);
  EXPECT_EQ(page.find("Other addresses"), std::string::npos);
  EXPECT_EQ(page.find("Or type"), std::string::npos);
  EXPECT_EQ(page.find("No network address"), std::string::npos);
}

TEST(PhonePage, TwoAddressesAndNameEscaped) {
  // Addresses come from the system; anything odd in them must stay text.
  const std::string page =
      ServePhone(withAddresses({"192.168.1.5", "10.0.0.4<script>"}, 8484,
                               "http://a&b.local:8484/\"x'"))
          .body;
  EXPECT_NE(page.find("<div class=\"url\">http://192.168.1.5:8484/</div>"), std::string::npos);
  EXPECT_NE(page.find("<br>Or type <b>http://a&amp;b.local:8484/&#34;x&#39;</b> (easier to "
                      "remember, but it may not work on all portable devices)."),
            std::string::npos);
  EXPECT_NE(page.find("<br>Other addresses: http://10.0.0.4&lt;script&gt;:8484/</p>"),
            std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(count(page, "<img"), 1u);
  // The name sentence comes before the other addresses.
  EXPECT_LT(page.find("Or type"), page.find("Other addresses"));

  const std::string three = PhonePage("http://h/", {"http://a/", "http://b/"}, "");
  EXPECT_NE(three.find("<br>Other addresses: http://a/, http://b/</p>"), std::string::npos);
  const std::string oddPrimary = PhonePage("http://x/?a=<b>&c", {}, "");
  EXPECT_NE(oddPrimary.find("src=\"/qr.png?text=http%3A%2F%2Fx%2F%3Fa%3D%3Cb%3E%26c\""),
            std::string::npos);
  EXPECT_NE(oddPrimary.find("alt=\"QR code for http://x/?a=&lt;b&gt;&amp;c\""),
            std::string::npos);
  EXPECT_NE(oddPrimary.find("<div class=\"url\">http://x/?a=&lt;b&gt;&amp;c</div>"),
            std::string::npos);
}

TEST(PhoneRoutes, RegistersThreeGetRoutesAndDrawsOffTheIoThreads) {
  Options opt = withAddresses({"192.168.1.5"});
  QrCache qr;
  struct Seen {
    std::string method, pattern;
    PhoneHandler fn;
  };
  std::vector<Seen> seen;
  PhoneRoutes(opt, qr, [&](const std::string& m, const std::string& p, PhoneHandler fn) {
    seen.push_back({m, p, std::move(fn)});
  });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].pattern, "/api/addresses");
  EXPECT_EQ(seen[1].pattern, "/qr.png");
  EXPECT_EQ(seen[2].pattern, "/phone");
  for (const Seen& s : seen) EXPECT_EQ(s.method, "GET");

  auto call = [&](const PhoneHandler& fn, const std::string& target) {
    auto got = std::make_shared<std::optional<Response>>();
    fn(MakeRequest("GET", target), [got](Response r) { *got = std::move(r); });
    return got;
  };

  // Addresses never wait for the hub: answered on the calling thread, even
  // when every worker is stuck on it. They are read when called, not when
  // registered.
  opt.addresses = [] { return std::vector<std::string>{"10.0.0.9"}; };
  for (int i : {0, 2}) {
    auto got = call(seen[size_t(i)].fn, seen[size_t(i)].pattern);
    ASSERT_TRUE(got->has_value());
    EXPECT_NE((*got)->body.find("10.0.0.9"), std::string::npos);
  }

  // A new text is drawn on the cache's own thread, not by a hub worker; the
  // same text again comes from the cache at once, the very same bytes.
  std::promise<Response> drawn;
  seen[1].fn(MakeRequest("GET", "/qr.png?text=hi"),
             [&drawn](Response r) { drawn.set_value(std::move(r)); });
  auto future = drawn.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Response first = future.get();
  EXPECT_EQ(first.status, 200);
  auto again = call(seen[1].fn, "/qr.png?text=hi");
  ASSERT_TRUE(again->has_value()) << "a cached image is answered inline";
  EXPECT_EQ((*again)->Body().data(), first.Body().data());
  EXPECT_EQ((*again)->Get("Content-Type"), "image/png");
  EXPECT_EQ((*again)->Get("Cache-Control"), "no-cache");
  // Bad requests are refused at once.
  auto bad = call(seen[1].fn, "/qr.png");
  ASSERT_TRUE(bad->has_value());
  EXPECT_EQ((*bad)->status, 400);
}

TEST(QrCache, KeepsTheLatestFewTexts) {
  QrCache qr;
  auto a = qr.Render("http://192.168.1.5:8484/");
  ASSERT_TRUE(a);
  EXPECT_EQ(qr.Find("http://192.168.1.5:8484/"), *a);
  EXPECT_EQ(qr.Render("http://192.168.1.5:8484/").value(), *a);
  EXPECT_EQ(qr.Find("http://192.168.1.6:8484/"), nullptr);
  // Many other texts push out the least recently used one.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(qr.Render("text " + std::to_string(i)));
  EXPECT_EQ(qr.Find("http://192.168.1.5:8484/"), nullptr);
  EXPECT_NE(qr.Find("text 19"), nullptr);
  EXPECT_EQ(*qr.Find("text 19"), QrPng("text 19").value());

  // Many callers of one new text: each gets the one image drawn for it.
  std::vector<std::promise<QrCache::Png>> got(12);
  for (auto& p : got)
    qr.Get("shared", [&p](Result<QrCache::Png> png) { p.set_value(png.value()); });
  QrCache::Png one = got[0].get_future().get();
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].get_future().get(), one);
}

TEST(PhoneRoutes, ServedByTheServer) {
  Options opt = withAddresses({"192.168.1.5"}, 8484);
  opt.workers = 1;
  testing::Dashboard srv(std::move(opt));
  Response r = testing::Call(srv, "GET", "/api/addresses");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"primary\":\"http://192.168.1.5:8484/\""), std::string::npos);
  r = testing::Call(srv, "GET", "/qr.png?text=http%3A%2F%2F192.168.1.5%3A8484%2F");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Get("Content-Type"), "image/png");
  EXPECT_EQ(r.Get("Cache-Control"), "no-cache");
  EXPECT_EQ(testing::Call(srv, "GET", "/qr.png").status, 400);
  r = testing::Call(srv, "GET", "/phone");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("<div class=\"url\">http://192.168.1.5:8484/</div>"), std::string::npos);
}

}  // namespace
}  // namespace emberly::server
