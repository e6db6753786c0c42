#include "history/history.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "base/clock.h"
#include "history/codec.h"
#include "platform/platform.h"

namespace emberly::history {

namespace {

// A line and its line feed must fit in this; a longer one is skipped.
constexpr size_t kMaxLine = size_t(1) << 20;
constexpr size_t kReadBuffer = 2 * kMaxLine;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

const Names& NoZones() {
  static const Names none = std::make_shared<const std::vector<std::string>>();
  return none;
}

// Calls take(line) for every complete line within the length bound, the
// final unterminated one included. A longer line (junk left by a crash) is
// dropped up to its line feed and reading goes on; a read error stops it.
template <typename Take>
void ForEachLine(std::FILE* f, std::vector<char>& buf, Take take) {
  size_t start = 0, end = 0;
  bool skipping = false;  // inside a line too long to keep
  for (;;) {
    while (const void* nl = std::memchr(buf.data() + start, '\n', end - start)) {
      size_t len = size_t(static_cast<const char*>(nl) - (buf.data() + start));
      if (!skipping && len + 1 <= kMaxLine)
        take(std::string_view(buf.data() + start, len));
      skipping = false;
      start += len + 1;
    }
    size_t pending = end - start;
    if (skipping || pending >= kMaxLine) {
      skipping = true;
      pending = 0;  // only its line feed matters now
      start = end;
    }
    std::memmove(buf.data(), buf.data() + start, pending);
    start = 0;
    end = pending;
    size_t got = std::fread(buf.data() + end, 1, buf.size() - end, f);
    if (got == 0) {
      if (!std::ferror(f) && pending > 0)
        take(std::string_view(buf.data(), pending));
      return;
    }
    end += got;
  }
}

// New files get rw-r--r--, narrowed further by the umask as usual.
void NarrowNewFileMode(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto perms = fs::status(platform::PathFromUtf8(path), ec).permissions();
  if (ec) return;
  auto want = perms & (fs::perms::owner_read | fs::perms::owner_write |
                       fs::perms::group_read | fs::perms::others_read);
  if (want != perms)
    fs::permissions(platform::PathFromUtf8(path), want, fs::perm_options::replace, ec);
}

}  // namespace

Store::Store(std::string path, std::chrono::nanoseconds heartbeat, NowFn now)
    : path_(std::move(path)), heartbeat_(heartbeat), now_(std::move(now)) {
  using namespace std::chrono;
  int64_t ns = duration_cast<nanoseconds>(heartbeat_).count();
  heartbeatMs_ = ns <= 0 ? 0 : ns / 1000000 + (ns % 1000000 != 0);
}

std::unique_ptr<Store> Store::Open(std::string path,
                                   std::chrono::nanoseconds heartbeat,
                                   NowFn now) {
  std::unique_ptr<Store> s(new Store(std::move(path), heartbeat, std::move(now)));
  try {
    s->Load();
  } catch (...) {
    // Out of memory on a huge file: keep what was loaded.
  }
  return s;
}

void Store::Load() {
  File f(platform::OpenFile(path_, "rb"));
  if (!f) return;
  std::setvbuf(f.get(), nullptr, _IONBF, 0);  // reads go straight to buf
  std::vector<char> buf(kReadBuffer);

  // Size the list first so a long history is not copied while it grows.
  // Only lines that can be objects count, so junk cannot inflate it.
  size_t objects = 0;
  ForEachLine(f.get(), buf, [&](std::string_view line) {
    if (!line.empty() && line.front() == '{') ++objects;
  });
  std::rewind(f.get());
  try {
    snaps_.reserve(objects);
  } catch (const std::exception&) {
    // Too much to reserve at once: grow as lines come instead.
  }

  Interner in;
  ForEachLine(f.get(), buf, [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    Snapshot& s = snaps_.emplace_back();
    if (!DecodeLine(line, &in, s)) {
      snaps_.pop_back();
      return;
    }
    if (snaps_.size() > 1 && s.t < snaps_[snaps_.size() - 2].t) ordered_ = false;
  });
}

bool Store::WithinHeartbeat(int64_t from, int64_t to) const {
  if (heartbeatMs_ <= 0) return false;
  if (to < from) return true;  // clock went back: no time has passed
  uint64_t elapsed = uint64_t(to) - uint64_t(from);
  return elapsed < uint64_t(heartbeatMs_);
}

void Store::Record(bool force, Snapshot sample) {
  std::lock_guard lock(mu_);
  if (!snaps_.empty()) {
    const Snapshot& last = snaps_.back();
    if (!force && Same(last, sample) && WithinHeartbeat(last.t, sample.t))
      return;
    // Keep one copy of a list that did not change.
    if (sample.zones != last.zones && List(sample.zones) == List(last.zones))
      sample.zones = last.zones;
    if (sample.t < last.t) ordered_ = false;
  }
  std::string line = Encode(sample);
  line += '\n';
  snaps_.push_back(std::move(sample));
  Append(line);
}

void Store::Append(const std::string& line) {
  namespace fs = std::filesystem;
  std::error_code ec;
  bool existed = std::filesystem::exists(platform::PathFromUtf8(path_), ec);
  // "a+" lets the last byte be read; every write still goes to the end.
  errno = 0;
  File f(platform::OpenFile(path_, "a+b"));
  bool readable = bool(f);
  if (!f) f.reset(platform::OpenFile(path_, "ab"));
  if (!f) {
    tailKnown_ = false;
    WriteFailed(errno);
    return;
  }
  if (!existed) NarrowNewFileMode(path_);
  // Unbuffered, so the line goes out in one write.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);

  // A line cut short by a crash would swallow ours: end it first.
  std::string fixed;
  const std::string* out = &line;
  if (!tailKnown_ && readable && std::fseek(f.get(), -1, SEEK_END) == 0) {
    int c = std::fgetc(f.get());
    if (c != EOF && c != '\n') {
      fixed.reserve(line.size() + 1);
      fixed += '\n';
      fixed += line;
      out = &fixed;
    }
    std::fseek(f.get(), 0, SEEK_END);
  }
  auto before = fs::file_size(path_, ec);
  bool sized = !ec;
  errno = 0;
  bool ok = std::fwrite(out->data(), 1, out->size(), f.get()) == out->size();
  int err = errno;
  ok = std::fclose(f.release()) == 0 && ok;
  if (!err) err = errno;
  tailKnown_ = ok;
  if (ok) {
    WriteWorked();
    return;
  }
  // A half record would spoil the next line too: cut it back out.
  if (sized) fs::resize_file(platform::PathFromUtf8(path_), before, ec);
  WriteFailed(err);
}

void Store::WriteFailed(int err) {
  ++unsaved_;
  if (unsaved_ > 1 || !log_) return;
  log_->Print("history: cannot write " + path_ + " (" +
              std::strerror(err ? err : EIO) +
              "); new samples are kept in memory until writing works again");
}

void Store::WriteWorked() {
  if (unsaved_ == 0) return;
  if (log_)
    log_->Print("history: writing " + path_ + " again; " + std::to_string(unsaved_) +
                (unsaved_ == 1 ? " sample was" : " samples were") + " not saved");
  unsaved_ = 0;
}

void Store::SetLogger(Logger* log) {
  std::lock_guard lock(mu_);
  log_ = log;
}

void Store::Note(std::string_view text) {
  Snapshot s;
  s.t = now_ ? now_() : clock::NowMillis();
  s.note = std::string(text);
  s.zones = LastZones();
  Record(true, std::move(s));
}

std::vector<Snapshot> Store::Since(int64_t since) const {
  std::lock_guard lock(mu_);
  auto before = [since](const Snapshot& s) { return s.t < since; };
  // In time order the first sample at or after since can be searched for;
  // otherwise walk from the front, which is what the search stands for.
  auto it = ordered_ ? std::partition_point(snaps_.begin(), snaps_.end(), before)
                     : std::find_if_not(snaps_.begin(), snaps_.end(), before);
  if (it != snaps_.begin()) --it;
  return std::vector<Snapshot>(it, snaps_.end());
}

Names Store::LastZones() const {
  std::lock_guard lock(mu_);
  if (snaps_.empty() || !snaps_.back().zones) return NoZones();
  return snaps_.back().zones;
}

size_t Store::Size() const {
  std::lock_guard lock(mu_);
  return snaps_.size();
}

}  // namespace emberly::history
