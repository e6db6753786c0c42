/*
 * Tests for the hub client, run against a ScriptedPeer that listens on loopback and plays a
 * script. Going by the cases, a script gives the reply bytes, a delay in milliseconds and whether
 * to close afterwards. Each test points a Hub, Probe or Exchange at the peer's port. It then
 * checks the reply or error text, the exact bytes the peer received, and the entries in Hub::Log.
 * The concurrency tests use the peer's WaitActive and maxBusy to show several things: exchanges
 * never overlap, identical reads share one exchange, actions pass queued reads, and Cancel or a
 * withdrawn wish stops work before it reaches the peer.
 */
#include "hub/hub.h"

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <atomic>
#include <set>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "scripted_peer.h"

namespace emberly::hub {
namespace {

using namespace std::chrono_literals;
using test_peer::Conn;
using test_peer::Script;
using test_peer::ScriptedPeer;

// Deadline for exchanges that should end quickly; the elapsed-time checks allow twice this plus
// 1.5 s so a loaded machine does not fail them.
constexpr Duration kShort{300};

// Appends the zero byte that ends a hub message, so Z("{}") is the three bytes {, } and NUL.
std::string Z(std::string s) { return s + '\0'; }

// A loopback port with nothing listening on it.
int ClosedPort() {
  // Binding to port 0 lets the system choose a free port; the acceptor closes when the function
  // returns, so connections to that port are refused afterwards.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(
      io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// The defaults come from the configuration; the client keeps what it gets.
TEST(HubNew, KeepsWhatItIsGiven) {
  Hub given("10.0.0.5", 5000, kShort);
  EXPECT_EQ(given.Port(), 5000);
  EXPECT_EQ(given.Timeout(), kShort);
  EXPECT_EQ(given.Host(), "10.0.0.5");
  given.SetHost("10.0.0.6");
  EXPECT_EQ(given.Host(), "10.0.0.6");
}

// One scripted reply with whether Send must succeed and the exact reply or error message it must
// give.
struct ReplyCase {
  const char* name;
  Script script;
  bool ok;
  std::string want;  // the reply, or the error text
};

TEST(HubSend, RepliesAsTheHubFramesThem) {
  const std::string longJunk(300, 'x');
  // 250 characters take 500 bytes, so clipping to 200 characters must keep 400 bytes; a byte limit
  // would keep only 100 of them.
  std::string accents;  // 250 two-byte characters
  for (int i = 0; i < 250; ++i) accents += "\xc3\xa9";
  // The reply ends at the first zero byte or at close, and anything after the first terminator is
  // dropped; JSON carrying an error key still counts as a successful reply.
  const ReplyCase cases[] = {
      {"terminator, connection kept open", {Z(R"({"a":1})"), 0, false}, true,
       R"({"a":1})"},
      {"no terminator, then close", {R"({"a":1})", 0, true}, true,
       R"({"a":1})"},
      {"two terminators and more text", {Z(Z(R"({"a":1})")) + "more", 0, false},
       true, R"({"a":1})"},
      {"an error object is still a reply", {Z(R"({"error":"bad zone"})")},
       true, R"({"error":"bad zone"})"},
      {"close without data", {"", 0, true}, false, "hub gave no reply: EOF"},
      {"not JSON", {Z("hello")}, false, "hub returned non-JSON: hello"},
      {"reply cut by the deadline", {R"({"a":)", 0, false}, false,
       R"(hub returned non-JSON: {"a":)"},
      {"long non-JSON is quoted to 200 characters", {Z(longJunk)}, false,
       "hub returned non-JSON: " + longJunk.substr(0, 200)},
      {"characters, not bytes", {Z(accents)}, false,
       "hub returned non-JSON: " + accents.substr(0, 400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    Hub hub("127.0.0.1", peer.port(), kShort);

    auto got = hub.Send(json::Value{{"GET_ZONES", 0}});

    // The streamed text shows whichever of reply or error exists when the assertion fails.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().message);
    EXPECT_EQ(got ? *got : got.error().message, c.want);
    // Finished means the client hung up, even when the peer kept it open.
    auto conns = peer.WaitConns(1);
    ASSERT_EQ(conns.size(), 1u);
    // The value form serialises without spaces and gets exactly one terminator.
    EXPECT_EQ(conns[0].received, Z(R"({"GET_ZONES":0})"));

    auto log = hub.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].ok, c.ok);
    EXPECT_EQ(log[0].cmd, R"({"GET_ZONES":0})");
    // Errors are logged whole, even past 200 bytes.
    EXPECT_EQ(log[0].reply, c.want);
  }
}

TEST(HubSend, GathersRepliesLargerThanTheBuffer) {
  for (bool terminated : {true, false}) {
    SCOPED_TRACE(terminated ? "terminated" : "ended by close");
    // About 200 kB, far beyond one read, so the client must keep reading until the terminator or
    // the close.
    std::string big = R"({"big":")" + std::string(200000, 'q') + R"("})";
    ScriptedPeer peer({terminated ? Z(big) : big, 0, !terminated});
    Hub hub("127.0.0.1", peer.port(), 3s);

    auto got = hub.Send(json::Value{{"GET_LIVE_DATA", 0}});

    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->size(), big.size());
    EXPECT_EQ(*got, big);
    auto log = hub.Log();
    ASSERT_EQ(log.size(), 1u);
    // Successful replies are clipped to 200 bytes in the log, unlike the error texts above.
    EXPECT_EQ(log[0].reply, big.substr(0, 200));
  }
}

TEST(HubSend, WritesTheJsonAndOneZeroByte) {
  // One peer serves both sends, each on its own connection.
  ScriptedPeer peer({Z(R"({"result":"temperature was set"})")});
  // Bytes are the point here, not timing: a loaded machine gets its time.
  Hub hub("127.0.0.1", peer.port(), 5s);

  auto a = hub.Send(json::Value{{"SET_TEMP", {21.5, {"Kitchen <2> & Hall"}}}});
  auto b = hub.SendText(R"({"HOLD":[{"temp":20,"id":"x"},["Den"]]})");

  ASSERT_TRUE(a.has_value()) << a.error().message;
  ASSERT_TRUE(b.has_value()) << b.error().message;
  // Connections are recorded as they close, which need not be the order
  // they were made in.
  std::multiset<std::string> got;
  for (const auto& c : peer.WaitConns(2)) got.insert(c.received);
  EXPECT_EQ(got, (std::multiset<std::string>{
                     Z(R"({"SET_TEMP":[21.5,["Kitchen \u003c2\u003e \u0026 Hall"]]})"),
                     Z(R"({"HOLD":[{"temp":20,"id":"x"},["Den"]]})")}));
}

TEST(HubSend, ProbeCommandIsFourteenBytesAndATerminator) {
  ScriptedPeer peer({Z(R"({"firmware version":"2134"})")});
  auto r = Probe("127.0.0.1", peer.port(), 5s);
  EXPECT_TRUE(r.found);
  auto conns = peer.WaitConns(1);
  ASSERT_EQ(conns.size(), 1u);
  // The length argument keeps the embedded NUL; without it the literal would stop at the zero
  // byte. {"FIRMWARE":0} is 14 bytes, so 15 with the terminator.
  EXPECT_EQ(conns[0].received, std::string("{\"FIRMWARE\":0}\0", 15));
}

TEST(HubSend, SilentHubFailsAtTheDeadline) {
  ScriptedPeer peer({"", 0, false});
  Hub hub("127.0.0.1", peer.port(), kShort);

  auto start = std::chrono::steady_clock::now();
  auto got = hub.Send(json::Value{{"GET_SYSTEM", 0}});
  auto took = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(got.has_value());
  const std::string& msg = got.error().message;
  // The local port is chosen by the system, so only the start and the remote end of the message
  // are fixed.
  EXPECT_TRUE(msg.starts_with("hub gave no reply: read tcp 127.0.0.1:")) << msg;
  EXPECT_TRUE(msg.ends_with("->127.0.0.1:" + std::to_string(peer.port()) +
                            ": i/o timeout"))
      << msg;
  EXPECT_EQ(got.error().kind, ErrorKind::kDeadlineExceeded);
  EXPECT_LT(took, 2 * kShort + 1500ms);
  EXPECT_EQ(peer.WaitConns(1).size(), 1u);
}

TEST(HubSend, NoHostFailsAtOnceWithoutLogging) {
  // An empty host fails with kNoHub before any connection is tried, and nothing is logged.
  Hub hub("", 0, kShort);
  auto got = hub.Send(json::Value{{"GET_ZONES", 0}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "no hub found yet");
  EXPECT_EQ(got.error().kind, ErrorKind::kNoHub);
  EXPECT_TRUE(hub.Log().empty());

  // The next Send uses a host set later.
  ScriptedPeer peer({Z("{}")});
  // The port given at construction stays; only the host is filled in later.
  Hub later("", peer.port(), kShort);
  later.SetHost("127.0.0.1");
  EXPECT_EQ(later.Send(json::Value{{"GET_ZONES", 0}}).value_or("failed"), "{}");
}

TEST(HubSend, RefusedConnectionIsLoggedAsFailure) {
  int port = ClosedPort();
  Hub hub("127.0.0.1", port, kShort);

  auto got = hub.Send(json::Value{{"GET_ZONES", 0}});

  ASSERT_FALSE(got.has_value());
  // A refused connect reports the address it dialled and is logged as a failed entry holding the
  // same text.
  std::string want = "dial tcp 127.0.0.1:" + std::to_string(port) +
                     ": connect: connection refused";
  EXPECT_EQ(got.error().message, want);
  auto log = hub.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].ok);
  EXPECT_EQ(log[0].reply, want);
  EXPECT_EQ(log[0].cmd, R"({"GET_ZONES":0})");
}

TEST(HubSend, ConnectIsLimitedByTheTimeout) {
  // A listener that never accepts, with its queue already full: the kernel
  // drops further connection attempts, so connecting hangs.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(ep.protocol());
  acceptor.bind(ep);
  acceptor.listen(0);
  int port = acceptor.local_endpoint().port();
  std::string want = "dial tcp 127.0.0.1:" + std::to_string(port) + ": i/o timeout";

  Duration limit{200};
  std::string last;
  // A zero backlog can still admit a pending connection, so an early try may end with another
  // error; up to five tries are made until one gives the dial timeout.
  for (int i = 0; i < 5 && last != want; ++i) {
    auto start = std::chrono::steady_clock::now();
    // Exchange bypasses Hub and its log, taking a host:port text, the payload and the limit.
    auto got = Exchange(str::JoinHostPort("127.0.0.1", port), "{}", limit);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got.has_value());
    last = got.error().message;
    EXPECT_LT(took, 2 * limit + 1500ms);
    if (last == want) {
      EXPECT_EQ(got.error().kind, ErrorKind::kDeadlineExceeded);
    }
  }
  EXPECT_EQ(last, want);
}

