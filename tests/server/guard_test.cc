// The host allow-list against DNS rebinding, and the headers every reply
// carries against framing and foreign content.
#include "server/guard.h"

#include <gtest/gtest.h>

#include "call.h"
#include "dashboard.h"
#include "server/server.h"

namespace emberly::server {
namespace {

using testing::Call;
using testing::Dashboard;
using testing::MakeRequest;
using testing::Start;

// HostHeaderName lowercases, drops a port and one trailing dot, and unwraps a bracketed IPv6
// literal. It returns nullopt for an empty name or port, a non-numeric port, extra colons, an
// unbracketed IPv6 literal, non-IPv6 brackets, or a "/", space or "@".
TEST(HostHeaderName, PortBracketsCaseAndTrailingDot) {
  struct Case {
    const char* header;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"localhost:8484", "localhost"},
      {"LocalHost", "localhost"},
      {"192.168.1.5:80", "192.168.1.5"},
      {"[::1]:8484", "::1"},
      {"[FE80::1]", "fe80::1"},
      {"emberly.local.:8484", "emberly.local"},
      {"pc.Home.Arpa", "pc.home.arpa"},
      {"", std::nullopt},
      {":8484", std::nullopt},
      {".", std::nullopt},
      {"localhost:", std::nullopt},
      {"localhost:80x", std::nullopt},
      {"localhost:8484:1", std::nullopt},
      {"::1", std::nullopt},  // an IPv6 literal needs its brackets
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
      {"[evil.example]:80", std::nullopt},
      {"evil.example/x", std::nullopt},
      {"evil example", std::nullopt},
      {"user@localhost", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(HostHeaderName(c.header), c.name);
  }
}

TEST(HostAllowed, OnlyNamesThisPcIsReachedBy) {
  // Study-PC belongs to corp.example by its search list; "emberly" is the
  // advertised name, router.lan an allowedHosts entry.
  const HostNames names{"Study-PC", {"emberly", "Router.Lan.", ""}, {"Corp.Example.", ""}};
  struct Case {
    const char* name;  // as HostHeaderName gives it
    bool allowed;
  };
  // Accepted: IP literals, localhost, any .local name, the machine name bare or under lan, home,
  // home.arpa, internal, localdomain or the search domain, and configured names exactly. The
  // search domain covers only the machine name (x.corp.example is refused), and an advertised name
  // is allowed only bare or under .local.
  const Case cases[] = {
      {"127.0.0.1", true},
      {"192.168.1.5", true},
      {"::1", true},
      {"fe80::1", true},
      {"localhost", true},
      {"emberly.local", true},
      {"anything.local", true},
      {"study-pc", true},
      {"study-pc.local", true},
      {"study-pc.lan", true},
      {"study-pc.home", true},
      {"study-pc.home.arpa", true},
      {"study-pc.internal", true},
      {"study-pc.localdomain", true},
      {"study-pc.corp.example", true},
      {"emberly", true},
      {"router.lan", true},
      // A stranger's DNS name rebound to this PC, with our name in front.
      {"study-pc.evil.example", false},
      {"study-pc.fritz.box", false},
      {"study-pc.lan.evil.example", false},
      {"study-pc.home.arpa.evil.example", false},
      {"study-pc.example", false},
      {"study-pc.corp.example.evil.example", false},
      {"x.corp.example", false},
      {"evil.example", false},
      {"local", false},
      {"evil.local.example", false},
      {"xstudy-pc", false},
      {"study-pcx", false},
      {"study-pcx.lan", false},
      {"study-pcx.example", false},
      {"emberly.example", false},
      {"emberly.lan", false},
      {"lan", false},
      {"127.1", false},  // not a dotted quad: a name a resolver may map anywhere
      {"localhost.evil.example", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostAllowed(c.name, names), c.allowed);
  }
}

TEST(HostAllowed, GuessableMachineNamesUnderForeignDomains) {
  struct Case {
    HostNames names;
    const char* name;
    bool allowed;
  };
  const Case cases[] = {
      {{"homepc", {}}, "homepc.evil.example", false},
      {{"homepc", {}}, "homepc.lan", true},
      {{"raspberrypi", {}}, "raspberrypi.attacker.test", false},
      {{"raspberrypi", {}}, "raspberrypi.local", true},
      {{"raspberrypi", {}}, "raspberrypi", true},
      // A full machine name brings its own domain, and only that one.
      {{"box.example.org", {}}, "box", true},
      {{"box.example.org", {}}, "box.lan", true},
      {{"box.example.org", {}}, "box.example.org", true},
      {{"box.example.org", {}}, "box.other.org", false},
      // The configured mdnsName: alone and under .local.
      {{"homepc", {"heating"}}, "heating", true},
      {{"homepc", {"heating"}}, "heating.local", true},
      {{"homepc", {"heating"}}, "heating.evil.example", false},
      // allowedHosts opens any other suffix, one name at a time.
      {{"homepc", {"homepc.fritz.box"}}, "homepc.fritz.box", true},
      {{"homepc", {"homepc.fritz.box"}}, "homepc.evil.example", false},
      // No names known: only IP literals, localhost and .local.
      {{}, "study-pc", false},
      {{}, "study-pc.local", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.names.machine) + " / " + c.name);
    EXPECT_EQ(HostAllowed(c.name, c.names), c.allowed);
  }
}

// One public file and one image, so the file and image routes in GuardedServer have something to
// serve.
constexpr EmbeddedFile kPublic[] = {{"index.html", "<!doctype html>"}};
constexpr EmbeddedFile kImg[] = {{"a.jpg", "jpeg"}};

// The name in the message is the normalised one HostHeaderName returns, so "Evil.Example." is
// reported as evil.example.
std::string hostRefused(std::string_view name) {
  return "{\"error\":\"host not allowed: " + std::string(name) +
         " (add it to allowedHosts in config.json)\"}\n";
}

Response callWithHost(Handler& srv, std::string method, const std::string& target,
                      std::optional<std::string> host, std::string body = "") {
  Request req = MakeRequest(std::move(method), target, std::move(body));
  // Drops the headers MakeRequest set, leaving only the given Host, or none when host is nullopt.
  req.headers.clear();
  if (host) req.headers.emplace_back("Host", *host);
  auto f = Start(srv, std::move(req));
  // Status 599 marks a reply that never came, so a hang fails the test instead of blocking it.
  if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "no reply to " << target;
    Response r;
    r.status = 599;
    return r;
  }
  return f.get();
}

