#include "platform/box_store.h"

#include "platform/app_paths.h"
#include "platform/sqlite_db.h"

#include <QDir>

namespace tamrix::platform {

std::optional<Json> Box::get(const QString& key) const {
  auto it = _entries.find(key);
  if (it == _entries.end()) return std::nullopt;
  return it->second;
}

Json Box::getOr(const QString& key, Json fallback) const {
  auto it = _entries.find(key);
  return it == _entries.end() ? std::move(fallback) : it->second;
}

QStringList Box::keys() const {
  QStringList out;
  out.reserve(static_cast<qsizetype>(_entries.size()));
  for (const auto& [key, value] : _entries) out.push_back(key);
  return out;
}

bool Box::put(const QString& key, const Json& value) {
  if (!_store->_write(_name, {{key, &value}}, {}, false)) return false;
  _entries[key] = value;
  return true;
}

bool Box::putAll(const std::vector<std::pair<QString, Json>>& values) {
  std::vector<std::pair<QString, const Json*>> puts;
  puts.reserve(values.size());
  for (const auto& [key, value] : values) puts.emplace_back(key, &value);
  if (!_store->_write(_name, puts, {}, false)) return false;
  for (const auto& [key, value] : values) _entries[key] = value;
  return true;
}

bool Box::putEncoded(const QString& key, Json value, const QByteArray& encoded) {
  if (!_store->_writeEncoded(_name, key, encoded)) return false;
  _entries[key] = std::move(value);
  return true;
}

bool Box::remove(const QString& key) { return removeAll({key}); }

bool Box::removeAll(const QStringList& keys) {
  if (!_store->_write(_name, {}, keys, false)) return false;
  for (const QString& key : keys) _entries.erase(key);
  return true;
}

bool Box::clear() {
  if (!_store->_write(_name, {}, {}, true)) return false;
  _entries.clear();
  return true;
}

bool Box::reload() { return _store->_load(*this); }

BoxStore::BoxStore(QString directory, std::unique_ptr<SqliteDb> db)
    : _directory(std::move(directory)), _db(std::move(db)) {}

BoxStore::~BoxStore() = default;

QString BoxStore::databasePath() const { return _directory + "/boxes.sqlite"; }

std::unique_ptr<BoxStore> BoxStore::open(const QString& directory, QString* error) {
  if (!AppPaths::ensureDir(directory)) {
    if (error) *error = QStringLiteral("cannot create %1").arg(directory);
    return nullptr;
  }
  auto db = SqliteDb::open(directory + "/boxes.sqlite", error);
  if (!db) return nullptr;
  const bool migrated = db->migrate({
      [](SqliteDb& d) {
        return d.exec(
            "CREATE TABLE entries (box TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
            "PRIMARY KEY (box, key)) WITHOUT ROWID");
      },
  });
  if (!migrated) {
    if (error) *error = db->lastError();
    return nullptr;
  }
  return std::unique_ptr<BoxStore>(new BoxStore(directory, std::move(db)));
}

bool BoxStore::_load(Box& box) {
  auto stmt = _db->prepare("SELECT key, value FROM entries WHERE box = ?1");
  stmt.bind(1, box._name);
  std::map<QString, Json> loaded;
  while (stmt.step()) {
    auto value = parseJson(stmt.utf8Column(1));
    // A row that is no JSON cannot come from this store; skip it rather than fail the box.
    if (value) loaded.emplace(stmt.textColumn(0), std::move(*value));
  }
  if (stmt.failed()) {
    _lastError = _db->lastError();
    return false;
  }
  box._entries = std::move(loaded);
  return true;
}

bool BoxStore::_write(const QString& boxName, const std::vector<std::pair<QString, const Json*>>& puts,
                      const QStringList& removes, bool clearFirst) {
  const bool ok = _db->transaction([&] {
    if (clearFirst) {
      auto del = _db->prepare("DELETE FROM entries WHERE box = ?1");
      del.bind(1, boxName);
      del.step();
      if (del.failed()) return false;
    }
    if (!removes.isEmpty()) {
      auto del = _db->prepare("DELETE FROM entries WHERE box = ?1 AND key = ?2");
      for (const QString& key : removes) {
        del.reset();
        del.bind(1, boxName).bind(2, key);
        del.step();
        if (del.failed()) return false;
      }
    }
    if (!puts.empty()) {
      auto ins = _db->prepare(
          "INSERT INTO entries (box, key, value) VALUES (?1, ?2, ?3) "
          "ON CONFLICT (box, key) DO UPDATE SET value = excluded.value");
      for (const auto& [key, value] : puts) {
        ins.reset();
        const QByteArray text = dumpJson(*value);
        ins.bind(1, boxName).bind(2, key).bind(3, std::string(text.constData(), static_cast<size_t>(text.size())));
        ins.step();
        if (ins.failed()) return false;
      }
    }
    return true;
  });
  if (!ok) _lastError = _db->lastError();
  return ok;
}

namespace {

bool upsertEncoded(SqliteDb& db, const QString& boxName, const QString& key, const QByteArray& encoded) {
  return db.transaction([&] {
    auto ins = db.prepare(
        "INSERT INTO entries (box, key, value) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (box, key) DO UPDATE SET value = excluded.value");
    ins.bind(1, boxName).bind(2, key).bind(3, std::string(encoded.constData(), static_cast<size_t>(encoded.size())));
    ins.step();
    return !ins.failed();
  });
}

}  // namespace

bool BoxStore::_writeEncoded(const QString& boxName, const QString& key, const QByteArray& encoded) {
  const bool ok = upsertEncoded(*_db, boxName, key, encoded);
  if (!ok) _lastError = _db->lastError();
  return ok;
}

bool BoxStore::writeEncodedDetached(const QString& databasePath, const QString& boxName, const QString& key,
                                    const QByteArray& encoded, QString* error) {
  auto db = SqliteDb::open(databasePath, error);
  if (!db) return false;
  const bool ok = upsertEncoded(*db, boxName, key, encoded);
  if (!ok && error) *error = db->lastError();
  return ok;
}

Box* BoxStore::openBox(const QString& name) {
  if (auto it = _open.find(name); it != _open.end()) return it->second.get();
  std::unique_ptr<Box> box(new Box(this, name));
  if (!_load(*box)) return nullptr;
  Box* raw = box.get();
  _open.emplace(name, std::move(box));
  return raw;
}

Box* BoxStore::box(const QString& name) const {
  auto it = _open.find(name);
  return it == _open.end() ? nullptr : it->second.get();
}

void BoxStore::closeBox(const QString& name) { _open.erase(name); }

void BoxStore::closeAll() { _open.clear(); }

bool BoxStore::deleteBoxFromDisk(const QString& name) {
  closeBox(name);
  return _write(name, {}, {}, true);
}

QStringList BoxStore::boxNames() const {
  QStringList names;
  auto stmt = _db->prepare("SELECT DISTINCT box FROM entries ORDER BY box");
  while (stmt.step()) names.push_back(stmt.textColumn(0));
  for (const auto& [name, box] : _open) {
    if (!names.contains(name)) names.push_back(name);
  }
  return names;
}

bool BoxStore::boxExists(const QString& name) const {
  if (_open.contains(name)) return true;
  auto stmt = _db->prepare("SELECT 1 FROM entries WHERE box = ?1 LIMIT 1");
  stmt.bind(1, name);
  return stmt.step();
}

}  // namespace tamrix::platform
