#include "app/logfile.h"

#include <cstdio>
#include <filesystem>

#include "platform/platform.h"

namespace emberly::app {

namespace fs = std::filesystem;

namespace {

std::FILE* OpenAppend(const std::string& path) {
  std::error_code ec;
  bool existed = fs::exists(platform::PathFromUtf8(path), ec);
  std::FILE* f = platform::OpenFile(path, "ab");
  if (f && !existed) platform::SetFileMode(path, 0644);
  return f;
}

}  // namespace

std::unique_ptr<Logger> OpenLog(const std::string& dir, bool console) {
  fs::path folder = platform::PathFromUtf8(dir);
  std::string path = platform::PathToUtf8(folder / "neohub.log");
  std::FILE* f = OpenAppend(path);
  if (!f) return std::make_unique<Logger>(nullptr, true);
  std::error_code ec;
  auto size = fs::file_size(platform::PathFromUtf8(path), ec);
  if (!ec && size > static_cast<std::uintmax_t>(kLogRotateBytes)) {
    std::fclose(f);
    (void)platform::RenameOver(path, platform::PathToUtf8(folder / "neohub.old.log"));
    f = OpenAppend(path);  // on failure this run logs to stderr at most
  }
  return std::make_unique<Logger>(f, console);
}

}  // namespace emberly::app
