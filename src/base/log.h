// The program's one logger: whole lines "2006/01/02 15:04:05 message",
// written to a file, to standard error, or to both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace emberly {

class Logger {
 public:
  /// file may be null; toStderr adds standard error (written first). With
  /// the file's path, a line that does not fit (a full disk) is cut back out
  /// of the file, so the file never ends mid-line. Without stampStderr the
  /// standard-error copy leaves out the date and time (the journal adds its
  /// own).
  Logger(std::FILE* file, bool toStderr, std::string path = {}, bool stampStderr = true);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Print(std::string_view message);
  /// True when lines also reach standard error.
  bool ToStderr() const { return toStderr_; }

 private:
  bool WriteWhole(const std::string& line);

  std::mutex mu_;
  std::FILE* file_;
  bool toStderr_;
  bool stampStderr_;
  std::string path_;
  uint64_t lost_ = 0;  // lines not written to the file since the last one that was
  int lostErrno_ = 0;
};

}  // namespace emberly
