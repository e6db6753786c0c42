/*
 * Builds the host report's Windows edition text from the product name, display version and build.
 */
#include "platform/windows/os_name.h"

#include <charconv>

namespace emberly::platform::win {

std::string ComposeOsName(std::string product, const std::string& displayVersion,
                          const std::string& build) {
  std::string name = product.empty() ? "Windows" : std::move(product);
  long number = 0;
  auto [end, ec] = std::from_chars(build.data(), build.data() + build.size(), number);
  // A build that is not wholly digits counts as 0, so "22621" renames Windows 10 to 11, while
  // "19045" or "22621a" leaves the product name as it is.
  if (ec != std::errc() || end != build.data() + build.size()) number = 0;
  if (number >= 22000) {
    size_t at = name.find("Windows 10");
    if (at != std::string::npos) name.replace(at, 10, "Windows 11");
  }
  if (!displayVersion.empty()) name += " " + displayVersion;
  if (!build.empty()) name += " (build " + build + ")";
  return name;
}

}  // namespace emberly::platform::win
