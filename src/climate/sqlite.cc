/*
 * Wraps SQLite connections and statements so each failing call becomes an Error. Db owns one
 * connection handle, and reopening it closes the old one first. Stmt prepares against a Db's
 * handle and keeps that raw pointer so its error messages can come from ErrorOf. Callers Bind
 * parameters by index, then Step row by row or Run to the end, and Reset before reusing the
 * statement with new values.
 */
#include "climate/sqlite.h"

namespace emberly::climate::sql {

Error ErrorOf(sqlite3* db, int rc) {
  const std::string code = sqlite3_errstr(rc);
  const std::string msg = db ? sqlite3_errmsg(db) : code;
  // The code's name appears once when it equals the message or there is no connection, otherwise
  // it follows the message in parentheses.
  return Error(msg == code ? msg : msg + " (" + code + ")");
}

bool IsBroken(int rc) {
  // Extended result codes keep the primary code in the low byte, so extended variants of CORRUPT
  // or NOTADB also count as broken.
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Db::~Db() { Close(); }

void Db::Close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Status Db::Open(const std::string& path, bool create, int* rc) {
  // Any connection this Db already held is closed before the new open.
  Close();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  int r = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc) *rc = r;
  if (r != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even on failure, so its message is read before Close
    // frees it.
    Error e = ErrorOf(db_, r);
    Close();
    return Fail(std::move(e));
  }
  // Extended codes from here on are what IsBroken masks down to the primary code.
  sqlite3_extended_result_codes(db_, 1);
  // A reader meeting a checkpoint waits a little instead of failing.
  sqlite3_busy_timeout(db_, 250);
  return {};
}

Status Db::Exec(const char* sql, int* rc) {
  int r = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc) *rc = r;
  if (r != SQLITE_OK) return Fail(ErrorOf(db_, r));
  return {};
}

Stmt::~Stmt() {
  if (st_) sqlite3_finalize(st_);
}

Status Stmt::Prepare(Db& db, const char* sql) {
  db_ = db.get();
  // The persistent flag suits statements kept prepared and reused through Reset many times.
  int r = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr);
  if (r != SQLITE_OK) return Fail(ErrorOf(db_, r));
  return {};
}

void Stmt::Reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

Stmt& Stmt::Bind(int i, int64_t v) {
  sqlite3_bind_int64(st_, i, v);
  return *this;
}

Stmt& Stmt::Bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the viewed buffer need not outlive this call.
  sqlite3_bind_text(st_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
  return *this;
}

Stmt& Stmt::Bind(int i, std::optional<double> v) {
  if (v) {
    sqlite3_bind_double(st_, i, *v);
  } else {
    sqlite3_bind_null(st_, i);
  }
  return *this;
}

Result<bool> Stmt::Step() {
  int r = sqlite3_step(st_);
  if (r == SQLITE_ROW) return true;
  if (r == SQLITE_DONE) {
    sqlite3_reset(st_);  // ends its read at once, bindings kept
    return false;
  }
  Error e = ErrorOf(db_, r);
  sqlite3_reset(st_);
  return Fail(std::move(e));
}

Status Stmt::Run() {
  for (;;) {
    auto row = Step();
    // Stops at the first error; any rows a statement does produce are stepped over without being
    // read.
    if (!row) return Fail(row.error());
    if (!*row) return {};
  }
}

int64_t Stmt::Int(int col) const { return sqlite3_column_int64(st_, col); }

std::optional<double> Stmt::Real(int col) const {
  if (Null(col)) return std::nullopt;
  return sqlite3_column_double(st_, col);
}

std::string Stmt::Text(int col) const {
  const auto* p = sqlite3_column_text(st_, col);
  // A NULL column gives an empty string, and the byte count keeps embedded zero bytes in the
  // result.
  return p ? std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(st_, col)))
           : std::string();
}

bool Stmt::Null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

}  // namespace emberly::climate::sql
