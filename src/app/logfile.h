// The program's log file "neohub.log" in the data folder, rotated once at
// start-up when it has grown past 5 MiB.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/log.h"

namespace emberly::app {

inline constexpr long long kLogRotateBytes = 5 * 1024 * 1024;

/// Opens dir/neohub.log for appending (rotating it first when needed). In
/// console mode lines also go to standard error; when the file cannot be
/// opened they go to standard error only. When standard error is the
/// journal, lines reach it without the date and time.
std::unique_ptr<Logger> OpenLog(const std::string& dir, bool console);

/// Why no file can be created in dir (a read-only folder or disk), or
/// nullopt when one can. Tries by creating and removing a small file.
std::optional<std::string> WriteProblem(const std::string& dir);

/// Says once, in the log and on the console, that the data folder cannot be
/// written, so later failed writes need no message each. True if it said so.
bool ReportReadOnlyFolder(const std::string& dir, Logger& log);

}  // namespace emberly::app
