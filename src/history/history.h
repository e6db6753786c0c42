// The connectivity history: samples of what the hub and its zones looked
// like, kept in memory and mirrored one JSON line each to an append-only
// file. A sample is written only when the state changed or the heartbeat
// passed, so the file grows slowly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "json/json.h"

namespace emberly::history {

/// A read-only list of names. Samples share these (most samples carry the
/// same zone list), so never modify one through a cast. A null pointer is
/// the same as an empty list.
using Names = std::shared_ptr<const std::vector<std::string>>;

/// Wraps a list for a sample; an empty list gives null.
Names MakeNames(std::vector<std::string> names);
/// The list behind n, or an empty one for null.
const std::vector<std::string>& List(const Names& n);

/// One connectivity sample; also one line of the history file.
struct Snapshot {
  int64_t t = 0;            // Unix ms
  std::optional<bool> hub;  // absent: the sample is a note
  std::string ntp;          // hub's time-sync state, as the hub says it
  int64_t drift = 0;        // hub clock minus ours, whole seconds
  Names off;                // offline zones, ascending byte order
  Names low;                // low-battery zones, ascending byte order
  Names zones;              // every zone known at the time
  std::string err;          // why the poll failed
  std::string note;         // a free-text event

  /// Compares contents, lists by their elements.
  friend bool operator==(const Snapshot& a, const Snapshot& b);
};

/// Writes s as one JSON object: keys t, hub (null when absent), ntp, drift,
/// off, low, zones (always a list), err, note; empty texts and lists, and a
/// zero drift, are left out.
void WriteSnapshot(json::Writer& w, const Snapshot& s);
/// The file line for s, without its line feed.
std::string Encode(const Snapshot& s);
/// Reads one line. Members match exactly, then ignoring case; unknown ones
/// are ignored; null leaves a field empty. Anything else that is not what
/// the field holds (a fraction for t, a number for ntp, ...) rejects the
/// whole line, as does text that is not one JSON object.
std::optional<Snapshot> Decode(std::string_view line);

namespace detail {
/// The DOM-based reading that Decode's quick path must agree with.
std::optional<Snapshot> DecodeDom(std::string_view line);
}  // namespace detail

/// Optional booleans are equal when both are absent or both hold the same.
bool BoolEq(const std::optional<bool>& a, const std::optional<bool>& b);
/// Same state: hub, ntp and the three lists (order counts). t, drift, err
/// and note are not compared.
bool Same(const Snapshot& a, const Snapshot& b);

/// The history of one file. Thread-safe after Open.
class Store {
 public:
  /// Present time in Unix ms; tests pin it.
  using NowFn = std::function<int64_t()>;

  /// Loads path (a missing or unreadable file gives an empty store; a line
  /// over 1 MiB is skipped up to its line feed). Never fails. A heartbeat of
  /// zero or less keeps every sample.
  static std::unique_ptr<Store> Open(std::string path,
                                     std::chrono::nanoseconds heartbeat,
                                     NowFn now = nullptr);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  /// Keeps and appends the sample unless force is false and it repeats the
  /// last kept state less than a heartbeat after it.
  void Record(bool force, Snapshot sample);
  /// A note for the present moment, carrying the last zones; always kept.
  void Note(std::string_view text);
  /// The last sample before since, then every sample from since on.
  std::vector<Snapshot> Since(int64_t since) const;
  /// The zones of the newest sample (the stored list itself); never null.
  Names LastZones() const;

  size_t Size() const;
  /// Where write failures are reported: once when a run of them starts and
  /// once when writing works again. May be null (no messages).
  void SetLogger(Logger* log);
  const std::string& Path() const { return path_; }
  std::chrono::nanoseconds Heartbeat() const { return heartbeat_; }

 private:
  Store(std::string path, std::chrono::nanoseconds heartbeat, NowFn now);
  void Load();
  bool WithinHeartbeat(int64_t from, int64_t to) const;
  void Append(const std::string& line);
  void WriteFailed(int err);
  void WriteWorked();

  mutable std::mutex mu_;
  std::string path_;
  std::vector<Snapshot> snaps_;  // last = snaps_.back()
  std::chrono::nanoseconds heartbeat_;
  int64_t heartbeatMs_;  // heartbeat rounded up to whole ms
  NowFn now_;
  bool ordered_ = true;    // T never decreases along snaps_
  bool tailKnown_ = false;  // the file is known to end with a line feed
  Logger* log_ = nullptr;
  uint64_t unsaved_ = 0;  // samples not written since the last one that was
};

}  // namespace emberly::history
