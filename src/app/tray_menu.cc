/*
 * Builds the tray's status text and tooltip, and handles its menu clicks away from the tray's own
 * loop. The tray loop calls TrayEvents::Push. RunTrayEvents, on its own task, takes clicks with
 * TrayEvents::Next, passes them to TrayMenu::Click, and calls Refresh whenever a period passes
 * with no click. SetUp must run first, since it creates the items Click compares against; after
 * the quit click, Click and Refresh do nothing.
 */
#include "app/tray_menu.h"

#include "base/ticker.h"

#include <utility>

namespace emberly::app {

std::string TrayStatusTitle(const HubState& state) {
  // A hub with its local API off needs the user: that comes first.
  if (hub::IsLegacyOffText(state.lastError)) return "Hub: " + state.lastError;
  // A known host wins over a running search: the address stays readable
  // while a hub that stopped answering is looked for again.
  if (!state.host.empty()) return "Hub: " + state.host + " (firmware " + state.firmware + ")";
  // With no host, the search flag picks between the two texts.
  return state.searching ? "Hub: searching the network\u2026" : "Hub: not found";
}

std::string TrayTooltip(const std::string& url, const HubState& state, size_t alerts) {
  std::string tip = "Emberly dashboard \u00b7 " + url;
  if (hub::IsLegacyOffText(state.lastError)) tip += "\n" + state.lastError;
  if (alerts == 1) tip += "\n1 alert active";
  if (alerts > 1) tip += "\n" + std::to_string(alerts) + " alerts active";
  return tip;
}

TrayMenu::TrayMenu(platform::Tray& tray, TrayActions actions)
    : tray_(tray), act_(std::move(actions)) {}

void TrayMenu::SetUp() {
  tray_.SetIcon();
  tray_.SetTooltip("Emberly dashboard");
  open_ = tray_.AddItem("Open dashboard", "Open the dashboard in your browser");
  phone_ = tray_.AddItem("Phone link", "Show the address and QR code for phones and tablets");
  status_ = tray_.AddItem("Hub: searching\u2026", "");
  find_ = tray_.AddItem("Find hub again", "Sweep the network for the hub");
  tray_.AddSeparator();
  // The check item starts from the current autostart state; startChecked_ tracks it after that.
  startChecked_ = act_.autostartEnabled();
  start_ = tray_.AddCheckItem("Start with Windows", "Run Emberly when you sign in", startChecked_);
  tray_.AddSeparator();
  quit_ = tray_.AddItem("Quit Emberly", "Stop the dashboard");
  // The status item only shows text and cannot be clicked; Open dashboard is the default action.
  tray_.Disable(status_);
  tray_.SetDefault(open_);
}

void TrayMenu::Refresh() {
  // After quit, the tray is no longer touched.
  if (quitted_) return;
  const HubState state = act_.hubInfo();
  tray_.SetTitle(status_, TrayStatusTitle(state));
  // Without an activeAlerts function the count is 0, and no alert line is shown.
  tray_.SetTooltip(TrayTooltip(act_.url, state, act_.activeAlerts ? act_.activeAlerts() : 0));
}

void TrayMenu::Alert(const std::string& text, bool ended) {
  // An ending alert raises no notification; the next Refresh updates the count.
  if (!ended) tray_.Notify("Emberly alert", text);
}

bool TrayMenu::Click(platform::TrayItem item) {
  if (quitted_) return false;
  if (item == open_) {
    act_.openBrowser(act_.url);
  } else if (item == phone_) {
    act_.openBrowser(act_.url + "#phone");
  } else if (item == find_) {
    act_.rediscover();
  } else if (item == start_) {
    if (startChecked_) {
      // Off always unchecks: the user asked for it, and a value that could
      // not be removed shows again at the next start.
      (void)act_.setAutostart(false);
      startChecked_ = false;
    } else if (act_.setAutostart(true)) {
      startChecked_ = true;
    } else {
      // Turning autostart on failed, so the check stays off and SetChecked is not called.
      return true;
    }
    tray_.SetChecked(start_, startChecked_);
  } else if (item == quit_ || item == platform::kTrayEndSession) {
    quitted_ = true;
    act_.shutdown();
    tray_.Quit();
    return false;
  }
  return true;
}

void TrayEvents::Push(platform::TrayItem item) {
  {
    std::lock_guard lock(mu_);
    clicks_.push_back(item);
  }
  cv_.notify_one();
}

std::optional<platform::TrayItem> TrayEvents::Next(std::chrono::steady_clock::time_point deadline,
                                                   std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The predicate guards against spurious wakeups; false comes back when the deadline passes, or
  // stop is requested, with no click queued.
  if (!cv_.wait_until(lock, stop, deadline, [this] { return !clicks_.empty(); }))
    return std::nullopt;
  platform::TrayItem item = clicks_.front();
  clicks_.pop_front();
  return item;
}

void RunTrayEvents(TrayMenu& menu, TrayEvents& events, std::chrono::milliseconds period,
                   std::stop_token stop) {
  Ticker ticker(period, Ticker::Clock::now());
  while (!stop.stop_requested()) {
    // A click does not advance the ticker, so the next refresh still comes at the same due time.
    if (auto click = events.Next(ticker.Due(), stop)) {
      if (!menu.Click(*click)) return;
      continue;
    }
    // Next returns nothing both on stop and at the deadline; this check tells the two apart.
    if (stop.stop_requested()) return;
    ticker.Take(Ticker::Clock::now());
    menu.Refresh();
  }
}

}  // namespace emberly::app
