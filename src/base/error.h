// Errors are values: a one-line English message plus a kind that callers
// may test for without parsing the text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace emberly {

enum class ErrorKind {
  kOther,
  kNoHub,             // no hub host known yet
  kDeadlineExceeded,  // a time limit passed
  kCanceled,          // the caller cancelled
  kNotFound,          // a search found nothing
  kRefused,           // the peer refused the connection
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kOther;

  Error() = default;
  explicit Error(std::string msg, ErrorKind k = ErrorKind::kOther)
      : message(std::move(msg)), kind(k) {}

  /// "context: cause", keeping the cause's kind (the %w rule).
  Error Wrap(std::string_view context) const {
    return Error(std::string(context) + ": " + message, kind);
  }
};

template <typename T>
using Result = std::expected<T, Error>;

/// For operations that return nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string msg,
                                   ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error(std::move(msg), kind));
}

inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}

}  // namespace emberly