TEST(HubSend, ResolvesNamesAndIpv6Literals) {
  {
    ScriptedPeer peer({Z(R"({"via":"name"})")});
    Hub hub("localhost", peer.port(), 2s);
    auto got = hub.Send(json::Value{{"GET_ZONES", 0}});
    // On failure value_or yields the error message, so a mismatch shows why the send failed.
    EXPECT_EQ(got.value_or(got ? "" : got.error().message), R"({"via":"name"})");
  }
  std::unique_ptr<ScriptedPeer> peer6;
  // Binding the peer to ::1 throws where the machine has no IPv6 loopback, and the rest of the
  // test is skipped.
  try {
    peer6 = std::make_unique<ScriptedPeer>(Script{Z(R"({"via":"v6"})")}, "::1");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  Hub hub("::1", peer6->port(), 2s);
  auto got = hub.Send(json::Value{{"GET_ZONES", 0}});
  EXPECT_EQ(got.value_or(got ? "" : got.error().message), R"({"via":"v6"})");
}

TEST(HubLog, KeepsTheNewest200NewestFirst) {
  ScriptedPeer peer({Z(R"({"result":"ok"})")});
  Hub hub("127.0.0.1", peer.port(), 2s);
  // Sends N from 0 to 200, which is 201 entries, one more than the log keeps.
  for (int i = 0; i <= 200; ++i)
    ASSERT_TRUE(hub.Send(json::Value{{"N", i}}).has_value()) << i;

  auto log = hub.Log();
  ASSERT_EQ(log.size(), 200u);
  EXPECT_EQ(log.front().cmd, R"({"N":200})");
  // The oldest entry, N=0, has been dropped and the newest is first.
  EXPECT_EQ(log.back().cmd, R"({"N":1})");
  // regex_match must cover the whole string, so fractional seconds or a missing offset fail the
  // check.
  const std::regex rfc3339(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  for (const auto& e : log) {
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.reply, R"({"result":"ok"})");
    EXPECT_GE(e.ms, 0);
    EXPECT_TRUE(std::regex_match(e.at, rfc3339)) << e.at;
  }

  // The copy is a snapshot: later sends leave it alone.
  ASSERT_TRUE(hub.Send(json::Value{{"N", 201}}).has_value());
  // The earlier copy from Log still starts at N=200 after another send.
  EXPECT_EQ(log.front().cmd, R"({"N":200})");
  EXPECT_EQ(hub.Log().front().cmd, R"({"N":201})");
}

TEST(HubLog, ClipsCommandsAndRepliesTo200Bytes) {
  std::string reply = R"({"r":")" + std::string(290, 'r') + R"("})";
  ScriptedPeer peer({Z(reply)});
  Hub hub("127.0.0.1", peer.port(), kShort);
  // 300 bytes, a multi-byte character straddling byte 200.
  std::string cmd = R"({"ZONE_TITLE":[")" + std::string(183, 'a') + "\xc3\xa9" +
                    std::string(300 - 16 - 183 - 2 - 3, 'b') + R"("]})";
  ASSERT_EQ(cmd.size(), 300u);

  ASSERT_TRUE(hub.SendText(cmd).has_value());

  EXPECT_EQ(peer.WaitConns(1).at(0).received, Z(cmd));
  auto log = hub.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].cmd, cmd.substr(0, 200));
  EXPECT_EQ(log[0].reply, reply.substr(0, 200));
}

