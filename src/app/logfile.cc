#include "app/logfile.h"

#include <cstdio>
#include <filesystem>

#include "platform/platform.h"

namespace emberly::app {

namespace fs = std::filesystem;

namespace {

std::FILE* OpenAppend(const std::string& path) {
  bool existed = fs::exists(path);
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f && !existed) platform::SetFileMode(path, 0644);
  return f;
}

}  // namespace

std::unique_ptr<Logger> OpenLog(const std::string& dir, bool console) {
  std::string path = (fs::path(dir) / "neohub.log").string();
  std::FILE* f = OpenAppend(path);
  if (!f) return std::make_unique<Logger>(nullptr, true);
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec && size > static_cast<std::uintmax_t>(kLogRotateBytes)) {
    std::fclose(f);
    fs::rename(path, (fs::path(dir) / "neohub.old.log").string(), ec);
    f = OpenAppend(path);  // on failure this run logs to stderr at most
  }
  return std::make_unique<Logger>(f, console);
}

}  // namespace emberly::app
