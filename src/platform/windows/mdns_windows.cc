// Service advertising through the Windows DNS service API comes with the
// tray; until then the program says so and runs without it.
#include "platform/mdns.h"

namespace emberly::platform {

Result<std::unique_ptr<MdnsRegistration>> RegisterMdns(const MdnsService&) {
  return Fail("service advertising is not available on Windows yet");
}

}  // namespace emberly::platform
