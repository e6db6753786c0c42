// Opening the database, the poll writes and the folding of old minutes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "base/clock.h"
#include "climate/climate.h"
#include "climate/log_impl.h"

namespace emberly::climate {

namespace {

// The sample table keeps one row per zone and time. A row with span 60 is a single minute, where n
// is 1 and heat is 0 or 1. A row with span 900 is a folded quarter, where n counts the minutes it
// holds and heat counts the minutes that heated. temp and setp stay NULL when nothing had a value.
// Every statement uses IF NOT EXISTS, so running the schema on an existing file keeps its data.
// meta holds the fold edges. An alert's ended stays NULL while it is open.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS zone(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS sample(
  zone INTEGER NOT NULL, t INTEGER NOT NULL, device INTEGER NOT NULL,
  span INTEGER NOT NULL, n INTEGER NOT NULL, temp REAL, setp REAL,
  heat INTEGER NOT NULL, flags INTEGER NOT NULL,
  PRIMARY KEY(zone, t)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS alert(
  id INTEGER PRIMARY KEY, kind TEXT NOT NULL, zone TEXT NOT NULL, text TEXT NOT NULL,
  since INTEGER NOT NULL, ended INTEGER);
)";

// Whole seconds since the Unix epoch from the system clock. Now() uses this unless opt.now is set.
int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The local time becomes a suffix, so path.db turns into path.db.broken-YYYYMMDD-HHMMSS. That is
// 15 characters, well inside buf.
std::string BrokenName(const std::string& path, int64_t t) {
  auto p = clock::Local(clock::FromUnixMillis(t * 1000));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", p.year, p.month, p.day,
                p.hour, p.minute, p.second);
  return path + ".broken-" + buf;
}

// Moves the file and its journal files aside; true when the name is free.
bool MoveAside(const std::string& path, const std::string& to) {
  namespace fs = std::filesystem;
  // Each rename with ec clears or sets it again, so the result reflects only the final rename of
  // the main file.
  std::error_code ec;
  // The -wal and -shm files move first, along with the main file. A journal left at the old path
  // would otherwise be taken as the journal of the fresh database created there.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (fs::exists(path + suffix, ec)) fs::rename(path + suffix, to + suffix, ec);
  }
  fs::rename(path, to, ec);
  return !ec;
}

// Packs the four state booleans into the bits stored in sample.flags. Heating is not among them:
// it is kept in the heat column.
int FlagsOf(const Reading& r) {
  return (r.standby ? kStandby : 0) | (r.hold ? kHold : 0) | (r.offline ? kOffline : 0) |
         (r.lowBattery ? kLowBattery : 0);
}

}  // namespace

