// Routing, static files, JSON replies and the server's lifecycle.
#include "server/server.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "base/gzip.h"
#include "call.h"
#include "dashboard.h"

namespace emberly::server {
namespace {

using testing::Call;
using testing::Dashboard;

// The public set is served from the site root. The oddly named icon tests escaping in links and
// listings, docs/index.html is a folder's index page, and the file under fonts checks a font type.
constexpr EmbeddedFile kPublic[] = {
    {"index.html", "<!doctype html><title>Emberly</title>"},
    {"app.js", "console.log(1)"},
    {"app.css", "body{}"},
    {"site.webmanifest", "{\"name\":\"Emberly\"}"},
    {"icons/icon.svg", "<svg/>"},
    {"icons/a&<b>.png", "png"},
    {"docs/index.html", "<p>docs</p>"},
    {"fonts/x.woff2", "woff"},
};
// The photo set is served under /img/, with one file in a subfolder for folder redirects and
// listings.
constexpr EmbeddedFile kImg[] = {
    {"photo.jpg", "jpeg bytes"},
    {"sub/x.webp", "webp bytes"},
};

// Every case runs against a dashboard with these two sets, two workers and no hub.
class RoutingTest : public ::testing::Test {
 protected:
  static Options Opts() {
    Options o;
    o.publicFiles = FileSet(kPublic);
    o.img = FileSet(kImg);
    o.workers = 2;
    return o;
  }
  Dashboard srv{Opts()};
};

struct Case {
  const char* method;
  const char* target;
  int status;
  const char* contentType;   // nullptr: not checked
  const char* cacheControl;  // nullptr: must be absent
  const char* location;      // nullptr: must be absent
  const char* body;          // nullptr: not checked
};

constexpr const char* kNoCache = "no-cache";
// 86400 s is one day.
constexpr const char* kImgCache = "public, max-age=86400";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* k404 = "404 page not found\n";

TEST_F(RoutingTest, Table) {
  // Redirects are absolute when cleaning changes the path and for bare "/img", which keeps the
  // query. They are relative for folders, index pages and trailing slashes ("sub/", "./",
  // "../photo.jpg"). Redirects caused by cleaning carry no Cache-Control. GET and HEAD on
  // /api/action answer 404.
  const Case cases[] = {
      // the dashboard files
      {"GET", "/", 200, kHtml, kNoCache, nullptr, "<!doctype html><title>Emberly</title>"},
      {"HEAD", "/", 200, kHtml, kNoCache, nullptr, nullptr},
      {"GET", "/site.webmanifest", 200, "application/manifest+json", kNoCache, nullptr, nullptr},
      {"GET", "/app.js", 200, "text/javascript; charset=utf-8", kNoCache, nullptr, "console.log(1)"},
      {"GET", "/app.css", 200, "text/css; charset=utf-8", kNoCache, nullptr, nullptr},
      {"GET", "/icons/icon.svg", 200, "image/svg+xml", kNoCache, nullptr, nullptr},
      {"GET", "/fonts/x.woff2", 200, "font/woff2", kNoCache, nullptr, nullptr},
      {"GET", "/app.js?v=3", 200, nullptr, kNoCache, nullptr, "console.log(1)"},
      {"GET", "/missing.js", 404, kText, kNoCache, nullptr, k404},
      {"GET", "/docs/", 200, kHtml, kNoCache, nullptr, "<p>docs</p>"},
      // the photos
      {"GET", "/img/photo.jpg", 200, "image/jpeg", kImgCache, nullptr, "jpeg bytes"},
      {"HEAD", "/img/sub/x.webp", 200, "image/webp", kImgCache, nullptr, nullptr},
      {"GET", "/img/nope.jpg", 404, kText, kImgCache, nullptr, k404},
      {"GET", "/img", 301, nullptr, nullptr, "/img/", nullptr},
      {"GET", "/img?a=1", 301, nullptr, nullptr, "/img/?a=1", nullptr},
      {"GET", "/img/sub", 301, nullptr, kImgCache, "sub/", nullptr},
      {"GET", "/img/photo.jpg/", 301, nullptr, kImgCache, "../photo.jpg", nullptr},
      // methods
      {"POST", "/api/status", 405, kText, nullptr, nullptr, "Method Not Allowed\n"},
      {"DELETE", "/", 405, kText, nullptr, nullptr, nullptr},
      {"POST", "/app.js", 405, kText, nullptr, nullptr, nullptr},
      {"PUT", "/img/photo.jpg", 405, kText, nullptr, nullptr, nullptr},
      {"GET", "/api/action", 404, kText, kNoCache, nullptr, k404},
      {"HEAD", "/api/action", 404, kText, kNoCache, nullptr, k404},
      {"GET", "/api/status/", 404, kText, kNoCache, nullptr, k404},
      {"GET", "/api", 404, kText, kNoCache, nullptr, k404},
      // index pages and folders
      {"GET", "/index.html", 301, nullptr, kNoCache, "./", nullptr},
      {"GET", "/docs/index.html?x=1", 301, nullptr, kNoCache, "./?x=1", nullptr},
      {"GET", "/docs", 301, nullptr, kNoCache, "docs/", nullptr},
      {"GET", "/app.js/", 301, nullptr, kNoCache, "../app.js", nullptr},
      // cleaning happens before routing, and keeps the query
      {"GET", "//app.js", 301, nullptr, nullptr, "/app.js", nullptr},
      {"GET", "/docs//index.html", 301, nullptr, nullptr, "/docs/index.html", nullptr},
      {"GET", "/./app.js", 301, nullptr, nullptr, "/app.js", nullptr},
      {"GET", "/x/../app.js?v=2", 301, nullptr, nullptr, "/app.js?v=2", nullptr},
      {"GET", "/api/../api/status", 301, nullptr, nullptr, "/api/status", nullptr},
      {"POST", "/api//action", 301, nullptr, nullptr, "/api/action", nullptr},
      {"GET", "/icons/", 200, kHtml, kNoCache, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response r = Call(srv, c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    if (c.contentType) {
      EXPECT_EQ(r.Get("Content-Type"), c.contentType);
    }
    // An absent header reads as an empty string, so a null expectation requires the header to be
    // missing altogether.
    EXPECT_EQ(r.Get("Cache-Control"), c.cacheControl ? c.cacheControl : "");
    EXPECT_EQ(r.Get("Location"), c.location ? c.location : "");
    if (c.body) {
      EXPECT_EQ(r.body, c.body);
    }
    // No reply in the table carries Last-Modified.
    EXPECT_EQ(r.Get("Last-Modified"), "");
  }
}

TEST_F(RoutingTest, MethodNotAllowedListsTheMethods) {
  // Allow follows the route: GET and HEAD for status, files and photos, with POST added for
  // /api/action.
  EXPECT_EQ(Call(srv, "POST", "/api/status").Get("Allow"), "GET, HEAD");
  EXPECT_EQ(Call(srv, "DELETE", "/").Get("Allow"), "GET, HEAD");
  EXPECT_EQ(Call(srv, "PUT", "/api/action").Get("Allow"), "GET, HEAD, POST");
  EXPECT_EQ(Call(srv, "OPTIONS", "/img/photo.jpg").Get("Allow"), "GET, HEAD");
}

TEST_F(RoutingTest, FolderListing) {
  // Entries come one per line in byte order. In the link, & is HTML-escaped and < > are
  // percent-encoded, while the shown name HTML-escapes all three.
  Response r = Call(srv, "GET", "/icons/");
  EXPECT_EQ(r.body,
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\"a&amp;%3Cb%3E.png\">a&amp;&lt;b&gt;.png</a>\n"
            "<a href=\"icon.svg\">icon.svg</a>\n"
            "</pre>\n");
  Response img = Call(srv, "GET", "/img/");
  // The subfolder shows as "sub/" after the photo, and the listing keeps the photo set's one-day
  // cache header.
  EXPECT_NE(img.body.find("<a href=\"photo.jpg\">photo.jpg</a>\n<a href=\"sub/\">sub/</a>\n"),
            std::string::npos)
      << img.body;
  EXPECT_EQ(img.Get("Cache-Control"), kImgCache);
}

// Follows redirects the way a browser would; every road ends inside the
// file sets or at a 404.
Response Follow(Handler& srv, std::string target, int* hops) {
  // Stops after more than five redirects and returns that last 301, so the status check then
  // fails.
  for (*hops = 0;; ++*hops) {
    Response r = Call(srv, "GET", target);
    if (r.status != 301 || *hops > 5) return r;
    std::string loc = r.Get("Location");
    // An absolute Location replaces the target. A relative one is joined to the folder of the
    // current path without its query: for "/img/sub" and "sub/", the folder "/img/" gives
    // "/img/sub/".
    if (loc.starts_with("/")) {
      target = loc;
    } else {
      std::string path = target.substr(0, target.find('?'));
      target = path.substr(0, path.rfind('/') + 1) + loc;
    }
  }
}

TEST_F(RoutingTest, NothingOutsideTheSetsIsReachable) {
  // The attempts cover plain and percent-encoded dot segments, encoded slashes, raw and encoded
  // backslashes, NUL bytes and names of files outside the sets. After any redirects, each must end
  // at the plain 404.
  const char* attempts[] = {
      "/../etc/passwd",
      "/%2e%2e/%2e%2e/etc/passwd",
      "/..%2f..%2fetc%2fpasswd",
      "/img/..%2f..%2fCMakeLists.txt",
      "/img/%2e%2e/%2e%2e/src/server/server.cc",
      "/%00",
      "/app.js%00.png",
      "/img/photo.jpg%00",
      "/..\\..\\etc\\passwd",
      "/icons\\..\\..\\x",
      "/%5c..%5c..%5cetc%5cpasswd",
      "/img/sub/..%2f..%2f..%2fserver.h",
      "/server.h",
      "/static_files.cc",
  };
  for (const char* a : attempts) {
    SCOPED_TRACE(a);
    int hops = 0;
    Response r = Follow(srv, a, &hops);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, k404);
  }
}

TEST_F(RoutingTest, EncodedDotSegmentsAreCleanedAfterDecoding) {
  // %2e%2e decodes to "..", and cleaning then removes it together with "img", so the redirect
  // lands on the root index.
  Response r = Call(srv, "GET", "/img/%2e%2e/index.html");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.Get("Location"), "/index.html");
  // An encoded slash is decoded too, so "/icons/../app.js" cleans to "/app.js".
  r = Call(srv, "GET", "/icons%2f..%2fapp.js");
  EXPECT_EQ(r.Get("Location"), "/app.js");
}

#if __has_include("server/phone.h")
// Built only when the phone header is present. The QR image needs a text query and answers 400
// without one.
TEST_F(RoutingTest, PhoneRoutes) {
  Response page = Call(srv, "GET", "/phone");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(Call(srv, "GET", "/api/addresses").status, 200);
  EXPECT_EQ(Call(srv, "GET", "/qr.png").status, 400);
  Response qr = Call(srv, "HEAD", "/qr.png?text=hi");
  EXPECT_EQ(qr.status, 200);
  EXPECT_EQ(qr.Get("Content-Type"), "image/png");
  Response post = Call(srv, "POST", "/phone");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.Get("Allow"), "GET, HEAD");
}
#endif

TEST(CleanPathTest, Cases) {
  // A leading slash is added, repeated slashes are merged and "." is dropped. ".." removes the
  // previous segment but stops at the root, a trailing slash survives, and "..." is an ordinary
  // name.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},          {"/", "/"},           {"//", "/"},
      {"/a//b", "/a/b"},  {"/a/./b", "/a/b"},   {"/a/../b", "/b"},
      {"/../a", "/a"},    {"/a/b/", "/a/b/"},   {"/a/..", "/"},
      {"/a/../", "/"},    {"/a/.", "/a"},       {"/a/./", "/a/"},
      {"a/b", "/a/b"},    {"/a/b/../../..", "/"}, {"/...", "/..."},
  };
  for (auto [in, want] : cases) {
    EXPECT_EQ(CleanPath(in), want) << in;
    // IsCleanPath holds exactly when the input already equals its cleaned form, and every cleaned
    // form is itself clean.
    EXPECT_EQ(IsCleanPath(in), std::string_view(in) == want) << in;
    EXPECT_TRUE(IsCleanPath(want)) << want;
  }
}

