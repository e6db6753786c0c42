/*
 * Opens the program log, rotating it once at start-up, and checks whether the data folder can be
 * written. OpenLog appends to neohub.log, first moving it to neohub.old.log when it is too large.
 * WriteProblem tries a throwaway file. ReportReadOnlyFolder turns a failure into one log line that
 * also reaches standard error.
 */
#include "app/logfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"

namespace emberly::app {

namespace fs = std::filesystem;

namespace {

// Existence is checked before opening, so the mode is set only on a file this call created, never
// on one already there.
std::FILE* OpenAppend(const std::string& path) {
  std::error_code ec;
  bool existed = fs::exists(platform::PathFromUtf8(path), ec);
  std::FILE* f = platform::OpenFile(path, "ab");
  if (f && !existed) platform::SetFileMode(path, 0644);
  return f;
}

}  // namespace

std::unique_ptr<Logger> OpenLog(const std::string& dir, bool console) {
  // Under systemd the console copy goes to the journal, which stamps it.
  bool stampConsole = !(console && platform::StderrIsJournal());
  fs::path folder = platform::PathFromUtf8(dir);
  std::string path = platform::PathToUtf8(folder / "neohub.log");
  std::FILE* f = OpenAppend(path);
  // With no file, the logger writes to standard error only, whatever the console flag.
  if (!f) return std::make_unique<Logger>(nullptr, true, std::string(), stampConsole);
  std::error_code ec;
  auto size = fs::file_size(platform::PathFromUtf8(path), ec);
  // The size is read only here, at start-up; a log over 5 MiB replaces any earlier neohub.old.log
  // and a fresh file is begun.
  if (!ec && size > static_cast<std::uintmax_t>(kLogRotateBytes)) {
    std::fclose(f);
    (void)platform::RenameOver(path, platform::PathToUtf8(folder / "neohub.old.log"));
    f = OpenAppend(path);  // on failure this run logs to stderr at most
  }
  return std::make_unique<Logger>(f, console, path, stampConsole);
}

std::optional<std::string> WriteProblem(const std::string& dir) {
  std::string probe = platform::PathToUtf8(platform::PathFromUtf8(dir) / ".emberly-write-check");
  errno = 0;
  std::FILE* f = platform::OpenFile(probe, "wb");
  if (!f) return std::string(std::strerror(errno ? errno : EIO));
  bool ok = std::fputc('\n', f) != EOF;
  // The write's error is kept, then replaced by the close's error when errno is set; EIO is
  // reported when neither call set errno.
  int err = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) err = errno ? errno : err;
  std::error_code ec;
  // The probe file is removed whether the write worked or not.
  fs::remove(platform::PathFromUtf8(probe), ec);
  if (!ok) return std::string(std::strerror(err ? err : EIO));
  return std::nullopt;
}

bool ReportReadOnlyFolder(const std::string& dir, Logger& log) {
  auto why = WriteProblem(dir);
  if (!why) return false;
  std::string line = "data folder " + dir + " cannot be written (" + *why +
                     "); settings, history and this log are not saved this run";
  log.Print(line);
  // When the logger already writes to standard error, the line is not printed there twice.
  if (!log.ToStderr()) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
  }
  return true;
}

}  // namespace emberly::app
