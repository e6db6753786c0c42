/*
 * Moves paths across the std::filesystem boundary as UTF-8 by reinterpreting the bytes as char8_t,
 * so no code page ever converts them.
 */
#include "platform/platform.h"

namespace emberly::platform {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace emberly::platform
