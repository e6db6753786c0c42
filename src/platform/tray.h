// The notification-area icon with its menu (Windows), and the autostart
// value read at sign-in. Where the system has neither, TrayAvailable() is
// false and the program runs as in console mode.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace emberly::platform {

/// A menu item's handle, given out in the order the items are added: 1, 2, …
/// Separators take none.
using TrayItem = int;

/// Delivered as a click when the system ends the session (sign-out, shut
/// down); the program then quits as if the user had chosen to.
inline constexpr TrayItem kTrayEndSession = 0;

class Tray {
 public:
  virtual ~Tray() = default;
  /// Shows the program's own icon (the "APP" icon of its resources).
  virtual void SetIcon() = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  virtual TrayItem AddItem(const std::string& title, const std::string& tooltip) = 0;
  virtual TrayItem AddCheckItem(const std::string& title, const std::string& tooltip,
                                bool checked) = 0;
  virtual void AddSeparator() = 0;
  virtual void Disable(TrayItem item) = 0;
  virtual void SetTitle(TrayItem item, const std::string& title) = 0;
  virtual void SetChecked(TrayItem item, bool checked) = 0;
  /// The item a left click or double click on the icon chooses; a click
  /// on a notification chooses it too.
  virtual void SetDefault(TrayItem item) = 0;
  /// Shows a notification beside the icon. Any thread. Nothing where the
  /// system has no such thing.
  virtual void Notify(const std::string& title, const std::string& text) {
    (void)title;
    (void)text;
  }
  /// Ends the tray loop; later calls do nothing. Any thread.
  virtual void Quit() = 0;
};

struct TrayHooks {
  std::function<void(Tray&)> ready;  // once, on the loop's thread, before any click
  std::function<void(TrayItem)> click;  // on the loop's thread: must not wait
  std::function<void()> exit;  // after the loop has ended
};

/// False where there is no notification area to live in.
bool TrayAvailable();

/// Runs the tray loop until Quit. Fails when the icon cannot be set up.
Status RunTray(const TrayHooks& hooks);

/// The Run value's data for an executable: the path between plain double
/// quotes. Escaping backslashes would break a share path (\\server\...).
std::string RunValueData(const std::string& exePath);
/// The executable path of a Run value, in that form or with each backslash
/// and quote escaped by a backslash; empty when the data names none.
std::string RunValuePath(const std::string& data);

/// Whether the program starts at sign-in (the "neoHub" Run value is set).
bool AutostartEnabled();
/// Writes or removes the Run value; removing a missing one succeeds.
Status SetAutostart(bool on);

}  // namespace emberly::platform
