// A thin owner of SQLite handles: connections and prepared statements
// closed on scope exit, failures turned into Error values. Values only
// ever reach SQL through bound parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "base/error.h"

namespace emberly::climate::sql {

/// The error of the connection's last call, with its code's name.
Error ErrorOf(sqlite3* db, int rc);
/// True for the codes that mean the file is not a usable database.
bool IsBroken(int rc);

class Db {
 public:
  Db() = default;
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  /// Opens (creating when asked) the file; rc gets SQLite's code.
  Status Open(const std::string& path, bool create, int* rc = nullptr);
  void Close();
  /// Runs fixed SQL without parameters (schema, pragmas, BEGIN/COMMIT).
  Status Exec(const char* sql, int* rc = nullptr);
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Stmt {
 public:
  Stmt() = default;
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Status Prepare(Db& db, const char* sql);
  /// Clears the bindings and rewinds for the next use.
  void Reset();
  Stmt& Bind(int i, int64_t v);
  Stmt& Bind(int i, std::string_view v);
  Stmt& Bind(int i, std::optional<double> v);
  /// SQLITE_ROW gives true, SQLITE_DONE false, anything else an error.
  Result<bool> Step();
  /// Steps to the end, for statements without rows.
  Status Run();

  int64_t Int(int col) const;
  std::optional<double> Real(int col) const;
  std::string Text(int col) const;
  bool Null(int col) const;

 private:
  sqlite3_stmt* st_ = nullptr;
  sqlite3* db_ = nullptr;
};

}  // namespace emberly::climate::sql
