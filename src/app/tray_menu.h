// The tray menu: its items, the status line and tooltip refreshed from the
// hub state, and what each click does. Platform-free; the icon and menu
// themselves come from platform::Tray.
#pragma once

#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/search.h"
#include "base/error.h"
#include "platform/tray.h"

namespace emberly::app {

/// What the menu needs of the application; every member is set.
struct TrayActions {
  std::string url;                           // "http://localhost:PORT/"
  std::function<HubState()> hubInfo;
  std::function<void(const std::string&)> openBrowser;
  std::function<void()> rediscover;          // never waits
  std::function<bool()> autostartEnabled;
  std::function<Status(bool)> setAutostart;
  std::function<void()> shutdown;
  std::function<size_t()> activeAlerts{};  // may be empty: no count shown
};

/// "Hub: HOST (firmware F)", "Hub: searching the network…" or "Hub: not found".
std::string TrayStatusTitle(const HubState& state);
/// "Emberly dashboard · URL", then the hub's trouble and the count of
/// active alerts, if any.
std::string TrayTooltip(const std::string& url, const HubState& state, size_t alerts = 0);


class TrayMenu {
 public:
  TrayMenu(platform::Tray& tray, TrayActions actions);

  /// Icon, first tooltip and the menu; the check item mirrors the registry.
  void SetUp();
  /// The 2-second update of the status item and the tooltip.
  void Refresh();
  /// A notification for an alert that starts; an end only updates the
  /// tooltip. Any thread.
  void Alert(const std::string& text, bool ended);
  /// Handles one click; false once the program has quit (the task ends).
  bool Click(platform::TrayItem item);

 private:
  platform::Tray& tray_;
  TrayActions act_;
  platform::TrayItem open_ = -1, phone_ = -1, status_ = -1, find_ = -1, start_ = -1, quit_ = -1;
  bool startChecked_ = false;
  bool quitted_ = false;
};

/// Clicks handed from the tray loop to the tray event task.
class TrayEvents {
 public:
  void Push(platform::TrayItem item);
  /// The next click, or nothing once the deadline has passed or stop is
  /// requested.
  std::optional<platform::TrayItem> Next(std::chrono::steady_clock::time_point deadline,
                                         std::stop_token stop = {});

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<platform::TrayItem> clicks_;
};

/// The tray event task: refreshes every period, handles clicks, and
/// returns after the quit click.
void RunTrayEvents(TrayMenu& menu, TrayEvents& events, std::chrono::milliseconds period,
                   std::stop_token stop = {});

}  // namespace emberly::app
