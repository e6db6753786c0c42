/*
 * Writes each line under one mutex, to standard error first and then to the file, keeping the file
 * to whole lines. WriteWhole reports a short write and remembers its errno; when the path is
 * known, it also cuts the partial bytes back off. Print counts lost lines and writes a note of
 * their number before the next line.
 */
#include "base/log.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/clock.h"

namespace emberly {

Logger::Logger(std::FILE* file, bool toStderr, std::string path, bool stampStderr)
    : file_(file), toStderr_(toStderr), stampStderr_(stampStderr), path_(std::move(path)) {
  // Each line goes out in one write whose failure is seen at once.
  if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
}

Logger::~Logger() {
  if (file_) std::fclose(file_);
}

bool Logger::WriteWhole(const std::string& line) {
  errno = 0;
  size_t n = std::fwrite(line.data(), 1, line.size(), file_);
  if (n == line.size()) return true;
  lostErrno_ = errno;
  std::clearerr(file_);
  if (n > 0 && !path_.empty()) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path_, ec);
    // Only the n bytes that did get out are cut from the end; size >= n keeps a shorter file from
    // being resized below zero.
    if (!ec && size >= n) std::filesystem::resize_file(path_, size - n, ec);
  }
  return false;
}

void Logger::Print(std::string_view message) {
  std::string stamp = clock::LogStamp(std::chrono::system_clock::now());
  std::string line = stamp + ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  std::lock_guard lock(mu_);
  if (toStderr_) {
    size_t skip = stampStderr_ ? 0 : stamp.size() + 1;
    std::fwrite(line.data() + skip, 1, line.size() - skip, stderr);
    // A redirected stderr is fully buffered on Windows: lines would be lost
    // when the process is killed.
    std::fflush(stderr);
  }
  if (!file_) return;
  // The note must succeed before the current line is tried; if it fails, this line is counted as
  // lost too and the count keeps growing.
  if (lost_ > 0) {
    std::string note = stamp + " log: " + std::to_string(lost_) +
                       (lost_ == 1 ? " line" : " lines") + " not written (" +
                       (lostErrno_ ? std::strerror(lostErrno_) : "write failed") + ")\n";
    if (!WriteWhole(note)) {
      ++lost_;
      return;
    }
    lost_ = 0;
  }
  if (!WriteWhole(line)) ++lost_;
}

}  // namespace emberly
