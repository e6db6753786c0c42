// A capture of what the hub answers to every read the dashboard makes, for
// bug reports: a user's real hub becomes a test fixture, without its PIN or
// serial numbers.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace emberly::hub {
class Client;
}

namespace emberly::server {

/// The reads of a capture, in the order they are sent: the status reads,
/// then the zone detail reads of zone (the first zone's name).
std::vector<std::string> CaptureCommands(const std::string& zone);

/// A reply with every PIN digit replaced by '*' and serial numbers cut to
/// their last two characters; other text unchanged. command is the read it
/// answers. A reply that is not JSON is returned as it is.
std::string MaskReply(std::string_view command, std::string_view reply);

/// Sends every capture read, gap apart, and returns the capture's JSON:
/// {"emberly", "taken", "replies": [{"command", "ms", "reply", "error"}]}.
std::string TakeCapture(hub::Client& hub, const std::string& version, clock::SysTime taken,
                        std::chrono::milliseconds gap);

/// emberly-capture-YYYYMMDD-HHMM.json, local time.
std::string CaptureFileName(clock::SysTime taken);

}  // namespace emberly::server
