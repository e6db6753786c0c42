#include "alerts/webhook.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "hook_receiver.h"
#include "json/json.h"
#include "support.h"

namespace emberly::alerts {
namespace {

using namespace std::chrono_literals;

TEST(WebhookUrlTest, HttpUrlsTakenApartOthersRefusedWithTheReason) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: refused
    const char* port;
    const char* target;
    const char* userinfo;
  };
  const Case cases[] = {
      {"http://ha.lan/api/webhook/x", "ha.lan", "80", "/api/webhook/x", ""},
      {"HTTP://me:pass:word@10.0.0.2:8123/hook?x=1#frag", "10.0.0.2", "8123", "/hook?x=1",
       "me:pass:word"},
      {"http://[fd00::2]:9000", "fd00::2", "9000", "/", ""},
      {"http://pi?topic=heat", "pi", "80", "/?topic=heat", ""},
      {"https://push.example/hook", nullptr, "", "", ""},
      {"ftp://h/x", nullptr, "", "", ""},
      {"http://", nullptr, "", "", ""},
      {"http://h:0/", nullptr, "", "", ""},
      {"http://h:99999/", nullptr, "", "", ""},
      {"http://h/a b", nullptr, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = ParseHttpUrl(c.url);
    if (!c.host) {
      EXPECT_FALSE(u);
      continue;
    }
    ASSERT_TRUE(u) << u.error().message;
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->target, c.target);
    EXPECT_EQ(u->userinfo, c.userinfo);
  }
  auto tls = ParseHttpUrl("https://push.example/hook");
  ASSERT_FALSE(tls);
  EXPECT_NE(tls.error().message.find("no TLS library"), std::string::npos);
  EXPECT_EQ(RedactUrl("http://me:secret@10.0.0.2:8123/hook"), "http://10.0.0.2:8123/hook");
  EXPECT_EQ(RedactUrl("http://10.0.0.2/a@b"), "http://10.0.0.2/a@b");
}

struct CapturedLog {
  CapturedLog() : file(std::tmpfile()), logger(std::make_unique<Logger>(file, false)) {}
  std::string Text() {
    std::fflush(file);
    std::rewind(file);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) out.append(buf, n);
    return out;
  }
  std::FILE* file;  // closed by the logger
  std::unique_ptr<Logger> logger;
};

Webhook::Options Quick(std::string url, Logger* log) {
  Webhook::Options o;
  o.url = std::move(url);
  o.dashboard = [] { return std::string("http://192.168.1.20:8484/"); };
  o.log = log;
  o.tries = {0ms, 50ms, 100ms};
  o.timeout = 1s;
  return o;
}

// Failed tries are tried again; only the first failure of the hour is
// logged, without the password; the body carries the alert and the
// dashboard's address.
TEST(WebhookTest, TriesThreeTimesLogsOnceAndSendsTheAlert) {
  if (!testing::IsolateNetwork()) GTEST_SKIP() << "needs a private network namespace (root)";
  testing::HookReceiver hook({500, 503});
  CapturedLog log;
  auto w = Webhook::Start(Quick("http://me:secret@127.0.0.1:" + std::to_string(hook.port()) +
                                    "/hook",
                                log.logger.get()));
  ASSERT_TRUE(w) << w.error().message;
  Alert a{.id = 7, .kind = "cold", .zone = "Garage", .text = "Garage at 6.5 \u00b0C",
          .since = 60000, .ended = 120000};
  (*w)->Send(a);
  ASSERT_TRUE(hook.WaitFor(3, 5s));
  auto reqs = hook.Requests();
  EXPECT_TRUE(reqs[2].head.starts_with("POST /hook HTTP/1.1\r\n")) << reqs[2].head;
  EXPECT_NE(reqs[2].head.find("Authorization: Basic bWU6c2VjcmV0"), std::string::npos);
  auto body = json::Parse(reqs[2].body);
  ASSERT_TRUE(body) << reqs[2].body;
  EXPECT_EQ((*body)["kind"], "cold");
  EXPECT_EQ((*body)["zone"], "Garage");
  EXPECT_EQ((*body)["text"], "Garage at 6.5 \u00b0C");
  EXPECT_EQ((*body)["since"], "1970-01-01T00:01:00Z");
  EXPECT_EQ((*body)["ended"], "1970-01-01T00:02:00Z");
  EXPECT_EQ((*body)["dashboard"], "http://192.168.1.20:8484/");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(hook.Requests().size(), 3u) << "a success ends the tries";
  const std::string text = log.Text();
  EXPECT_NE(text.find("alerts: webhook http://127.0.0.1:"), std::string::npos) << text;
  EXPECT_NE(text.find("answered 500"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("answered 503"), std::string::npos) << "logged once an hour: " << text;
}

// Nobody listening: three tries, then the message is dropped; a receiver
// that never answers is cut off by the time limit, and a poll never waits.
TEST(WebhookTest, GivesUpAfterThreeTriesWithinTheTimeLimit) {
  if (!testing::IsolateNetwork()) GTEST_SKIP() << "needs a private network namespace (root)";
  testing::Socket silent = testing::Socket::Listen("127.0.0.1", 0);
  CapturedLog log;
  auto o = Quick("http://127.0.0.1:" + std::to_string(silent.LocalPort()) + "/", log.logger.get());
  o.timeout = 200ms;
  auto w = Webhook::Start(std::move(o));
  ASSERT_TRUE(w);
  auto before = std::chrono::steady_clock::now();
  (*w)->Send(Alert{.id = 1, .kind = "hub", .zone = "", .text = "Hub not answering since 14:05",
                   .since = 0, .ended = {}});
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
  std::this_thread::sleep_for(1500ms);
  const std::string text = log.Text();
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n", text.find("\n") + 1), std::string::npos) << "one line: " << text;
  EXPECT_FALSE(Webhook::Start(Quick("https://h/", nullptr)));
}

}  // namespace
}  // namespace emberly::alerts
