/*
 * Loads a capture document and turns it into a map from each command's key to the reply recorded
 * for it. Commands are keyed through ReplayKey, and lookups key the incoming text the same way, so
 * JSON written with different spacing finds the same entry.
 */
#include "replay.h"

#include <fstream>
#include <sstream>

#include "json/json.h"

namespace emberly::simhub {

std::string ReplayKey(std::string_view commandText) {
  auto parsed = json::Parse(commandText);
  // Text that fails to parse is kept verbatim, so such commands match only byte for byte.
  return parsed ? json::Dump(*parsed) : std::string(commandText);
}

Result<Replay> ParseReplay(std::string_view captureText) {
  auto doc = json::Parse(captureText);
  if (!doc) return Fail("not a capture: " + doc.error().message);
  const json::Value* replies = doc->is_object() ? json::Member(*doc, "replies") : nullptr;
  if (!replies || !replies->is_array()) return Fail("not a capture: no \"replies\" list");
  Replay out;
  for (const auto& entry : *replies) {
    const json::Value* command = entry.is_object() ? json::Member(entry, "command") : nullptr;
    const json::Value* reply = entry.is_object() ? json::Member(entry, "reply") : nullptr;
    if (!command || !command->is_string()) return Fail("not a capture: an entry without a command");
    // A missing or non-string reply skips the entry, and a repeated key keeps the later reply.
    if (!reply || !reply->is_string()) continue;
    out[ReplayKey(command->get<std::string>())] = reply->get<std::string>();
  }
  return out;
}

Result<Replay> LoadReplay(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  auto replay = ParseReplay(text.str());
  if (!replay) return Fail(path + ": " + replay.error().message);
  return replay;
}

}  // namespace emberly::simhub
