#include "base/log.h"

#include "base/clock.h"

namespace emberly {

Logger::Logger(std::FILE* file, bool toStderr)
    : file_(file), toStderr_(toStderr) {}

Logger::~Logger() {
  if (file_) std::fclose(file_);
}

void Logger::Print(std::string_view message) {
  std::string line = clock::LogStamp(std::chrono::system_clock::now());
  line += ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  std::lock_guard lock(mu_);
  if (toStderr_) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    // A redirected stderr is fully buffered on Windows: lines would be lost
    // when the process is killed.
    std::fflush(stderr);
  }
  if (file_) {
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }
}

}  // namespace emberly
