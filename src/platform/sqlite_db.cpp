#include "platform/sqlite_db.h"

#include <QByteArray>

#include <sqlite3.h>

namespace tamrix::platform {

SqliteDb::Statement::Statement(Statement&& other) noexcept
    : _db(other._db), _stmt(other._stmt), _failed(other._failed) {
  other._stmt = nullptr;
}

SqliteDb::Statement& SqliteDb::Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (_stmt) sqlite3_finalize(_stmt);
    _db = other._db;
    _stmt = other._stmt;
    _failed = other._failed;
    other._stmt = nullptr;
  }
  return *this;
}

SqliteDb::Statement::~Statement() {
  if (_stmt) sqlite3_finalize(_stmt);
}

SqliteDb::Statement& SqliteDb::Statement::bind(int index, const QString& text) {
  return bind(index, text.toStdString());
}

SqliteDb::Statement& SqliteDb::Statement::bind(int index, const std::string& utf8) {
  if (!_stmt ||
      sqlite3_bind_text(_stmt, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    _failed = true;
  return *this;
}

SqliteDb::Statement& SqliteDb::Statement::bindKept(int index, const std::string& utf8) {
  if (!_stmt ||
      sqlite3_bind_text(_stmt, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_STATIC) != SQLITE_OK)
    _failed = true;
  return *this;
}

SqliteDb::Statement& SqliteDb::Statement::bind(int index, int64_t value) {
  if (!_stmt || sqlite3_bind_int64(_stmt, index, value) != SQLITE_OK) _failed = true;
  return *this;
}

SqliteDb::Statement& SqliteDb::Statement::bindNull(int index) {
  if (!_stmt || sqlite3_bind_null(_stmt, index) != SQLITE_OK) _failed = true;
  return *this;
}

SqliteDb::Statement& SqliteDb::Statement::bindBlob(int index, const QByteArray& bytes) {
  // A zero-length blob still binds a blob, not NULL: an empty value keeps its kind.
  if (!_stmt || sqlite3_bind_blob(_stmt, index, bytes.isEmpty() ? "" : bytes.constData(),
                                  static_cast<int>(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    _failed = true;
  return *this;
}

bool SqliteDb::Statement::step() {
  if (!_stmt || _failed) {
    _failed = true;
    return false;
  }
  const int rc = sqlite3_step(_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    _failed = true;
    if (_db) _db->_setError("step");
  }
  return false;
}

void SqliteDb::Statement::reset() {
  if (_stmt) {
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
  }
  _failed = false;
}

QString SqliteDb::Statement::textColumn(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
  return text ? QString::fromUtf8(text, sqlite3_column_bytes(_stmt, column)) : QString();
}

std::string SqliteDb::Statement::utf8Column(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(_stmt, column))) : std::string();
}

int64_t SqliteDb::Statement::intColumn(int column) const { return sqlite3_column_int64(_stmt, column); }

bool SqliteDb::Statement::isNull(int column) const { return sqlite3_column_type(_stmt, column) == SQLITE_NULL; }

bool SqliteDb::Statement::isBlob(int column) const { return sqlite3_column_type(_stmt, column) == SQLITE_BLOB; }

QByteArray SqliteDb::Statement::blobColumn(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(_stmt, column));
  return data ? QByteArray(data, sqlite3_column_bytes(_stmt, column)) : QByteArray();
}

std::unique_ptr<SqliteDb> SqliteDb::open(const QString& path, QString* error, int busyTimeoutMs) {
  sqlite3* handle = nullptr;
  const QByteArray file = path.toUtf8();
  const int rc = sqlite3_open_v2(file.constData(), &handle,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    if (error) *error = QString::fromUtf8(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
    if (handle) sqlite3_close(handle);
    return nullptr;
  }
  sqlite3_busy_timeout(handle, busyTimeoutMs);
  std::unique_ptr<SqliteDb> db(new SqliteDb(handle));
  // WAL lets readers and one writer work at once across processes; NORMAL sync keeps every
  // committed write when the process dies (only a power loss can cost the last commits).
  // A page cache of 256 KiB instead of SQLite's 2 MB: the files are local and stay in the
  // system's cache, while a connection's own cache fills with the overflow pages of every long
  // value it reads (the chat list is megabytes) and keeps them for as long as it is open.
  if (!db->exec("PRAGMA journal_mode=WAL") || !db->exec("PRAGMA synchronous=NORMAL") ||
      !db->exec("PRAGMA foreign_keys=ON") || !db->exec("PRAGMA cache_size=-256")) {
    if (error) *error = db->lastError();
    return nullptr;
  }
  return db;
}

SqliteDb::~SqliteDb() {
  if (_db) sqlite3_close_v2(_db);
}

void SqliteDb::_setError(const char* where) {
  _lastError = QString::fromUtf8(where) + ": " + QString::fromUtf8(sqlite3_errmsg(_db));
}

bool SqliteDb::exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(_db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    _lastError = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return false;
  }
  return true;
}

SqliteDb::Statement SqliteDb::prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    _setError("prepare");
    Statement failed(this, nullptr);
    failed._failed = true;
    return failed;
  }
  return Statement(this, stmt);
}

bool SqliteDb::transaction(const std::function<bool()>& body) {
  if (!exec("BEGIN IMMEDIATE")) return false;
  bool ok = false;
  try {
    ok = body();
  } catch (...) {
    exec("ROLLBACK");
    throw;
  }
  if (!ok) {
    exec("ROLLBACK");
    return false;
  }
  if (!exec("COMMIT")) {
    exec("ROLLBACK");
    return false;
  }
  return true;
}

bool SqliteDb::migrate(const std::vector<Migration>& migrations) {
  auto versionStmt = prepare("PRAGMA user_version");
  if (!versionStmt.step()) return false;
  const int64_t current = versionStmt.intColumn(0);
  versionStmt = Statement();
  for (size_t i = static_cast<size_t>(current); i < migrations.size(); ++i) {
    const bool ok = transaction([&] {
      // Another process may have migrated while we waited for the write lock.
      auto again = prepare("PRAGMA user_version");
      if (!again.step()) return false;
      if (again.intColumn(0) > static_cast<int64_t>(i)) return true;
      // Done before the step: a statement still on its row would keep a step that drops a table
      // from running ("database table is locked").
      again = Statement();
      if (!migrations[i](*this)) return false;
      const std::string pragma = "PRAGMA user_version=" + std::to_string(i + 1);
      return exec(pragma.c_str());
    });
    if (!ok) return false;
  }
  return true;
}

}  // namespace tamrix::platform