TEST(HubLog, ElapsedTimeIsCounted) {
  // The peer waits 150 ms before answering, so the logged duration must be at least that.
  ScriptedPeer peer({Z("{}"), 150});
  Hub hub("127.0.0.1", peer.port(), 2s);
  ASSERT_TRUE(hub.Send(json::Value{{"GET_ZONES", 0}}).has_value());
  EXPECT_GE(hub.Log().at(0).ms, 150);
}

TEST(HubLog, EntryJsonKeepsFieldOrder) {
  // Fields in order: time, milliseconds, command, success, reply. WriteJson emits them in that
  // order and escapes the quotes inside the command text.
  LogEntry e{"2024-03-01T10:00:00+01:00", 12, R"({"GET_ZONES":0})", false,
             "hub gave no reply: EOF"};
  json::Writer w;
  e.WriteJson(w);
  EXPECT_EQ(w.str(),
            R"({"at":"2024-03-01T10:00:00+01:00","ms":12,"cmd":"{\"GET_ZONES\":0}",)"
            R"("ok":false,"reply":"hub gave no reply: EOF"})");
}

TEST(HubLog, LockPinIsMaskedButSentWhole) {
  struct Case {
    const char* name;
    json::Value command;
    std::string wire, logged;
  };
  // A LOCK whose first argument is a list has each element logged as "*", whether it holds numbers
  // or texts. A LOCK without such a list and other commands are logged as sent.
  const Case cases[] = {
      {"digits", json::Value{{"LOCK", {{1, 2, 3, 4}, {"Hall"}}}},
       R"({"LOCK":[[1,2,3,4],["Hall"]]})",
       R"({"LOCK":[["*","*","*","*"],["Hall"]]})"},
      {"digit texts", json::Value{{"LOCK", {{"0", "0", "0", "7"}, {"Hall", "Den"}}}},
       R"({"LOCK":[["0","0","0","7"],["Hall","Den"]]})",
       R"({"LOCK":[["*","*","*","*"],["Hall","Den"]]})"},
      {"not a pin list", json::Value{{"LOCK", {"Hall"}}}, R"({"LOCK":["Hall"]})",
       R"({"LOCK":["Hall"]})"},
      {"other command", json::Value{{"UNLOCK", {{1, 2, 3, 4}}}},
       R"({"UNLOCK":[[1,2,3,4]]})", R"({"UNLOCK":[[1,2,3,4]]})"},
  };
  for (const auto& c : cases) {
    // Both Send and SendText are run, so the masking works on raw text as well as on values.
    for (bool asText : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (asText ? " (text)" : " (value)"));
      ScriptedPeer peer({Z(R"({"result":"locked"})")});
      Hub hub("127.0.0.1", peer.port(), kShort);

      auto got = asText ? hub.SendText(c.wire) : hub.Send(c.command);

      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(peer.WaitConns(1).at(0).received, Z(c.wire));
      EXPECT_EQ(hub.Log().at(0).cmd, c.logged);
    }
  }
}

