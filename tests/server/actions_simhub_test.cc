// Every action against the simulated hub over loopback: the commands the
// dashboard sends must be ones the hub accepts, and its replies must carry
// the words the actions look for.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "hub/hub.h"
#include "json/json.h"
#include "server.h"
#include "server/actions.h"
#include "sim.h"

namespace emberly::server {
namespace {

using namespace std::chrono_literals;

// Starts a simulated hub behind a wire server on loopback, served by one io_context thread. Each
// Run sends its request through a new hub::Hub client connected to that port.
class SimulatedHub : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so sim_ and io_ already exist when wire_ is built
  // from them.
  SimulatedHub() : sim_(simhub::SimOptions{}), wire_(io_, sim_) {}

  void SetUp() override {
    // Port 0 lets the system pick a free port; Port() reads the chosen one back from Address().
    ASSERT_TRUE(wire_.Listen("127.0.0.1:0"));
    // Started only after Listen succeeds. If the assertion fails, SetUp returns before this line,
    // which is why TearDown checks joinable() before joining.
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    // Stopping the context makes run() return, so the join below cannot wait forever.
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  int Port() {
    std::string a = wire_.Address();
    return std::stoi(a.substr(a.rfind(':') + 1));
  }

  ActionOutcome Run(const json::Value& body) {
    // A fresh client per request, so no connection state carries from one row to the next. text
    // and hub outlive RunAction, which only borrows them through ctx.
    hub::Hub hub("127.0.0.1", Port(), 5000ms);
    std::string text = json::Dump(body);
    ActionContext ctx;
    ctx.hub = &hub;
    ctx.body = text;
    return RunAction(ctx);
  }

  // What the hub answers to a read, straight from the simulation.
  json::Value Read(const char* command) {
    // Calls the simulation directly rather than over the socket, so a test can see hub state
    // without sending an action.
    return *json::Parse(sim_.Handle(command));
  }

  simhub::Sim sim_;
  boost::asio::io_context io_;
  simhub::WireServer wire_;
  std::thread thread_;
};

TEST_F(SimulatedHub, AcceptsEveryAction) {
  // The comfort levels and profile info come from the simulation's own replies, so
  // setComfortLevels and storeProfile send shapes the hub already produces.
  json::Value levels = Read(R"({"READ_COMFORT_LEVELS":["Kitchen"]})")["Kitchen"];
  json::Value info = Read(R"({"GET_PROFILES":0})")["Winter"]["info"];
  const json::Value two = json::Value::array({"Kitchen", "Hall"});
  const json::Value one = json::Value::array({"Kitchen"});
  // In order: later rows rely on what earlier ones changed.
  const json::Value bodies[] = {
      {{"action", "setTemp"}, {"zones", one}, {"temp", 21.5}},
      {{"action", "hold"}, {"zones", two}, {"temp", 22}, {"hours", 1}},
      {{"action", "cancelHold"}, {"zones", two}},
      {{"action", "standby"}, {"zones", two}, {"on", true}},
      {{"action", "standby"}, {"zones", two}, {"on", false}},
      {{"action", "timer"}, {"zones", one}, {"on", true}},
      {{"action", "timer"}, {"zones", one}, {"on", false}},
      {{"action", "lock"}, {"zones", one}, {"pin", "0123"}},
      {{"action", "unlock"}, {"zones", one}},
      {{"action", "setFrost"}, {"zones", one}, {"temp", 12}},
      {{"action", "setDiff"}, {"zones", one}, {"value", 1}},
      {{"action", "setDelay"}, {"zones", one}, {"value", 5}},
      {{"action", "setPreheat"}, {"zones", one}, {"value", 2}},
      {{"action", "setFloor"}, {"zones", one}, {"value", 28}},
      {{"action", "setUserLimit"}, {"zones", one}, {"value", 30}},
      {{"action", "setComfortLevels"}, {"zone", "Kitchen"}, {"levels", levels}},
      {{"action", "runProfile"}, {"zones", one}, {"profileId", 1}},
      {{"action", "clearProfile"}, {"zones", one}},
      {{"action", "storeProfile"}, {"name", "Cottage"}, {"info", info}},
      {{"action", "renameProfile"}, {"from", "Cottage"}, {"to", "Chalet"}},
      {{"action", "deleteProfile"}, {"name", "Chalet"}},
      {{"action", "away"}, {"on", true}},
      {{"action", "away"}, {"on", false}},
      {{"action", "holiday"}, {"start", "2031-01-01T10:00"}, {"end", "2031-01-08T18:30:00"}},
      {{"action", "cancelHoliday"}},
      {{"action", "setTempFormat"}, {"unit", "C"}},
      {{"action", "timezone"}, {"tz", 0}},
      {{"action", "dst"}, {"on", true}, {"region", "EU"}},
      {{"action", "dst"}, {"on", false}},
      {{"action", "ntp"}, {"on", false}},
      {{"action", "setDateTime"},
       {"year", 2030}, {"month", 6}, {"day", 1}, {"hour", 12}, {"minute", 0}},
      {{"action", "syncTimeFromPc"}},
      {{"action", "ntp"}, {"on", true}},
      {{"action", "identify"}},
      {{"action", "setChannel"}, {"channel", 15}},
      {{"action", "raw"}, {"command", R"({"GET_ZONES":0})"}},
      {{"action", "renameZone"}, {"from", "Kitchen"}, {"to", "Galley"}},
      {{"action", "setFormat"}, {"format", "5DAY/2DAY"}},
  };
  // Every row is a separate request. Each must get 200 and ask for the cached state to be
  // refreshed.
  for (const auto& body : bodies) {
    SCOPED_TRACE(json::Dump(body));
    ActionOutcome out = Run(body);
    EXPECT_EQ(out.status, 200) << out.body;
    EXPECT_TRUE(out.invalidate);
  }
  // The renameZone row renamed Kitchen to Galley, so this read shows the changes reached the
  // simulated hub's state.
  EXPECT_TRUE(Read(R"({"GET_ZONES":0})").contains("Galley"));
}

// An unknown zone is refused by the hub itself, and that refusal text must come back to the
// caller.
TEST_F(SimulatedHub, HubRefusalsReachTheCaller) {
  ActionOutcome out = Run({{"action", "setTemp"},
                        {"zones", json::Value::array({"Nowhere"})},
                        {"temp", 20}});
  EXPECT_EQ(out.status, 500);
  EXPECT_NE(out.body.find("Invalid second argument to SET_TEMP should be a valid device"),
            std::string::npos)
      << out.body;
  // A failed change leaves the cache as it was.
  EXPECT_FALSE(out.invalidate);
}

}  // namespace
}  // namespace emberly::server