class GuardedServer : public ::testing::Test {
 protected:
  static Options options() {
    Options o;
    o.workers = 2;
    o.listenPort = 8484;
    o.addresses = [] { return std::vector<std::string>{"192.168.1.5"}; };
    o.machineName = "study-pc";
    o.allowedHosts = {"heating.example.net"};
    o.publicFiles = FileSet(kPublic);
    o.img = FileSet(kImg);
    // A hubInfo callback lets /api/hub answer 200 with no hub client set, so host checks can be
    // told apart from hub failures.
    o.hubInfo = [] { return HubInfo{}; };
    return o;
  }
  Dashboard srv_{options()};
};

TEST_F(GuardedServer, ForeignHostRefusedOnEveryRoute) {
  // Every kind of route: files, images, reads, the action, the phone link.
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/"},           {"GET", "/index.html"},  {"GET", "/img/a.jpg"},
      {"GET", "/missing"},    {"GET", "/api/status"},  {"GET", "/api/hub"},
      {"GET", "/api/config"}, {"POST", "/api/action"}, {"GET", "/phone"},
      {"GET", "/qr.png?text=x"}, {"GET", "/api/addresses"}, {"DELETE", "/"},
      {"GET", "//api/../api/hub"},
  };
  // Each route, including an unknown path, DELETE and a dot-segment path, must be refused alike,
  // so the host check runs before any routing. The valid action body makes a pass-through visible
  // as a different reply.
  for (const auto& [method, target] : routes) {
    SCOPED_TRACE(std::string(method) + " " + target);
    Response r = callWithHost(srv_, method, target, "evil.example:8484",
                              R"({"action":"rediscover"})");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, hostRefused("evil.example"));
    EXPECT_EQ(r.Get("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST_F(GuardedServer, HostsByKind) {
  struct Case {
    std::optional<std::string> host;
    int status;
    std::string body;  // checked when not empty
  };
  // A missing Host gives 400 "Host header required", while an empty or unparsable one gives 400
  // "malformed Host header"; only a well-formed but unknown name gets 403.
  const Case cases[] = {
      {"127.0.0.1:8484", 200, ""},
      {"[::1]:8484", 200, ""},
      {"localhost:8484", 200, ""},
      {"Emberly.Local.:8484", 200, ""},
      {"study-pc:8484", 200, ""},
      {"study-pc.lan:8484", 200, ""},
      // The rebinding attack: a stranger's name with ours in front.
      {"study-pc.evil.example:8484", 403, hostRefused("study-pc.evil.example")},
      {"heating.example.net:8484", 200, ""},
      {"HEATING.example.net.", 200, ""},
      {"heating.example.net.evil.example", 403,
       hostRefused("heating.example.net.evil.example")},
      {"Evil.Example.", 403, hostRefused("evil.example")},
      {std::nullopt, 400, "{\"error\":\"Host header required\"}\n"},
      {"", 400, "{\"error\":\"malformed Host header\"}\n"},
      {"evil.example:80:80", 400, "{\"error\":\"malformed Host header\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.value_or("(none)"));
    Response r = callWithHost(srv_, "GET", "/api/hub", c.host);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
  }
  // Two Host headers could be read differently by a proxy and by us.
  Request twice = MakeRequest("GET", "/api/hub");
  twice.headers.emplace_back("Host", "evil.example");
  // The same route with a single Host is 200, so the 400 below comes only from the duplicate
  // header.
  EXPECT_EQ(Call(srv_, "GET", "/api/hub").status, 200);
  auto f = Start(srv_, std::move(twice));
  EXPECT_EQ(f.get().status, 400);
}

// Refused hosts and error routes get the headers too, so they must be added to every reply, not
// only to successful ones.
TEST_F(GuardedServer, EveryReplyRefusesFramingAndForeignContent) {
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/"}, {"GET", "/missing"}, {"GET", "/api/hub"}, {"GET", "/img"},
      {"POST", "/api/status"}, {"GET", "/qr.png?text=x"},
  };
  for (const auto& [method, target] : routes) {
    for (const char* host : {"localhost:8484", "evil.example"}) {
      SCOPED_TRACE(std::string(method) + " " + target + " on " + host);
      Response r = callWithHost(srv_, method, target, host);
      EXPECT_EQ(r.Get("X-Frame-Options"), "DENY");
      EXPECT_EQ(r.Get("Content-Security-Policy"), kContentSecurityPolicy);
    }
  }
}

TEST_F(GuardedServer, PhonePageStyleCarriesTheNonceOfItsPolicy) {
  std::string nonces[2];
  for (std::string& nonce : nonces) {
    Response r = Call(srv_, "GET", "/phone");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Get("X-Frame-Options"), "DENY");
    const std::string csp = r.Get("Content-Security-Policy");
    // The phone page extends the shared policy with a style-src nonce; the 24-character nonce is
    // cut out from between the prefix and the closing quote.
    const std::string prefix = std::string(kContentSecurityPolicy) + "; style-src 'self' 'nonce-";
    ASSERT_TRUE(csp.starts_with(prefix)) << csp;
    ASSERT_TRUE(csp.ends_with("'"));
    nonce = csp.substr(prefix.size(), csp.size() - prefix.size() - 1);
    EXPECT_EQ(nonce.size(), 24u);
    // The page's one style block must carry the same nonce as its header, and the page must have
    // no script at all, since the policy admits none.
    EXPECT_NE(r.body.find("<style nonce=\"" + nonce + "\">"), std::string::npos);
    EXPECT_EQ(r.body.find("<script"), std::string::npos);
  }
  // Two requests produce two different nonces, so a nonce is made per reply.
  EXPECT_NE(nonces[0], nonces[1]) << "a nonce is never reused";
}

}  // namespace
}  // namespace emberly::server