Log::Log(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Log::~Log() = default;

// When opt.now is set, every time the log takes comes from it: the minute of a poll, the
// compaction timing and the names of broken files.
int64_t Log::Impl::Now() const { return opt.now ? opt.now() : SystemNow(); }

// Each kind of failure is printed once. insert reports false for a kind already in the set, and
// later errors of that kind are dropped. The lock covers only the set, so Print runs outside it.
void Log::Report(std::string_view kind, const Error& err) {
  {
    std::lock_guard lock(impl_->reportMu);
    if (!impl_->reported.insert(std::string(kind)).second) return;
  }
  if (impl_->opt.logger) {
    impl_->opt.logger->Print("climate: " + std::string(kind) + ": " + err.message);
  }
}

// Sets up one connection: WAL, the schema and the version check. rc tells
// a broken file from other failures.
Status Log::Impl::SetUp(sql::Db& db, bool create, int* rc) {
  *rc = SQLITE_OK;
  if (auto s = db.Open(opt.path, create, rc); !s) return s;
  // journal_mode reads the file, so a file that is no database fails here.
  if (auto s = db.Exec("PRAGMA journal_mode=WAL", rc); !s) return s;
  if (auto s = db.Exec("PRAGMA synchronous=NORMAL", rc); !s) return s;
  sql::Stmt version;
  // Failures of user_version take rc from the connection's own error code, so Open can still tell
  // a broken file from other failures.
  if (auto s = version.Prepare(db, "PRAGMA user_version"); !s) {
    *rc = sqlite3_errcode(db.get());
    return s;
  }
  auto row = version.Step();
  if (!row) {
    *rc = sqlite3_errcode(db.get());
    return Fail(row.error());
  }
  // A statement that returns no row counts as version 0, the same as a new file.
  const int64_t v = *row ? version.Int(0) : 0;
  // A newer file is refused with rc set to SQLITE_NOTADB, the same code a file that is no database
  // gives.
  if (v > kSchemaVersion) {
    *rc = SQLITE_NOTADB;
    return Fail("database version " + std::to_string(v) + " is newer than this program's " +
                std::to_string(kSchemaVersion));
  }
  // The reader connection (create false) stops here after the version check. The writer also stops
  // here on a current file, so the schema runs only on versions 0 to 2.
  if (!create || v == kSchemaVersion) return {};
  if (auto s = db.Exec(kSchema, rc); !s) return s;
  sql::Stmt any;
  if (auto s = any.Prepare(db, "SELECT 1 FROM sample LIMIT 1"); !s) return s;
  auto rows = any.Step();
  if (!rows) return Fail(rows.error());
  // Only a file of the version that stored a row per poll has rows to fold.
  if (!*rows || v >= 2) return db.Exec(kMarkVersion, rc);
  // Resetting here releases the read snapshot before the connection is used further.
  any.Reset();
  // Everything up to the minute after now was written per poll.
  pollRowsEnd = FloorTo(Now(), kMinute) + kMinute;
  return {};
}

Status Log::Impl::Prepare() {
  // Statements prepared on writer are used under writeMu, and those prepared on reader under
  // readMu.
  struct {
    sql::Stmt* st;
    sql::Db* db;
    const char* text;
  } all[] = {
      // A folded quarter at the same time stays as it is.
      {&putMinute, &writer,
       "INSERT INTO sample(zone,t,device,span,n,temp,setp,heat,flags) "
       "VALUES(?1,?2,?3,60,1,?4,?5,?6,?7) ON CONFLICT(zone,t) DO UPDATE SET "
       "device=excluded.device,temp=excluded.temp,setp=excluded.setp,heat=excluded.heat,"
       "flags=excluded.flags WHERE span=60"},
      {&minuteRow, &writer,
       "SELECT device,temp,setp,heat,flags FROM sample WHERE zone=?1 AND t=?2 AND span=60"},
      {&insertZone, &writer, "INSERT OR IGNORE INTO zone(name) VALUES(?1)"},
      {&zoneIdW, &writer, "SELECT id FROM zone WHERE name=?1"},
      {&allZonesW, &writer, "SELECT id FROM zone ORDER BY id"},
      {&minuteRows, &writer,
       "SELECT t,device,temp,setp,heat,flags FROM sample "
       "WHERE zone=?1 AND t>=?2 AND t<?3 AND span=60 ORDER BY t"},
      {&deleteMinutes, &writer,
       "DELETE FROM sample WHERE zone=?1 AND t>=?2 AND t<?3 AND span=60"},
      {&insertFolded, &writer,
       "INSERT OR REPLACE INTO sample(zone,t,device,span,n,temp,setp,heat,flags) "
       "VALUES(?1,?2,?3,900,?4,?5,?6,?7,?8)"},
      {&getMeta, &writer, "SELECT value FROM meta WHERE key=?1"},
      {&setMeta, &writer, "INSERT OR REPLACE INTO meta(key,value) VALUES(?1,?2)"},
      {&oldestMinute, &writer, "SELECT MIN(t) FROM sample WHERE span=60"},
      // Quarters folded from polls, not minutes, counted each poll as a
      // minute: scaled back to the quarter's 15.
      {&fixQuarters, &writer,
       "UPDATE sample SET heat=(heat*15+n/2)/n, n=15 WHERE span=900 AND n>15"},
      {&addAlert, &writer,
       "INSERT INTO alert(kind,zone,text,since,ended) VALUES(?1,?2,?3,?4,NULL)"},
      {&endAlert, &writer, "UPDATE alert SET ended=?2 WHERE id=?1"},
      {&trimAlerts, &writer,
       "DELETE FROM alert WHERE ended IS NOT NULL AND id NOT IN "
       "(SELECT id FROM alert WHERE ended IS NOT NULL ORDER BY ended DESC, id DESC LIMIT ?1)"},
      {&alerts, &writer,
       "SELECT id,kind,zone,text,since,ended FROM alert WHERE ended IS NULL UNION ALL "
       "SELECT * FROM (SELECT id,kind,zone,text,since,ended FROM alert WHERE ended IS NOT NULL "
       "ORDER BY ended DESC, id DESC LIMIT ?1)"},
      {&zoneIdR, &reader, "SELECT id FROM zone WHERE name=?1"},
      {&allZonesR, &reader, "SELECT id,name FROM zone ORDER BY name"},
      {&rows, &reader,
       "SELECT t,device,span,n,temp,setp,heat,flags FROM sample "
       "WHERE zone=?1 AND t>=?2 AND t<?3 ORDER BY t LIMIT ?4"},
      {&series, &reader,
       "SELECT t,n,temp,setp,heat FROM sample WHERE zone=?1 AND t>=?2 AND t<?3 ORDER BY t"},
      {&heatRows, &reader,
       "SELECT t,heat FROM sample WHERE zone=?1 AND t>=?2 AND t<?3 AND heat>0 ORDER BY t"},
      {&anyRow, &reader, "SELECT 1 FROM sample WHERE zone=?1 AND t>=?2 AND t<?3 LIMIT 1"},
  };
  // Preparing stops at the first failure and returns it. Open then fails as a whole.
  for (auto& s : all) {
    if (auto r = s.st->Prepare(*s.db, s.text); !r) return r;
  }
  return {};
}

Result<std::unique_ptr<Log>> Log::Open(Options opt) {
  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(opt);
  std::unique_ptr<Log> log(new Log(std::move(impl)));
  Impl& m = *log->impl_;

  int rc = SQLITE_OK;
  // The writer is set up first with create true, so the schema and version exist before the reader
  // opens without create.
  Status s = m.SetUp(m.writer, true, &rc);
  // Only a broken-file failure moves the file aside, and the setup is retried just once. A failure
  // on the retry falls through to the error below.
  if (!s && sql::IsBroken(rc)) {
    // The writer is closed before the rename so that no open handle still refers to the file being
    // moved.
    m.writer.Close();
    const std::string aside = BrokenName(m.opt.path, m.Now());
    if (!MoveAside(m.opt.path, aside)) {
      log->Report("open", s.error().Wrap("cannot move " + m.opt.path + " aside"));
      // The move failure is reported wrapped, but the caller receives the original setup error.
      return Fail(s.error());
    }
    if (m.opt.logger) {
      m.opt.logger->Print("climate: " + m.opt.path + " unusable (" + s.error().message +
                          "); moved to " + aside + ", starting afresh");
    }
    s = m.SetUp(m.writer, true, &rc);
  }
  if (s) s = m.SetUp(m.reader, false, &rc);
  if (s) s = m.Prepare();
  if (!s) {
    Error e = s.error().Wrap("cannot open " + m.opt.path);
    log->Report("open", e);
    return Fail(std::move(e));
  }
  return log;
}

// The zone is inserted with OR IGNORE and then selected, so a name already stored just yields its
// id. Ids are cached by name; Write clears the cache after a rollback.
Result<int64_t> Log::Impl::ZoneId(const std::string& name) {
  if (auto it = zoneIds.find(name); it != zoneIds.end()) return it->second;
  insertZone.Reset();
  if (auto s = insertZone.Bind(1, name).Run(); !s) return Fail(s.error());
  zoneIdW.Reset();
  auto row = zoneIdW.Bind(1, name).Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail("zone " + name + " not stored");
  const int64_t id = zoneIdW.Int(0);
  // A statement left on a row holds its read snapshot, and WAL checkpoints
  // cannot pass it: every statement is reset once read.
  zoneIdW.Reset();
  zoneIds.emplace(name, id);
  return id;
}

// Stores the fold as one minute row, with heat reduced by MinuteHeat: 2 of 3 polls heating gives
// 1, 1 of 3 gives 0. If a quarter row already sits at this (zone, t), the upsert's WHERE span=60
// leaves it and changes nothing.
Status Log::Impl::PutRow(int64_t zone, int64_t t, const Fold& f) {
  putMinute.Reset();
  putMinute.Bind(1, zone).Bind(2, t).Bind(3, f.device).Bind(4, f.Temp()).Bind(5, f.Set());
  putMinute.Bind(6, int64_t(f.MinuteHeat())).Bind(7, int64_t(f.flags));
  return putMinute.Run();
}

// Each zone's minute takes the poll; a minute not yet held starts from its
// stored row, if any (written before a restart, or folded meanwhile).
Status Log::Impl::WritePoll(int64_t minute, const std::vector<Reading>& readings,
                            std::map<int64_t, Minute>& next) {
  // The caller has already begun the transaction. Any early return skips the COMMIT and leaves the
  // rollback to Write.
  for (const Reading& r : readings) {
    auto id = ZoneId(r.zone);
    if (!id) return Fail(id.error());
    Minute& m = next[*id];
    // This is a new minute for the zone, or a zone not yet held (t still INT64_MIN). A stored row
    // counts as one poll: stored temp 20 with heat 1, plus a poll at 21 not heating, gives n 2,
    // temp 20.5, and 2*1 >= 2 so the minute heats.
    if (m.t != minute) {
      m = Minute{minute, {}};
      minuteRow.Reset();
      auto row = minuteRow.Bind(1, *id).Bind(2, minute).Step();
      if (!row) return Fail(row.error());
      if (*row) {
        m.polls.Add(minuteRow.Int(0), minuteRow.Real(1), minuteRow.Real(2),
                    int(minuteRow.Int(3)), int(minuteRow.Int(4)));
      }
      minuteRow.Reset();
    }
    m.polls.Add(r.deviceId, r.temp, r.set, r.heating, FlagsOf(r));
    // Each poll rewrites the row with the fold so far, so the stored minute always holds every
    // poll seen in it.
    if (auto s = PutRow(*id, minute, m.polls); !s) return s;
  }
  return writer.Exec("COMMIT");
}

Status Log::Write(int64_t t, const std::vector<Reading>& readings) {
  Impl& m = *impl_;
  std::lock_guard lock(m.writeMu);
  // A poll with no readings opens no transaction and stores nothing.
  if (readings.empty()) return {};
  if (auto s = m.writer.Exec("BEGIN IMMEDIATE"); !s) return s;
  // The minutes change only once the poll is stored.
  auto next = m.minutes;
  Status s = m.WritePoll(FloorTo(t, kMinute), readings, next);
  if (!s) {
    (void)m.writer.Exec("ROLLBACK");
    m.zoneIds.clear();  // ids made in the lost transaction are gone
    return s;
  }
  m.minutes = std::move(next);
  return s;
}

// Alerts are rare and small: written on the writer connection, at once.
Result<int64_t> Log::AddAlert(const AlertRow& a) {
  Impl& m = *impl_;
  std::lock_guard lock(m.writeMu);
  m.addAlert.Reset();
  m.addAlert.Bind(1, a.kind).Bind(2, a.zone).Bind(3, a.text).Bind(4, a.since);
  if (auto s = m.addAlert.Run(); !s) return Fail(s.error());
  return int64_t(sqlite3_last_insert_rowid(m.writer.get()));
}

// Closes the alert, then deletes all but the keepEnded most recently ended alerts, newest by ended
// and then id. Open alerts are never trimmed. An unknown id updates nothing, but the trim still
// runs.
Status Log::EndAlert(int64_t id, int64_t t, int64_t keepEnded) {
  Impl& m = *impl_;
  std::lock_guard lock(m.writeMu);
  m.endAlert.Reset();
  if (auto s = m.endAlert.Bind(1, id).Bind(2, t).Run(); !s) return s;
  m.trimAlerts.Reset();
  return m.trimAlerts.Bind(1, keepEnded).Run();
}

// Returns every open alert, followed by up to recent ended ones, newest first. The statement lives
// on the writer connection, hence writeMu rather than readMu.
Result<std::vector<AlertRow>> Log::Alerts(int64_t recent) {
  Impl& m = *impl_;
  std::lock_guard lock(m.writeMu);
  std::vector<AlertRow> out;
  m.alerts.Reset();
  m.alerts.Bind(1, recent);
  for (;;) {
    auto row = m.alerts.Step();
    if (!row) {
      m.alerts.Reset();
      return Fail(row.error());
    }
    if (!*row) break;
    AlertRow a;
    a.id = m.alerts.Int(0);
    a.kind = m.alerts.Text(1);
    a.zone = m.alerts.Text(2);
    a.text = m.alerts.Text(3);
    a.since = m.alerts.Int(4);
    if (!m.alerts.Null(5)) a.ended = m.alerts.Int(5);
    out.push_back(std::move(a));
  }
  m.alerts.Reset();
  return out;
}

}  // namespace emberly::climate
