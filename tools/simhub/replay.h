// Replies taken from a dashboard's hub capture, so that a user's real hub
// can be answered as it answered then.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace emberly::simhub {

/// Command (compact JSON) to the reply captured for it.
using Replay = std::map<std::string, std::string, std::less<>>;

/// Reads a capture's text: every reply it holds, by its command. Entries
/// without a reply (the hub failed to answer then) are left out.
Result<Replay> ParseReplay(std::string_view captureText);
Result<Replay> LoadReplay(const std::string& path);

/// The key of a command as it arrived; the text itself when not JSON.
std::string ReplayKey(std::string_view commandText);

}  // namespace emberly::simhub