TEST(HubConcurrency, OneExchangeAtATime) {
  // Every reply takes 30 ms, so overlapping exchanges would show up as more than one busy
  // connection.
  ScriptedPeer peer({Z("{}"), 30});
  Hub hub("127.0.0.1", peer.port(), 2s);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&hub, t] {
      for (int i = 0; i < 3; ++i) hub.Send(json::Value{{"T", t * 10 + i}});
    });
  for (auto& s : senders) s.join();
  EXPECT_EQ(peer.maxBusy(), 1);
  // Four threads each send three distinct commands, and all 12 are logged.
  EXPECT_EQ(hub.Log().size(), 12u);
}

TEST(HubConcurrency, HostNeverWaitsForAStuckExchange) {
  // With nothing to read, the exchange lasts until its 2 s deadline.
  ScriptedPeer peer({"", 0, false});  // takes the command, never answers
  Hub hub("127.0.0.1", peer.port(), 2s);
  std::thread sender([&hub] { hub.Send(json::Value{{"GET_SYSTEM", 0}}); });
  ASSERT_TRUE(peer.WaitActive());

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hub.Host(), "127.0.0.1");
  hub.SetHost("127.0.0.2");
  EXPECT_EQ(hub.Host(), "127.0.0.2");
  // Host and SetHost must not wait for the exchange in progress, which lasts about 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // An entry is logged only when its exchange ends.
  EXPECT_TRUE(hub.Log().empty());  // the exchange was still running

  sender.join();
  // It ran to its end against the host it began with.
  auto log = hub.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].ok);
  // The failure text names the host the exchange dialled, not the one set while it ran.
  EXPECT_NE(log[0].reply.find("->127.0.0.1:" + std::to_string(peer.port())),
            std::string::npos)
      << log[0].reply;
}

