#pragma once

#include "core/json.h"
#include "platform/box_texts.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tamrix::platform {

class SqliteDb;
class BoxStore;

// One row of a row list (below): its key, stable for the life of the row, its sort key, and its
// JSON value as text, so that a reader parses only the rows it keeps.
struct BoxRow {
  int64_t row = 0;
  std::optional<int64_t> sortTime;  // none sorts first
  QString sortId;
  std::string value;
};

// One named box: an ordered map of text keys to JSON values. Reads come from memory, loaded when
// the box is opened; every write goes through to disk before it returns. A value is kept as its
// stored text until it is first read, so opening a box parses none of its values.
// A key may hold bytes instead of JSON: a record with a binary layout of its own is kept exactly as
// written (a JSON round trip would change it). One key holds one kind: writing either replaces the
// other, and `get` of a bytes key gives none.
class Box {
public:
  // A stored JSON text of this many bytes or more (the whole chat list) is not read when the box
  // opens: it stays on disk, as an evicted value does, until it is asked for.
  static constexpr int64_t kHeldTextBytes = 64 * 1024;

  const QString& name() const { return _name; }

  std::optional<Json> get(const QString& key) const;
  Json getOr(const QString& key, Json fallback) const;
  // The JSON text of `key` as stored, unparsed (a held value in its text form), for a reader that
  // parses a long value off the main thread. Nothing is held by reading it.
  std::optional<std::string> text(const QString& key) const;
  bool containsKey(const QString& key) const {
    return _entries.contains(key) || _texts.contains(key) || _bytes.contains(key) || _onDisk.contains(key);
  }
  QStringList keys() const;
  int length() const { return static_cast<int>(_entries.size() + _texts.size() + _bytes.size() + _onDisk.size()); }
  bool isEmpty() const { return _entries.empty() && _texts.empty() && _bytes.empty() && _onDisk.empty(); }
  // The bytes under `key`; none when it holds JSON or nothing.
  std::optional<QByteArray> bytes(const QString& key) const;
  const std::map<QString, QByteArray>& byteEntries() const { return _bytes; }
  // Every value, parsed (the ones not read yet are parsed now).
  const std::map<QString, Json>& entries() const;
  // How many stored values were parsed since the box was opened.
  int parsedCount() const { return _parsed; }

  // The JSON value of `key` stays on disk only: the box's in-memory copy lets it go, and each
  // later read takes it from the database again. For a large value read once in a while (a stored
  // list of thousands of chats), which would otherwise be held as text for as long as the box is
  // open. A later write of the key keeps it in memory again. Bytes values are not affected.
  void evict(const QString& key);
  // Whether the value of `key` is held in memory (parsed or as its stored text).
  bool inMemory(const QString& key) const { return _entries.contains(key) || _texts.contains(key); }

  // Each returns false when the write did not reach the disk (memory is then unchanged).
  bool put(const QString& key, const Json& value);
  bool putAll(const std::vector<std::pair<QString, Json>>& values);
  bool putBytes(const QString& key, const QByteArray& value);
  bool remove(const QString& key);
  bool removeAll(const QStringList& keys);
  // Writes `puts` and removes `removes` in one transaction: all of it reaches the disk or none.
  bool update(const std::vector<std::pair<QString, Json>>& puts, const QStringList& removes);
  bool clear();

  // Reads the box again from disk (another process may have written to it).
  bool reload();

private:
  friend class BoxStore;
  Box(BoxStore* store, QString name) : _store(store), _name(std::move(name)) {}

  // The parsed entry of `key`, parsing its stored text first; null when there is none (a stored
  // text that is no JSON cannot come from this store and is dropped).
  const Json* _find(const QString& key) const;
  // The value of an evicted key, read and parsed from disk again.
  std::optional<Json> _readEvicted(const QString& key) const;

  BoxStore* _store;
  QString _name;
  mutable std::map<QString, Json> _entries;
  mutable BoxTexts _texts;  // stored, not read yet
  std::map<QString, QByteArray> _bytes;
  // Keys whose JSON value is on disk only (`evict`).
  mutable std::set<QString> _onDisk;
  mutable int _parsed = 0;
};