TEST(ContentTypeTest, ByExtension) {
  EXPECT_EQ(ContentTypeFor("index.html"), "text/html; charset=utf-8");
  // The extension is matched ignoring case.
  EXPECT_EQ(ContentTypeFor("a/B.PNG"), "image/png");
  EXPECT_EQ(ContentTypeFor("x.jpeg"), "image/jpeg");
  EXPECT_EQ(ContentTypeFor("fav.ico"), "image/x-icon");
  EXPECT_EQ(ContentTypeFor("notes.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("data.json"), "application/json");
  EXPECT_EQ(ContentTypeFor("README"), "application/octet-stream");
  // A dot in a folder name is no extension, and a missing or unknown extension gives octet-stream.
  EXPECT_EQ(ContentTypeFor("dir.js/file"), "application/octet-stream");
}

TEST(EmbeddedFilesTest, TheBuiltInSetsHoldTheWebFolders) {
  FileSet pub = PublicFileSet();
  ASSERT_TRUE(pub.File("index.html"));
  EXPECT_NE(pub.File("index.html")->find("Emberly"), std::string_view::npos);
  EXPECT_TRUE(pub.File("site.webmanifest"));
  EXPECT_GT(ImgFileSet().size(), 0u);
  // Each file survives the trip through the generated source byte for byte.
  auto sameAsOnDisk = [](const std::string& dir, const EmbeddedFile& f) {
    // Each built-in file is compared byte for byte with the file at its path under the public or
    // img folder of EMBERLY_WEB_DIR.
    std::ifstream in(std::string(EMBERLY_WEB_DIR) + "/" + dir + "/" + std::string(f.path),
                     std::ios::binary);
    if (!in) return f.path.starts_with("fonts/");  // fetched by a build step
    std::string disk((std::istreambuf_iterator<char>(in)), {});
    return disk == f.data;
  };
  for (const auto& f : PublicFiles()) EXPECT_TRUE(sameAsOnDisk("public", f)) << f.path;
  for (const auto& f : ImgFiles()) EXPECT_TRUE(sameAsOnDisk("img", f)) << f.path;

  // With options naming only the built-in sets, the root serves the real index page.
  Dashboard srv{Options{.publicFiles = PublicFileSet(), .img = ImgFileSet()}};
  Response r = Call(srv, "GET", "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, *pub.File("index.html"));

  // Every built-in file is served, byte for byte, at its escaped path.
  for (const auto& f : PublicFiles()) {
    // Index pages are skipped because their own path answers with a redirect to the folder.
    if (f.path.ends_with("index.html")) continue;
    // EscapePath lets names with special characters reach their file.
    Response got = Call(srv, "GET", "/" + EscapePath(f.path));
    EXPECT_EQ(got.status, 200) << f.path;
    EXPECT_TRUE(got.body == f.data) << f.path;
  }
  for (const auto& f : ImgFiles()) {
    Response got = Call(srv, "GET", "/img/" + EscapePath(f.path));
    EXPECT_EQ(got.status, 200) << f.path;
    EXPECT_TRUE(got.body == f.data) << f.path;
    // Each photo's Content-Type follows its extension.
    EXPECT_EQ(got.Get("Content-Type"), ContentTypeFor(f.path));
  }
}

Response CallWith(Handler& srv, const std::string& method, const std::string& target,
                  Headers extra) {
  // Extra headers are appended after MakeRequest's own, and get blocks until the handler has
  // answered.
  Request req = testing::MakeRequest(method, target);
  for (auto& h : extra) req.headers.push_back(std::move(h));
  auto f = testing::Start(srv, std::move(req));
  return f.get();
}

TEST(AcceptEncodingTest, GzipOnlyWhenTakenWithANonZeroQ) {
  // Gzip is taken when it is named (in any case, or as x-gzip) or covered by "*" with a q above
  // zero. A named gzip entry overrides the wildcard in either order, empty list items are skipped,
  // and q=0 or q=0.000 refuses it.
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"identity", false},
      {"gzip", true},
      {"GZip", true},
      {"x-gzip", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0, gzip;q=0.8", true},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;q=0.001", true},
      {"*", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},  // named refusal beats the wildcard
      {"*, gzip;q=0", false},
      {"identity, *;q=0.5", true},
      {"gzip;level=1", true},
      {" gzip ;q=0 , *", false},
      {"x-GZIP ; Q=0.5", true},
      {",,gzip,", true},
      {"deflate;q=1;gzip", false},  // a parameter named like a coding is no coding
  };
  for (const auto& [header, want] : cases) {
    EXPECT_EQ(AcceptsGzip(header), want) << header;
  }
}

TEST(EntityTagTest, IfNoneMatchLists) {
  // Tags must match either given tag as a whole quoted string. A W/ prefix and surrounding spaces
  // are ignored, "*" matches anything, and a tag missing its quotes or matching only in part never
  // matches.
  const std::pair<const char*, bool> cases[] = {
      {"\"abc\"", true},
      {"W/\"abc\"", true},
      {"\"x\", \"abc-gz\"", true},
      {" \"x\" ,W/\"abc\"", true},
      {"*", true},
      {"\"abcd\"", false},
      {"\"ab\"", false},
      {"abc", false},
      {"\"abc", false},
      {"", false},
  };
  for (const auto& [header, want] : cases) {
    EXPECT_EQ(MatchesAnyTag(header, {"\"abc\"", "\"abc-gz\""}), want) << header;
  }
}

// Every built-in file, as each kind of client asks for it: a gzip copy that
// decodes to the very bytes, the plain bytes otherwise, HEAD alike, and a
// revalidation by either tag answered with 304.
TEST(EmbeddedFilesTest, CompressedAndPlainAnswersCarryTheSameBytes) {
  // Each built-in file is fetched plainly, with gzip, by HEAD and with conditional tags, all
  // through one dashboard.
  Dashboard srv{Options{.publicFiles = PublicFileSet(), .img = ImgFileSet()}};
  struct Set {
    std::span<const EmbeddedFile> files;
    std::string prefix;
  };
  for (const Set& set : {Set{PublicFiles(), "/"}, Set{ImgFiles(), "/img/"}}) {
    for (const EmbeddedFile& f : set.files) {
      std::string url = set.prefix + EscapePath(f.path);
      // Drops the 10 characters of "index.html", since an index page is served at its folder:
      // "/docs/index.html" becomes "/docs/".
      if (url.ends_with("/index.html")) url.resize(url.size() - 10);
      SCOPED_TRACE(url);
      // Only text-like files (text types, SVG and the web manifest) are expected to carry a gzip
      // copy, while every file carries a tag.
      const bool text = ContentTypeFor(f.path).starts_with("text/") ||
                        f.path.ends_with(".svg") || f.path.ends_with(".webmanifest");
      EXPECT_EQ(!f.gzip.empty(), text);
      ASSERT_FALSE(f.etag.empty());

      // None of these headers lets gzip through, so each request gets the plain bytes with the
      // plain file's tag.
      for (const char* plain : {"", "identity", "gzip;q=0", "br"}) {
        Headers h;
        if (*plain) h.emplace_back("Accept-Encoding", plain);
        Response r = CallWith(srv, "GET", url, h);
        EXPECT_EQ(r.status, 200) << plain;
        EXPECT_EQ(r.Get("Content-Encoding"), "") << plain;
        EXPECT_TRUE(r.body == f.data) << plain;
        EXPECT_EQ(r.Get("ETag"), f.etag);
      }
      Response gz = CallWith(srv, "GET", url, {{"Accept-Encoding", "gzip, deflate, br"}});
      ASSERT_EQ(gz.status, 200);
      if (text) {
        EXPECT_EQ(gz.Get("Content-Encoding"), "gzip");
        EXPECT_EQ(gz.Get("Vary"), "Accept-Encoding");
        // The compressed copy is smaller and has its own tag, distinct from the plain one.
        EXPECT_LT(gz.body.size(), f.data.size());
        auto back = gzip::Decompress(gz.body);
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == f.data);
        EXPECT_NE(gz.Get("ETag"), f.etag);
      } else {
        EXPECT_EQ(gz.Get("Content-Encoding"), "");
        EXPECT_TRUE(gz.body == f.data);
      }
      Response head = CallWith(srv, "HEAD", url, {{"Accept-Encoding", "gzip"}});
      // HEAD with gzip gives exactly the headers of the gzip GET.
      EXPECT_EQ(head.headers, gz.headers);

      // The plain tag, the gzip tag, its weak form and a list containing the plain tag each
      // revalidate. The 304 carries the plain tag and the set's cache header.
      for (const std::string& tag : {std::string(f.etag), gz.Get("ETag"),
                                     "W/" + gz.Get("ETag"), "\"other\", " + std::string(f.etag)}) {
        Response again = CallWith(srv, "GET", url, {{"If-None-Match", tag}});
        EXPECT_EQ(again.status, 304) << tag;
        EXPECT_EQ(again.body, "") << tag;
        EXPECT_EQ(again.Get("ETag"), f.etag) << tag;
        EXPECT_EQ(again.Get("Cache-Control"),
                  set.prefix == "/" ? "no-cache" : "public, max-age=86400");
      }
      // A tag matching neither copy gets the full answer.
      EXPECT_EQ(CallWith(srv, "GET", url, {{"If-None-Match", "\"stale\""}}).status, 200);
    }
  }
}

