#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tamrix::platform {

class SqliteDb;
class BoxStore;

// One named box: an ordered map of text keys to JSON values. Reads come from memory, loaded when
// the box is opened; every write goes through to disk before it returns.
class Box {
public:
  const QString& name() const { return _name; }

  std::optional<Json> get(const QString& key) const;
  Json getOr(const QString& key, Json fallback) const;
  bool containsKey(const QString& key) const { return _entries.contains(key); }
  QStringList keys() const;
  int length() const { return static_cast<int>(_entries.size()); }
  bool isEmpty() const { return _entries.empty(); }
  const std::map<QString, Json>& entries() const { return _entries; }

  // Each returns false when the write did not reach the disk (memory is then unchanged).
  bool put(const QString& key, const Json& value);
  bool putAll(const std::vector<std::pair<QString, Json>>& values);
  // `put` of a value whose compact text (`dumpJson(value)`) was made beforehand, for example on a
  // worker thread: large values then cost the caller only the disk write.
  bool putEncoded(const QString& key, Json value, const QByteArray& encoded);
  // Records in memory a value that `BoxStore::writeEncodedDetached` already wrote to disk.
  void adoptWritten(const QString& key, Json value) { _entries[key] = std::move(value); }
  bool remove(const QString& key);
  bool removeAll(const QStringList& keys);
  bool clear();

  // Reads the box again from disk (another process may have written to it).
  bool reload();

private:
  friend class BoxStore;
  Box(BoxStore* store, QString name) : _store(store), _name(std::move(name)) {}

  BoxStore* _store;
  QString _name;
  std::map<QString, Json> _entries;
};

// The key-value box store: named boxes kept in one SQLite database per store directory.
// Box names and keys are bound parameters, never part of SQL or of a file path, so any text is a
// safe name. Several processes may open the same directory at once.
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

  // Writes one pre-encoded value into a box of the store at `databasePath` through a connection
  // of its own, so that it can run on a worker thread; the open `Box` learns of it through
  // `adoptWritten`. False (and `error`) when the write failed.
  static bool writeEncodedDetached(const QString& databasePath, const QString& box, const QString& key,
                                   const QByteArray& encoded, QString* error = nullptr);

  QString lastError() const { return _lastError; }

private:
  friend class Box;
  BoxStore(QString directory, std::unique_ptr<SqliteDb> db);
  bool _load(Box& box);
  bool _write(const QString& box, const std::vector<std::pair<QString, const Json*>>& puts, const QStringList& removes,
              bool clearFirst);
  bool _writeEncoded(const QString& box, const QString& key, const QByteArray& encoded);

  QString _directory;
  std::unique_ptr<SqliteDb> _db;
  std::map<QString, std::unique_ptr<Box>> _open;
  mutable QString _lastError;
};

}  // namespace tamrix::platform
