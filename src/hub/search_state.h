// The hub search's state as the hub tab, /api/hub and the tray show it: one
// record, made by the search loop and read by the rest.
#pragma once

#include <string>

#include "json/json.h"

namespace emberly::hub {

struct SearchState {
  std::string host{};  // the hub client's host; empty while no hub is known
  int port = 0;
  std::string firmware{};
  bool searching = false;
  std::string lastError{};  // left out of the JSON when empty
  std::string lastFound{};  // RFC 3339, local offset; empty before a success

  void WriteJson(json::Writer& w) const {
    w.BeginObject();
    w.Key("host").String(host);
    w.Key("port").Int(port);
    w.Key("firmware").String(firmware);
    w.Key("searching").Bool(searching);
    if (!lastError.empty()) w.Key("lastError").String(lastError);
    if (!lastFound.empty()) w.Key("lastFound").String(lastFound);
    w.EndObject();
  }
};

}  // namespace emberly::hub