TEST(JsonReplyTest, HeadersAndLineFeed) {
  // JsonResponse adds a line feed after the body and forbids storing.
  Response r = JsonResponse(201, "{\"a\":1}");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.Get("Cache-Control"), "no-store");
  EXPECT_EQ(r.body, "{\"a\":1}\n");

  Response f = ErrorResponse(400, "name required");
  EXPECT_EQ(f.status, 400);
  EXPECT_EQ(f.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(f.Get("Cache-Control"), "no-store");
  EXPECT_EQ(f.body, "{\"error\":\"name required\"}\n");
  EXPECT_EQ(ErrorResponse(500, "a<b> \"c\"").body, "{\"error\":\"a\\u003cb\\u003e \\\"c\\\"\"}\n");
}

TEST(HubInfoTest, EmptyErrorAndFoundAreLeftOut) {
  json::Writer w;
  // Host, port, firmware and searching are always written, even when empty or false, while
  // lastError and lastFound are written only when set.
  HubInfo{.host = "", .port = 4242}.WriteJson(w);
  EXPECT_EQ(w.str(), "{\"host\":\"\",\"port\":4242,\"firmware\":\"\",\"searching\":false}");

  json::Writer full;
  HubInfo{.host = "192.168.1.20",
          .port = 4242,
          .firmware = "2134",
          .searching = true,
          .lastError = "no neoHub found",
          .lastFound = "2024-05-01T10:00:00+02:00"}
      .WriteJson(full);
  EXPECT_EQ(full.str(),
            "{\"host\":\"192.168.1.20\",\"port\":4242,\"firmware\":\"2134\","
            "\"searching\":true,\"lastError\":\"no neoHub found\","
            "\"lastFound\":\"2024-05-01T10:00:00+02:00\"}");
}

}  // namespace
}  // namespace emberly::server