// The key-value box store: named boxes kept in one SQLite database per store directory.
// Box names and keys are bound parameters, never part of SQL or of a file path, so any text is a
// safe name. Several processes may open the same directory at once.
//
// A box may also hold row lists: named, ordered lists of JSON rows, one SQLite row each, ordered
// by (sort time, sort id, row) through an index. They stay on disk (a box's in-memory copy never
// holds them), so opening a box costs nothing per row, one row is written without its neighbours,
// and a page of the newest rows is one indexed query. Clearing or deleting a box takes its row
// lists with it.
class BoxStore {
public:
  // Opens or creates the store in `directory`; nullptr (and `error`) when it cannot.
  static std::unique_ptr<BoxStore> open(const QString& directory, QString* error = nullptr);
  ~BoxStore();

  const QString& directory() const { return _directory; }
  QString databasePath() const;

  // The open box of this name, loading it first when needed; nullptr on a disk error.
  Box* openBox(const QString& name);
  Box* box(const QString& name) const;
  bool isBoxOpen(const QString& name) const { return _open.contains(name); }
  void closeBox(const QString& name);
  void closeAll();
  // Removes the box and its contents from disk (closing it first).
  bool deleteBoxFromDisk(const QString& name);
  // Every box that holds at least one entry on disk, or is open.
  QStringList boxNames() const;
  bool boxExists(const QString& name) const;

  // --- Row lists ---------------------------------------------------------------------------
  // Rows of `list` in ascending order into `out`; with `limit` >= 0 only the newest `limit` rows
  // ordered before `before` (when given). False on a disk error.
  bool readRows(const QString& box, const QString& list, std::vector<BoxRow>& out, const BoxRow* before = nullptr,
                int limit = -1) const;
  bool hasRows(const QString& box, const QString& list) const;
  // Names of the box's non-empty row lists (only those starting with `prefix`, when given), or
  // nullopt on a disk error.
  std::optional<QStringList> rowLists(const QString& box, const QString& prefix = {}) const;
  // Upserts and removes rows of one list in one transaction (the list emptied first on
  // `clearFirst`).
  bool writeRows(const QString& box, const QString& list, const std::vector<BoxRow>& upserts,
                 const std::vector<int64_t>& removes = {}, bool clearFirst = false);
  bool removeRowList(const QString& box, const QString& list);
  // Moves the rows of `from` to `to` in one box; when `to` already has rows they win and `from`
  // is only removed.
  bool renameRowList(const QString& box, const QString& from, const QString& to);
  // Copies a list into another box (or name), replacing what the target list held.
  bool copyRowList(const QString& fromBox, const QString& fromList, const QString& toBox, const QString& toList);
  // Writes `rows` as the whole of `list` and deletes the box's value under `key` in one
  // transaction: a value turned into rows is never lost nor kept twice.
  bool replaceValueWithRows(Box& box, const QString& key, const QString& list, const std::vector<BoxRow>& rows);
  // The row reads of `readRows` on any connection to a store's database (a worker's own).
  static bool readRowsWith(SqliteDb& db, const QString& box, const QString& list, std::vector<BoxRow>& out,
                           const BoxRow* before = nullptr, int limit = -1);
  // The row writes of `writeRows` on any connection to a store's database (a worker's own).
  static bool writeRowsWith(SqliteDb& db, const QString& box, const QString& list, const std::vector<BoxRow>& upserts,
                            const std::vector<int64_t>& removes, bool clearFirst);

  QString lastError() const { return _lastError; }

private:
  friend class Box;
  BoxStore(QString directory, std::unique_ptr<SqliteDb> db);
  bool _load(Box& box);
  // The stored text of one JSON value; none when the key holds bytes or nothing.
  std::optional<std::string> _readText(const QString& box, const QString& key) const;
  bool _write(const QString& box, const std::vector<std::pair<QString, const Json*>>& puts, const QStringList& removes,
              bool clearFirst, const std::vector<std::pair<QString, const QByteArray*>>& bytePuts = {});

  QString _directory;
  std::unique_ptr<SqliteDb> _db;
  std::map<QString, std::unique_ptr<Box>> _open;
  mutable QString _lastError;
};

}  // namespace tamrix::platform