// Shutting down: the exchange under way ends at once, half a reply is not
// taken for an answer, and queued or later ones fail without a connection.
TEST(HubConcurrency, CancelEndsAStalledExchangeAndEveryLaterOne) {
  ScriptedPeer peer({R"({"half":)", 0, false});  // half a reply, then silence
  // A 60 s deadline means only Cancel can end the exchange within the 2 s checked below.
  Hub hub("127.0.0.1", peer.port(), 60s);
  Result<std::string> first, queued;
  std::thread a([&] { first = hub.Send(json::Value{{"GET_SYSTEM", 0}}); });
  ASSERT_TRUE(peer.WaitActive());
  std::thread b([&] { queued = hub.Send(json::Value{{"GET_ZONES", 0}}); });
  // Gives the second send time to queue behind the stalled one before Cancel.
  std::this_thread::sleep_for(50ms);

  auto start = std::chrono::steady_clock::now();
  hub.Cancel();
  a.join();
  b.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (const auto* r : {&first, &queued}) {
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error().message, "hub exchange cancelled: shutting down");
    EXPECT_EQ(r->error().kind, ErrorKind::kCanceled);
  }
  // Result converts to false on failure; a send after Cancel fails as well.
  EXPECT_FALSE(hub.Send(json::Value{{"FIRMWARE", 0}}));
  // The peer saw only the first connection: neither the queued send nor the later one connected.
  EXPECT_EQ(peer.WaitConns(1).size(), 1u) << "nothing after the cancel reached the hub";
}

