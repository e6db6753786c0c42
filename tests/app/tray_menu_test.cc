// The tray menu against a fake tray: the menu as the user sees it, the
// status line for each hub state, the check item on registry success and
// failure, and a quit that happens once.
#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace emberly::app {
namespace {

struct FakeEntry {
  std::string title;  // empty with separator
  std::string tooltip;
  bool separator = false;
  bool check = false;
  bool checked = false;
  bool enabled = true;
};

class FakeTray : public platform::Tray {
 public:
  void SetIcon() override { ++iconSets; }
  void SetTooltip(const std::string& text) override { tooltip = text; }
  platform::TrayItem AddItem(const std::string& title, const std::string& tip) override {
    entries.push_back({title, tip});
    return Id();
  }
  platform::TrayItem AddCheckItem(const std::string& title, const std::string& tip,
                                  bool checked) override {
    entries.push_back({title, tip, false, true, checked});
    return Id();
  }
  void AddSeparator() override { entries.push_back({"", "", true}); }
  void Disable(platform::TrayItem item) override { At(item).enabled = false; }
  void SetTitle(platform::TrayItem item, const std::string& title) override {
    At(item).title = title;
  }
  void SetChecked(platform::TrayItem item, bool checked) override { At(item).checked = checked; }
  void SetDefault(platform::TrayItem item) override { defaultItem = item; }
  void Quit() override { ++quits; }
  void Notify(const std::string& title, const std::string& text) override {
    notes.push_back(title + ": " + text);
  }
  std::vector<std::string> notes;

  /// The handle of the item with this title.
  platform::TrayItem Item(const std::string& title) const {
    platform::TrayItem id = 0;
    for (const auto& e : entries) {
      if (e.separator) continue;
      ++id;
      if (e.title == title) return id;
    }
    ADD_FAILURE() << "no item " << title;
    return -1;
  }
  FakeEntry& At(platform::TrayItem item) {
    platform::TrayItem id = 0;
    for (auto& e : entries)
      if (!e.separator && ++id == item) return e;
    static FakeEntry none;
    ADD_FAILURE() << "no item " << item;
    return none;
  }

  std::vector<FakeEntry> entries;
  std::string tooltip;
  platform::TrayItem defaultItem = -1;
  int iconSets = 0;
  int quits = 0;

 private:
  platform::TrayItem Id() const {
    platform::TrayItem n = 0;
    for (const auto& e : entries) n += e.separator ? 0 : 1;
    return n;
  }
};

HubState Hub(std::string host, std::string firmware, bool searching) {
  HubState s;
  s.host = std::move(host);
  s.port = s.host.empty() ? 0 : 4242;
  s.firmware = std::move(firmware);
  s.searching = searching;
  return s;
}

// Records what the menu asked of the application.
struct TrayMenuTest : ::testing::Test {
  FakeTray tray;
  HubState state;
  bool registryOn = false;
  bool registryWritable = true;
  std::vector<std::string> opened;
  std::vector<bool> autostartCalls;
  int rediscovers = 0;
  int shutdowns = 0;

