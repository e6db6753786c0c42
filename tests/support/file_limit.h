// A full disk on demand: while one of these lives, no file of this process
// may grow past a size, and a write beyond it fails with EFBIG (the signal
// that would end the process is ignored). Needs no privileges, unlike a
// small mounted file system.
#pragma once

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>

namespace emberly::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit r = saved_;
    r.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &r) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t old_;
  bool ok_ = false;
};

}  // namespace emberly::testing
#endif  // Windows has no per-process file size limit