// Eight callers at once; the first is in flight when the others ask.
TEST(HubConcurrency, OnlyIdenticalReadsShareAnExchange) {
  struct Case {
    const char* name;
    Priority priority;
    bool sameCommand;
    int delayMs;  // long enough for the late callers to find the first busy
    size_t exchanges;
  };
  // Only identical reads share: the late callers get the first caller's reply with one exchange
  // logged. Different reads, or identical actions, each run their own exchange, giving 8 entries.
  const Case cases[] = {
      {"identical reads", Priority::kRead, true, 1000, 1},
      {"different reads", Priority::kRead, false, 100, 8},
      {"identical actions", Priority::kAction, true, 100, 8},
  };
  const std::string reply = R"({"ok":1})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({Z(reply), c.delayMs});
    Hub hub("127.0.0.1", peer.port(), 5s);
    // Sized up front so each thread writes only its own element and the vector never reallocates.
    std::vector<Result<std::string>> got(8);
    auto send = [&](int i) {
      std::string cmd = c.sameCommand
                            ? std::string(R"({"GET_ZONES":0})")
                            : R"({"GET_TIMER_0":"Z)" + std::to_string(i) + "\"}";
      got[size_t(i)] = hub.SendText(cmd, c.priority);
    };
    std::vector<std::thread> callers;
    callers.emplace_back(send, 0);
    ASSERT_TRUE(peer.WaitActive());
    for (int i = 1; i < 8; ++i) callers.emplace_back(send, i);
    for (auto& t : callers) t.join();

    for (const auto& r : got) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, reply);
    }
    EXPECT_EQ(hub.Log().size(), c.exchanges);
    EXPECT_EQ(peer.maxBusy(), 1);
  }
}

TEST(HubConcurrency, ActionsGoBeforeQueuedReads) {
  // Each reply takes 300 ms, so the reads started after it have time to queue.
  ScriptedPeer peer({Z("{}"), 300});
  Hub hub("127.0.0.1", peer.port(), 5s);
  auto read = [&hub](int i) {
    hub.SendText(R"({"GET_TIMER_0":"Z)" + std::to_string(i) + "\"}",
                 Priority::kRead);
  };
  std::vector<std::thread> callers;
  callers.emplace_back(read, 0);
  ASSERT_TRUE(peer.WaitActive());
  for (int i = 1; i <= 3; ++i) callers.emplace_back(read, i);
  std::this_thread::sleep_for(100ms);  // the reads queue meanwhile
  const std::string action = R"({"SET_TEMP":[21,"Hall"]})";
  callers.emplace_back([&] { hub.SendText(action); });
  for (auto& t : callers) t.join();

  auto log = hub.Log();  // newest first
  ASSERT_EQ(log.size(), 5u);
  // The log is newest first, so the last entry is the read that was already in flight.
  EXPECT_EQ(log[4].cmd, R"({"GET_TIMER_0":"Z0"})");
  // The action ran second, ahead of the three reads that queued before it.
  EXPECT_EQ(log[3].cmd, action);
}

TEST(HubConcurrency, AChangeGivenUpWhileQueuedIsNeverSent) {
  ScriptedPeer peer({Z("{}"), 300});
  Hub hub("127.0.0.1", peer.port(), 5s);
  std::thread first([&] { hub.SendText(R"({"GET_ZONES":0})", Priority::kRead); });
  ASSERT_TRUE(peer.WaitActive());
  // Wanted when it queues, given up before its turn comes.
  std::atomic<bool> wanted = true;
  std::atomic<int> asked = 0;
  // Starts as a failure, so a thread that never assigns cannot pass as a success.
  Result<std::string> given = Fail("not run");
  std::thread change([&] {
    given = hub.SendTextIfWanted(R"({"SET_TEMP":[21,"Hall"]})", [&] {
      ++asked;
      return wanted.load();
    });
  });
  std::this_thread::sleep_for(100ms);
  wanted = false;
  first.join();
  change.join();
  ASSERT_FALSE(given);
  EXPECT_EQ(given.error().kind, ErrorKind::kCanceled);
  // A cancelled result with a single call means the wish was asked only once, after it had been
  // withdrawn, not when the change queued.
  EXPECT_EQ(asked, 1);
  // The hub saw the read alone, then and afterwards.
  EXPECT_TRUE(hub.SendText(R"({"GET_SYSTEM":0})", Priority::kRead));
  std::multiset<std::string> got;
  for (const auto& c : peer.WaitConns(2)) got.insert(c.received);
  EXPECT_EQ(got, (std::multiset<std::string>{std::string(R"({"GET_ZONES":0})") + '\0',
                                             std::string(R"({"GET_SYSTEM":0})") + '\0'}));
}

