#include "app/logfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"

namespace emberly::app {

namespace fs = std::filesystem;

namespace {

std::FILE* OpenAppend(const std::string& path) {
  std::error_code ec;
  bool existed = fs::exists(path, ec);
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
  return std::make_unique<Logger>(f, console, path);
}

std::optional<std::string> WriteProblem(const std::string& dir) {
  std::string probe = (fs::path(dir) / ".emberly-write-check").string();
  errno = 0;
  std::FILE* f = std::fopen(probe.c_str(), "wb");
  if (!f) return std::string(std::strerror(errno ? errno : EIO));
  bool ok = std::fputc('\n', f) != EOF;
  int err = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) err = errno ? errno : err;
  std::remove(probe.c_str());
  if (!ok) return std::string(std::strerror(err ? err : EIO));
  return std::nullopt;
}

bool ReportReadOnlyFolder(const std::string& dir, Logger& log) {
  auto why = WriteProblem(dir);
  if (!why) return false;
  std::string line = "data folder " + dir + " cannot be written (" + *why +
                     "); settings, history and this log are not saved this run";
  log.Print(line);
  if (!log.ToStderr()) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
  }
  return true;
}

}  // namespace emberly::app
