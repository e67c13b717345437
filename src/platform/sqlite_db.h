#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tamrix::platform {

// A thin owner of one SQLite connection: WAL journal, a busy timeout so that two processes on
// one file wait for each other instead of failing, prepared statements with bound parameters
// only (no caller text is ever spliced into SQL), and step-by-step schema migration.
class SqliteDb {
public:
  class Statement {
  public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, const QString& text);
    Statement& bind(int index, const std::string& utf8);
    // Binds `utf8` where it lies, without the copy `bind` makes: it must stay alive and unchanged
    // until the statement is stepped and then bound again, reset or finalized. For texts of
    // megabytes, where the copy is one more at the write's peak.
    Statement& bindKept(int index, const std::string& utf8);
    Statement& bind(int index, int64_t value);
    Statement& bindNull(int index);
    Statement& bindBlob(int index, const QByteArray& bytes);
    // SQLITE_ROW -> true, SQLITE_DONE -> false; an error sets `failed()`.
    bool step();
    bool failed() const { return _failed; }
    void reset();

    QString textColumn(int column) const;
    std::string utf8Column(int column) const;
    int64_t intColumn(int column) const;
    bool isNull(int column) const;
    bool isBlob(int column) const;
    QByteArray blobColumn(int column) const;

  private:
    friend class SqliteDb;
    Statement(SqliteDb* db, sqlite3_stmt* stmt) : _db(db), _stmt(stmt) {}
    SqliteDb* _db = nullptr;
    sqlite3_stmt* _stmt = nullptr;
    bool _failed = false;
  };

  using Migration = std::function<bool(SqliteDb&)>;

  // Opens (creating) the file; nullptr and `error` set when it cannot.
  static std::unique_ptr<SqliteDb> open(const QString& path, QString* error = nullptr, int busyTimeoutMs = 10000);
  ~SqliteDb();

  bool exec(const char* sql);
  Statement prepare(const char* sql);
  QString lastError() const { return _lastError; }

  // Runs `migrations[i]` for every step past the stored `user_version`, each in its own
  // transaction that also records the new version.
  bool migrate(const std::vector<Migration>& migrations);

  // BEGIN IMMEDIATE ... COMMIT around `body`; rolled back when it returns false.
  bool transaction(const std::function<bool()>& body);

private:
  explicit SqliteDb(sqlite3* db) : _db(db) {}
  void _setError(const char* where);

  sqlite3* _db = nullptr;
  QString _lastError;
  friend class Statement;
};

}  // namespace tamrix::platform
