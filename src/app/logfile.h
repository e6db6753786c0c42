// The program's log file "neohub.log" in the data folder, rotated once at
// start-up when it has grown past 5 MiB.
#pragma once

#include <memory>
#include <string>

#include "base/log.h"

namespace emberly::app {

inline constexpr long long kLogRotateBytes = 5 * 1024 * 1024;

/// Opens dir/neohub.log for appending (rotating it first when needed). In
/// console mode lines also go to standard error; when the file cannot be
/// opened they go to standard error only.
std::unique_ptr<Logger> OpenLog(const std::string& dir, bool console);

}  // namespace emberly::app