  TrayMenu Menu(int port = 8484) {
    TrayActions a;
    a.url = "http://localhost:" + std::to_string(port) + "/";
    a.hubInfo = [this] { return state; };
    a.openBrowser = [this](const std::string& url) { opened.push_back(url); };
    a.rediscover = [this] { ++rediscovers; };
    a.autostartEnabled = [this] { return registryOn; };
    a.setAutostart = [this](bool on) -> Status {
      autostartCalls.push_back(on);
      if (!registryWritable) return Fail("access denied");
      registryOn = on;
      return {};
    };
    a.shutdown = [this] { ++shutdowns; };
    a.activeAlerts = [this] { return alerts; };
    return TrayMenu(tray, std::move(a));
  }
  size_t alerts = 0;
};

TEST_F(TrayMenuTest, SetUpBuildsTheMenuInOrder) {
  registryOn = true;
  auto menu = Menu();
  menu.SetUp();
  struct Row {
    const char* title;
    const char* tooltip;
    bool separator, check, checked, enabled;
  };
  const Row want[] = {
      {"Open dashboard", "Open the dashboard in your browser", false, false, false, true},
      {"Phone link", "Show the address and QR code for phones and tablets", false, false, false,
       true},
      {"Hub: searching\u2026", "", false, false, false, false},
      {"Find hub again", "Sweep the network for the hub", false, false, false, true},
      {"", "", true, false, false, true},
      {"Start with Windows", "Run Emberly when you sign in", false, true, true, true},
      {"", "", true, false, false, true},
      {"Quit Emberly", "Stop the dashboard", false, false, false, true},
  };
  ASSERT_EQ(tray.entries.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const auto& e = tray.entries[i];
    EXPECT_EQ(e.title, want[i].title);
    EXPECT_EQ(e.tooltip, want[i].tooltip);
    EXPECT_EQ(e.separator, want[i].separator);
    EXPECT_EQ(e.check, want[i].check);
    EXPECT_EQ(e.checked, want[i].checked);
    EXPECT_EQ(e.enabled, want[i].enabled);
  }
  EXPECT_EQ(tray.iconSets, 1);
  EXPECT_EQ(tray.tooltip, "Emberly dashboard");
  EXPECT_EQ(tray.defaultItem, tray.Item("Open dashboard"));
}

TEST_F(TrayMenuTest, CheckItemStartsFromTheRegistry) {
  registryOn = false;
  auto menu = Menu();
  menu.SetUp();
  EXPECT_FALSE(tray.At(tray.Item("Start with Windows")).checked);
}

TEST(TrayStatus, TitleFromHubState) {
  struct Case {
    const char* name;
    HubState state;
    const char* want;
  };
  const Case cases[] = {
      {"host wins over a running search", Hub("192.168.1.20", "2134", true),
       "Hub: 192.168.1.20 (firmware 2134)"},
      {"host with no firmware yet", Hub("10.0.0.9", "", false), "Hub: 10.0.0.9 (firmware )"},
      {"searching", Hub("", "", true), "Hub: searching the network\u2026"},
      {"idle and unknown", Hub("", "", false), "Hub: not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrayStatusTitle(c.state), c.want) << c.name;
}

TEST(TrayStatus, ALocalApiTurnedOffIsSaidWithItsFix) {
  HubState off = Hub("192.168.1.20", "", false);
  off.lastError = hub::LegacyOffText("192.168.1.20");
  EXPECT_EQ(TrayStatusTitle(off), "Hub: " + off.lastError);
  EXPECT_EQ(TrayTooltip("http://localhost:8484/", off),
            "Emberly dashboard \u00b7 http://localhost:8484/\n" + off.lastError);
  // Any other finding leaves the tooltip as it was.
  HubState lost = Hub("", "", false);
  lost.lastError = "no neoHub found on the local network";
  EXPECT_EQ(TrayTooltip("http://localhost:8484/", lost),
            "Emberly dashboard \u00b7 http://localhost:8484/");
}

TEST_F(TrayMenuTest, RefreshUpdatesStatusAndTooltip) {
  auto menu = Menu(9000);
  menu.SetUp();
  state = Hub("192.168.1.20", "2134", true);
  menu.Refresh();
  EXPECT_EQ(tray.At(tray.Item("Hub: 192.168.1.20 (firmware 2134)")).enabled, false);
  EXPECT_EQ(tray.tooltip, "Emberly dashboard \u00b7 http://localhost:9000/");
  state = {};
  menu.Refresh();
  EXPECT_EQ(tray.entries[2].title, "Hub: not found");
}

// A starting alert is a notification; the tooltip counts those active.
TEST_F(TrayMenuTest, AlertsNotifyAndAreCountedInTheTooltip) {
  auto menu = Menu();
  menu.SetUp();
  menu.Alert("Garage at 6.5 \u00b0C", false);
  menu.Alert("Garage at 6.5 \u00b0C", true);
  EXPECT_EQ(tray.notes, (std::vector<std::string>{"Emberly alert: Garage at 6.5 \u00b0C"}));
  alerts = 1;
  menu.Refresh();
  EXPECT_EQ(tray.tooltip, "Emberly dashboard \u00b7 http://localhost:8484/\n1 alert active");
  alerts = 3;
  menu.Refresh();
  EXPECT_TRUE(tray.tooltip.ends_with("\n3 alerts active")) << tray.tooltip;
  alerts = 0;
  menu.Refresh();
  EXPECT_EQ(tray.tooltip, "Emberly dashboard \u00b7 http://localhost:8484/");
}

TEST_F(TrayMenuTest, ItemsOpenPagesAndAskForASearch) {
  auto menu = Menu(9000);
  menu.SetUp();
  EXPECT_TRUE(menu.Click(tray.Item("Open dashboard")));
  EXPECT_TRUE(menu.Click(tray.Item("Phone link")));
  EXPECT_TRUE(menu.Click(tray.Item("Find hub again")));
  // The disabled status item does nothing if a click slips through.
  EXPECT_TRUE(menu.Click(tray.Item("Hub: searching\u2026")));
  EXPECT_EQ(opened,
            (std::vector<std::string>{"http://localhost:9000/", "http://localhost:9000/#phone"}));
  EXPECT_EQ(rediscovers, 1);
  EXPECT_EQ(shutdowns, 0);
}

TEST_F(TrayMenuTest, StartWithWindowsFollowsTheRegistry) {
  struct Case {
    const char* name;
    bool startOn;
    bool writable;
    bool wantCall;
    bool wantChecked;
  };
  const Case cases[] = {
      {"on succeeds", false, true, true, true},
      {"on fails: stays unchecked", false, false, true, false},
      {"off succeeds", true, true, false, false},
      {"off fails: unchecked all the same", true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tray = FakeTray();
    autostartCalls.clear();
    registryOn = c.startOn;
    registryWritable = c.writable;
    auto menu = Menu();
    menu.SetUp();
    platform::TrayItem item = tray.Item("Start with Windows");
    EXPECT_TRUE(menu.Click(item));
    EXPECT_EQ(autostartCalls, std::vector<bool>{c.wantCall});
    EXPECT_EQ(tray.At(item).checked, c.wantChecked);
  }
}

TEST_F(TrayMenuTest, QuitShutsDownOnce) {
  for (bool sessionEnds : {false, true}) {
    SCOPED_TRACE(sessionEnds ? "session ends" : "quit item");
    tray = FakeTray();
    shutdowns = 0;
    auto menu = Menu();
    menu.SetUp();
    EXPECT_FALSE(menu.Click(sessionEnds ? platform::kTrayEndSession : tray.Item("Quit Emberly")));
    // A session end or a second quit racing the first changes nothing.
    EXPECT_FALSE(menu.Click(platform::kTrayEndSession));
    EXPECT_FALSE(menu.Click(tray.Item("Quit Emberly")));
    EXPECT_FALSE(menu.Click(tray.Item("Open dashboard")));
    menu.Refresh();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(tray.quits, 1);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(tray.entries[2].title, "Hub: searching\u2026");
  }
}

TEST_F(TrayMenuTest, EventTaskHandlesClicksInOrderAndEndsAtQuit) {
  auto menu = Menu();
  menu.SetUp();
  TrayEvents events;
  events.Push(tray.Item("Find hub again"));
  events.Push(tray.Item("Open dashboard"));
  events.Push(tray.Item("Quit Emberly"));
  events.Push(tray.Item("Phone link"));  // after the quit: never handled
  // A long period: the task ends through the quit click, not a timer.
  RunTrayEvents(menu, events, std::chrono::hours(1));
  EXPECT_EQ(rediscovers, 1);
  EXPECT_EQ(opened, std::vector<std::string>{"http://localhost:8484/"});
  EXPECT_EQ(shutdowns, 1);
}

TEST(RunValue, PlainQuotedPathAndBothFormsReadBack) {
  struct Case {
    const char* path;
    const char* data;  // as written
    const char* escaped;  // the older escaped form, which must read back too
  };
  const Case cases[] = {
      {R"(C:\Program Files\Emberly\emberly.exe)", R"("C:\Program Files\Emberly\emberly.exe")",
       R"("C:\\Program Files\\Emberly\\emberly.exe")"},
      {R"(\\nas\apps\emberly.exe)", R"("\\nas\apps\emberly.exe")",
       R"("\\\\nas\\apps\\emberly.exe")"},
      {R"(C:\Users\Zoë\emberly.exe)", R"("C:\Users\Zoë\emberly.exe")",
       R"("C:\\Users\\Zoë\\emberly.exe")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::RunValueData(c.path), c.data);
    EXPECT_EQ(platform::RunValuePath(c.data), c.path);
    EXPECT_EQ(platform::RunValuePath(c.escaped), c.path);
  }
  EXPECT_EQ(platform::RunValuePath(""), "");
  EXPECT_EQ(platform::RunValuePath("\"\""), "");
}

}  // namespace
}  // namespace emberly::app