// The hub's version identifies it: "firmware version" as a text or a
// number, else HUB_VERSION from the FIRMWARE reply, else from GET_SYSTEM.
// A hub whose local API is off refuses its port and takes connections on
// the newer API's port beside it; only then does the probe say so.
TEST(Probe, TellsALocalApiTurnedOffFromAnythingElse) {
  // Two free ports side by side: the closed one, and the one beside it.
  for (bool besideListens : {true, false}) {
    SCOPED_TRACE(besideListens ? "beside listens" : "both closed");
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor beside(io);
    int port = 0;
    // Takes a free port p, releases it, and keeps p+1 bound; if p+1 cannot be bound, up to 50
    // tries are made for another pair.
    for (int tries = 0; tries < 50 && port == 0; ++tries) {
      boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
      const int p = probe.local_endpoint().port();
      probe.close();
      boost::system::error_code ec;
      beside.open(boost::asio::ip::tcp::v4());
      beside.bind({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(p + 1)}, ec);
      if (!ec) {
        beside.listen();
        port = p;
      } else {
        beside.close();
      }
    }
    ASSERT_GT(port, 0);
    // In the second pass both ports refuse, which must not read as the local API being off.
    if (!besideListens) beside.close();
    auto r = Probe("127.0.0.1", port, kShort);
    EXPECT_FALSE(r.found);
    // legacyOff is set only when the probed port refuses and the port beside it takes connections.
    EXPECT_EQ(r.legacyOff, besideListens);
  }
  // A peer that answers, but not as a hub, is no hub with its API off.
  ScriptedPeer peer({Z("hello")});
  // A peer that answers with non-JSON is not reported as a hub with its API off.
  EXPECT_FALSE(Probe("127.0.0.1", peer.port(), kShort).legacyOff);
}

TEST(Probe, FindsAVersionInEveryFormAHubGives) {
  struct Case {
    const char* name;
    std::string reply;
    std::string systemReply;
    bool found;
    std::string firmware;
    size_t connections;
  };
  // The GET_SYSTEM reply used when the FIRMWARE reply gives no version: HUB_VERSION 2218.
  const std::string system = Z(R"({"HUB_VERSION":2218,"FORMAT":"SEVEN"})");
  // A version is taken from "firmware version" in any letter case, as text or number, else
  // HUB_VERSION. An error reply, zero or empty text counts as none and leads to a GET_SYSTEM
  // second connection. A reply that is not a JSON object ends the probe after one connection.
  const Case cases[] = {
      {"text", Z(R"({"firmware version":"2134","HUB_TYPE":2})"), "", true, "2134", 1},
      {"other letter case", Z(R"({"Firmware Version":"2134"})"), "", true, "2134", 1},
      {"third generation", Z(R"({"firmware version":"v59"})"), "", true, "v59", 1},
      {"number", Z(R"({"firmware version":2134})"), "", true, "2134", 1},
      {"empty text, HUB_VERSION", Z(R"({"firmware version":"","HUB_VERSION":2187})"), "", true, "2187", 1},
      {"only HUB_VERSION", Z(R"({"HUB_VERSION":2218})"), "", true, "2218", 1},
      {"error, GET_SYSTEM", Z(R"({"error":"unknown command"})"), system, true, "2218", 2},
      {"missing, GET_SYSTEM", Z(R"({"firmware":"2134"})"), system, true, "2218", 2},
      {"error, GET_SYSTEM without one", Z(R"({"error":"unknown command","HUB_VERSION":1})"),
       Z(R"({"error":"busy"})"), false, "", 2},
      {"zero is no version", Z(R"({"firmware version":0,"HUB_VERSION":0})"), Z("{}"), false, "", 2},
      {"empty", Z(R"({"firmware version":""})"), Z("{}"), false, "", 2},
      {"not an object", Z(R"(["2134"])"), system, false, "", 1},
      {"not JSON", Z("hello"), system, false, "", 1},
      {"nothing", "", system, false, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({c.reply});
    peer.AnswerSystem(c.systemReply);
    auto r = Probe("127.0.0.1", peer.port(), kShort);
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r.firmware, c.firmware);
    // The count also proves no GET_SYSTEM was sent when the first reply settled the probe.
    auto conns = peer.WaitConns(c.connections);
    ASSERT_EQ(conns.size(), c.connections);
    if (c.connections == 2) {
      // The peer records connections as they close, so either may be first.
      const std::string system("{\"GET_SYSTEM\":0}\0", 17);
      EXPECT_TRUE(conns[0].received == system || conns[1].received == system);
    }
  }
  // A refused port reports no hub.
  auto refused = Probe("127.0.0.1", ClosedPort(), kShort);
  EXPECT_FALSE(refused.found);
}

}  // namespace
}  // namespace emberly::hub
