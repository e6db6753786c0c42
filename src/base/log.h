// The program's one logger: whole lines "2006/01/02 15:04:05 message",
// written to a file, to standard error, or to both.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace emberly {

class Logger {
 public:
  /// file may be null; toStderr adds standard error (written first).
  Logger(std::FILE* file, bool toStderr);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Print(std::string_view message);

 private:
  std::mutex mu_;
  std::FILE* file_;
  bool toStderr_;
};

}  // namespace emberly
