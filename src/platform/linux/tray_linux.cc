// No notification area and no Run value here: the program always runs as
// in console mode.
#include "platform/tray.h"

namespace emberly::platform {

bool TrayAvailable() { return false; }

Status RunTray(const TrayHooks&) { return Fail("no tray on this system"); }

bool AutostartEnabled() { return false; }

Status SetAutostart(bool) { return Fail("starting at sign-in is a Windows feature"); }

}  // namespace emberly::platform
