/*
 * Keeps key-value boxes in memory in front of one SQLite table, and ordered row lists that go
 * straight to a second table. Within a box a key is held as parsed JSON, as unparsed text, as
 * bytes, or only as a name whose value is on disk. Writes run their transaction first and touch
 * memory after it succeeds, so a failed write leaves both as they were. Reads may parse a text and
 * move its key to the parsed map, so even const reads change a box. Boxes belong to their store
 * and use its connection.
 */
#include "platform/box_store.h"

#include "platform/app_paths.h"
#include "platform/sqlite_db.h"

#include <QDir>

#include <algorithm>
#include <limits>

namespace tamrix::platform {

// Looks only at parsed and unparsed values, so callers must check `_onDisk` first. The returned
// pointer leads into a map node: adding other keys leaves it valid, erasing this key does not.
const Json* Box::_find(const QString& key) const {
  if (auto it = _entries.find(key); it != _entries.end()) return &it->second;
  const std::optional<std::string_view> text = _texts.find(key);
  if (!text) return nullptr;
  // The text is copied out of `_texts` for the parser, and the key is erased only after that,
  // because `text` is a view.
  std::optional<Json> value = parseJson(std::string(*text));
  ++_parsed;
  _texts.erase(key);
  return value ? &_entries.emplace(key, std::move(*value)).first->second : nullptr;
}

// The result is not stored and the key stays in `_onDisk`, so two reads in a row mean two queries
// and two parses, each counted in `_parsed`.
std::optional<Json> Box::_readEvicted(const QString& key) const {
  const std::optional<std::string> text = _store->_readText(_name, key);
  if (!text) return std::nullopt;
  ++_parsed;
  return parseJson(*text);
}

void Box::evict(const QString& key) {
  // Skips bytes keys, unknown keys and keys already evicted. Without this an unknown key would
  // enter `_onDisk` and count as present.
  if (!_entries.contains(key) && !_texts.contains(key)) return;
  // Nothing has to be written here: a held value reached the disk before it reached memory.
  _entries.erase(key);
  _texts.erase(key);
  _onDisk.insert(key);
}

std::optional<Json> Box::get(const QString& key) const {
  if (_onDisk.contains(key)) return _readEvicted(key);
  const Json* value = _find(key);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<std::string> Box::text(const QString& key) const {
  // Checked first because an evicted key is in neither of the two maps below.
  if (_onDisk.contains(key)) return _store->_readText(_name, key);
  if (const std::optional<std::string_view> stored = _texts.find(key)) return std::string(*stored);
  // A parsed value no longer has its stored text, since `_find` drops it, so it is serialized
  // again.
  if (auto it = _entries.find(key); it != _entries.end()) return dumpJsonUtf8(it->second);
  return std::nullopt;
}

// The fallback is returned for a key that is absent, holds bytes, has text that does not parse, or
// is evicted and cannot be read.
Json Box::getOr(const QString& key, Json fallback) const {
  if (_onDisk.contains(key)) {
    std::optional<Json> read = _readEvicted(key);
    return read ? std::move(*read) : std::move(fallback);
  }
  const Json* value = _find(key);
  return value ? *value : std::move(fallback);
}

QStringList Box::keys() const {
  QStringList out;
  out.reserve(static_cast<qsizetype>(_entries.size() + _texts.size() + _bytes.size()));
  const std::vector<QString> storedKeys = _texts.keys();
  auto parsed = _entries.begin();
  auto stored = storedKeys.begin();
  // Merges two sorted runs, which needs `_texts.keys()` in the same order as the map. Parsed {a,
  // d} and stored {b, c} give a, b, c, d.
  while (parsed != _entries.end() || stored != storedKeys.end()) {
    if (stored == storedKeys.end() || (parsed != _entries.end() && parsed->first < *stored)) {
      out.push_back((parsed++)->first);
    } else {
      out.push_back(*stored++);
    }
  }
  // Bytes and evicted keys are appended out of order, so the whole list is sorted again; a box
  // without them skips that cost.
  if (!_bytes.empty() || !_onDisk.empty()) {
    for (const auto& [key, value] : _bytes) out.push_back(key);
    for (const QString& key : _onDisk) out.push_back(key);
    std::sort(out.begin(), out.end());
  }
  return out;
}

std::optional<QByteArray> Box::bytes(const QString& key) const {
  auto it = _bytes.find(key);
  if (it == _bytes.end()) return std::nullopt;
  return it->second;
}

bool Box::putBytes(const QString& key, const QByteArray& value) {
  // The disk comes first. Afterwards the key leaves the other three containers, so that it never
  // holds two kinds of value at once.
  if (!_store->_write(_name, {}, {}, false, {{key, &value}})) return false;
  _texts.erase(key);
  _entries.erase(key);
  _onDisk.erase(key);
  _bytes[key] = value;
  return true;
}

// The reference is to the box's own map, so later writes show in it, and a key evicted later
// disappears from it until the next call.
const std::map<QString, Json>& Box::entries() const {
  // Every value is asked for: the evicted ones are held again.
  for (const QString& key : _onDisk) {
    if (std::optional<Json> value = _readEvicted(key)) _entries.emplace(key, std::move(*value));
  }
  _onDisk.clear();
  _texts.forEach([this](const QString& key, std::string_view text) {
    ++_parsed;
    // A stored text that is no JSON cannot come from this store and is dropped, as `_find` does.
    if (std::optional<Json> value = parseJson(std::string(text))) _entries.emplace(key, std::move(*value));
  });
  // Emptied after the walk rather than key by key inside it, while `forEach` is still going
  // through the texts.
  _texts.clear();
  return _entries;
}

bool Box::put(const QString& key, const Json& value) {
  if (!_store->_write(_name, {{key, &value}}, {}, false)) return false;
  _texts.erase(key);
  _bytes.erase(key);
  _onDisk.erase(key);
  _entries[key] = value;
  return true;
}

bool Box::putAll(const std::vector<std::pair<QString, Json>>& values) {
  std::vector<std::pair<QString, const Json*>> puts;
  puts.reserve(values.size());
  // Only pointers are collected, so no JSON is copied; they stay valid because `values` outlives
  // the write.
  for (const auto& [key, value] : values) puts.emplace_back(key, &value);
  if (!_store->_write(_name, puts, {}, false)) return false;
  // Same order as the disk write, so for a repeated key the last value wins in both places: (a,
  // 1), (a, 2) leaves a = 2.
  for (const auto& [key, value] : values) {
    _texts.erase(key);
    _bytes.erase(key);
    _onDisk.erase(key);
    _entries[key] = value;
  }
  return true;
}

// Removing a key that does not exist succeeds, as a DELETE that matches no row is no error.
bool Box::remove(const QString& key) { return removeAll({key}); }

bool Box::removeAll(const QStringList& keys) {
  if (!_store->_write(_name, {}, keys, false)) return false;
  for (const QString& key : keys) {
    _entries.erase(key);
    _texts.erase(key);
    _bytes.erase(key);
    _onDisk.erase(key);
  }
  return true;
}

bool Box::update(const std::vector<std::pair<QString, Json>>& values, const QStringList& removes) {
  std::vector<std::pair<QString, const Json*>> puts;
  puts.reserve(values.size());
  for (const auto& [key, value] : values) puts.emplace_back(key, &value);
  if (!_store->_write(_name, puts, removes, false)) return false;
  // Removes go before puts, as in `_write`. A key named in both therefore ends up with its new
  // value in memory and on disk alike.
  for (const QString& key : removes) {
    _entries.erase(key);
    _texts.erase(key);
    _bytes.erase(key);
    _onDisk.erase(key);
  }
  for (const auto& [key, value] : values) {
    _texts.erase(key);
    _bytes.erase(key);
    _onDisk.erase(key);
    _entries[key] = value;
  }
  return true;
}

bool Box::clear() {
  if (!_store->_write(_name, {}, {}, true)) return false;
  _entries.clear();
  _texts.clear();
  _bytes.clear();
  _onDisk.clear();
  return true;
}

// The `Box` object stays the same, so pointers to it remain valid. Short values that had been
// evicted are held as text again, because `_load` places every key anew by its size.
bool Box::reload() { return _store->_load(*this); }

BoxStore::BoxStore(QString directory, std::unique_ptr<SqliteDb> db)
    : _directory(std::move(directory)), _db(std::move(db)) {}

// Defined here, where `SqliteDb` is a complete type, as the `unique_ptr` member needs for its
// deletion.
BoxStore::~BoxStore() = default;

QString BoxStore::databasePath() const { return _directory + "/boxes.sqlite"; }

std::unique_ptr<BoxStore> BoxStore::open(const QString& directory, QString* error) {
  if (!AppPaths::ensureDir(directory)) {
    if (error) *error = QStringLiteral("cannot create %1").arg(directory);
    return nullptr;
  }
  auto db = SqliteDb::open(directory + "/boxes.sqlite", error);
  if (!db) return nullptr;
  // The steps depend on their order: the third reads and drops the `entries` table that the first
  // one creates.
  const bool migrated = db->migrate({
      [](SqliteDb& d) {
        return d.exec(
            "CREATE TABLE entries (box TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
            "PRIMARY KEY (box, key)) WITHOUT ROWID");
      },
      [](SqliteDb& d) {
        // The primary key finds a single row for an upsert or a delete. The index carries the sort
        // columns in reading order, so ordered reads and pages need no separate sort.
        return d.exec(
            "CREATE TABLE list_rows (box TEXT NOT NULL, list TEXT NOT NULL, row INTEGER NOT NULL, "
            "sort_time INTEGER NOT NULL, sort_id TEXT NOT NULL, value TEXT NOT NULL, "
            "PRIMARY KEY (box, list, row)) WITHOUT ROWID; "
            "CREATE INDEX list_rows_order ON list_rows (box, list, sort_time, sort_id, row)");
      },
      [](SqliteDb& d) {
        // Entries move to a table with a rowid, their text's size in bytes ahead of the value. In the
        // earlier table without one, every seek compared its key with whole cells, so a key beside a
        // stored list of megabytes read all of it; and telling a long text at open read each text
        // through to its end. Now the key index holds keys only, and the size is read from the
        // row's first page.
        return d.exec(
            "CREATE TABLE entries_sized (box TEXT NOT NULL, key TEXT NOT NULL, size INTEGER, value TEXT NOT NULL, "
            "PRIMARY KEY (box, key)); "
            "INSERT INTO entries_sized (box, key, size, value) SELECT box, key, "
            "CASE WHEN typeof(value) = 'text' THEN length(CAST(value AS BLOB)) END, value FROM entries; "
            "DROP TABLE entries; "
            "ALTER TABLE entries_sized RENAME TO entries");
      },
  });
  if (!migrated) {
    if (error) *error = db->lastError();
    return nullptr;
  }
  return std::unique_ptr<BoxStore>(new BoxStore(directory, std::move(db)));
}

// Fills local containers and moves them into the box only at the end, so a read that fails halfway
// leaves the box's earlier contents in place.
bool BoxStore::_load(Box& box) {
  // A long text comes as NULL (a stored value never is one): it is read when asked for, and its
  // pages are not read now. A text without a size (written by an older build of this store) is
  // measured, which reads it. The rows come in key order, so each goes in at the end of its map (a
  // key the two orders disagree on, outside the Basic Multilingual Plane, still goes to its place).
  auto stmt = _db->prepare(
      "SELECT key, CASE WHEN size >= ?2 THEN NULL WHEN size IS NULL AND typeof(value) = 'text' AND "
      "length(CAST(value AS BLOB)) >= ?2 THEN NULL ELSE value END FROM entries WHERE box = ?1 ORDER BY key");
  // The limit is 65536 bytes: a text of 65535 bytes is loaded, one of 65536 comes back as NULL and
  // goes to `_onDisk`.
  stmt.bind(1, box._name).bind(2, Box::kHeldTextBytes);
  BoxTexts loaded;
  std::map<QString, QByteArray> bytes;
  std::set<QString> onDisk;
  while (stmt.step()) {
    if (stmt.isNull(1)) {
      onDisk.emplace_hint(onDisk.end(), stmt.textColumn(0));
    } else if (stmt.isBlob(1)) {
      // Bytes are loaded at any length: their size is NULL and their type is not text, so the
      // query falls through to the value itself.
      bytes.emplace_hint(bytes.end(), stmt.textColumn(0), stmt.blobColumn(1));
    } else {
      loaded.put(stmt.textColumn(0), stmt.utf8Column(1));
    }
  }
  // `step` returns false both at the end of the rows and on an error; only this check tells a
  // short read from a complete one.
  if (stmt.failed()) {
    _lastError = _db->lastError();
    return false;
  }
  loaded.squeeze();
  box._texts = std::move(loaded);
  box._bytes = std::move(bytes);
  // Parsed values go too, since they may be older than the texts just read; they are parsed again
  // on demand.
  box._entries.clear();
  box._onDisk = std::move(onDisk);
  return true;
}

std::optional<std::string> BoxStore::_readText(const QString& box, const QString& key) const {
  auto stmt = _db->prepare("SELECT value FROM entries WHERE box = ?1 AND key = ?2");
  stmt.bind(1, box);
  stmt.bind(2, key);
  // The blob test keeps bytes from being returned as JSON text. A missing row and a failed read
  // both give none.
  if (!stmt.step() || stmt.isBlob(0)) return std::nullopt;
  return stmt.utf8Column(0);
}

// Does every change to `entries` made through a `Box`. The order inside the transaction is clear,
// removes, JSON puts, byte puts, so later steps win over earlier ones; a false from any step fails
// the whole.
bool BoxStore::_write(const QString& boxName, const std::vector<std::pair<QString, const Json*>>& puts,
                      const QStringList& removes, bool clearFirst,
                      const std::vector<std::pair<QString, const QByteArray*>>& bytePuts) {
  const bool ok = _db->transaction([&] {
    if (clearFirst) {
      // Row lists are cleared along with the entries, because both tables hold contents of the
      // same box.
      for (const char* sql : {"DELETE FROM entries WHERE box = ?1", "DELETE FROM list_rows WHERE box = ?1"}) {
        auto del = _db->prepare(sql);
        del.bind(1, boxName);
        del.step();
        if (del.failed()) return false;
      }
    }
    if (!removes.isEmpty()) {
      auto del = _db->prepare("DELETE FROM entries WHERE box = ?1 AND key = ?2");
      for (const QString& key : removes) {
        // SQLite takes new bindings only on a statement that has been reset, so each turn of the
        // loop starts with this.
        del.reset();
        del.bind(1, boxName).bind(2, key);
        del.step();
        if (del.failed()) return false;
      }
    }
    if (!puts.empty()) {
      auto ins = _db->prepare(
          "INSERT INTO entries (box, key, size, value) VALUES (?1, ?2, ?4, ?3) "
          "ON CONFLICT (box, key) DO UPDATE SET size = excluded.size, value = excluded.value");
      for (const auto& [key, value] : puts) {
        ins.reset();
        // Written as it was dumped, without copies: a list of thousands of chats is megabytes of
        // text, and each copy was one more at the peak of the write.
        const std::string text = dumpJsonUtf8(*value);
        // The size goes in as `?4` and counts bytes, the unit `_load` compares with its limit. An
        // upsert must always set it with the value, or the next load would judge the new text by
        // the old length.
        ins.bind(1, boxName).bind(2, key).bindKept(3, text).bind(4, int64_t(text.size()));
        ins.step();
        // Read before the reset below, so that the answer is about the insert and not about the
        // reset.
        const bool failed = ins.failed();
        // The text goes with this turn: the statement lets go of it first.
        ins.reset();
        if (failed) return false;
      }
    }
    if (!bytePuts.empty()) {
      // The column keeps a blob as a blob (TEXT affinity converts numbers only), which is how a
      // load tells bytes from JSON text.
      auto ins = _db->prepare(
          "INSERT INTO entries (box, key, size, value) VALUES (?1, ?2, NULL, ?3) "
          "ON CONFLICT (box, key) DO UPDATE SET size = NULL, value = excluded.value");
      for (const auto& [key, value] : bytePuts) {
        ins.reset();
        // The size stays NULL for bytes, also when they replace a JSON text that had one.
        ins.bind(1, boxName).bind(2, key).bindBlob(3, *value);
        ins.step();
        if (ins.failed()) return false;
      }
    }
    return true;
  });
  if (!ok) _lastError = _db->lastError();
  return ok;
}

// Repeated calls return the same pointer while the box is open, without reading the disk.
Box* BoxStore::openBox(const QString& name) {
  if (auto it = _open.find(name); it != _open.end()) return it->second.get();
  std::unique_ptr<Box> box(new Box(this, name));
  // The box is registered only after a complete load, so a failed open leaves nothing in `_open`
  // and the next call tries again.
  if (!_load(*box)) return nullptr;
  // Taken before the move below empties `box`.
  Box* raw = box.get();
  _open.emplace(name, std::move(box));
  return raw;
}

Box* BoxStore::box(const QString& name) const {
  auto it = _open.find(name);
  return it == _open.end() ? nullptr : it->second.get();
}

// Destroys the `Box`, so pointers from `openBox` or `box` must not be used afterwards. No data is
// lost, as each write was already on disk.
void BoxStore::closeBox(const QString& name) { _open.erase(name); }

void BoxStore::closeAll() { _open.clear(); }

bool BoxStore::deleteBoxFromDisk(const QString& name) {
  closeBox(name);
  return _write(name, {}, {}, true);
}

QStringList BoxStore::boxNames() const {
  QStringList names;
  auto stmt = _db->prepare("SELECT box FROM entries UNION SELECT box FROM list_rows ORDER BY box");
  while (stmt.step()) names.push_back(stmt.textColumn(0));
  // Adds open boxes that have nothing on disk yet. They go at the end, so the result is not sorted
  // as a whole: a and c on disk with an empty open b give a, c, b.
  for (const auto& [name, box] : _open) {
    if (!names.contains(name)) names.push_back(name);
  }
  return names;
}

bool BoxStore::boxExists(const QString& name) const {
  if (_open.contains(name)) return true;
  // EXISTS stops at the first match, so the size of the box does not matter. A box with row lists
  // but no entries counts as existing.
  auto stmt = _db->prepare(
      "SELECT 1 WHERE EXISTS (SELECT 1 FROM entries WHERE box = ?1) OR EXISTS (SELECT 1 FROM list_rows WHERE box = "
      "?1)");
  stmt.bind(1, name);
  return stmt.step();
}

namespace {

// The untimed sort first: the column is NOT NULL so that row-value comparisons stay plain.
constexpr int64_t kUntimed = std::numeric_limits<int64_t>::min();

// The smallest int64 stands for "no time" in the table, and `readRowsWith` turns it back into an
// empty optional. A row given exactly that time would therefore read back as untimed.
int64_t sortTimeColumn(const std::optional<int64_t>& time) { return time.value_or(kUntimed); }

}  // namespace

// A negative limit reads the whole list and ignores `before`. Otherwise the query walks from the
// newest row down and the page is turned round at the end. For times 1 to 5 and limit 2, the first
// page is 4, 5; passing row 4 as `before` then gives 2, 3.
bool BoxStore::readRowsWith(SqliteDb& db, const QString& boxName, const QString& list, std::vector<BoxRow>& out,
                            const BoxRow* before, int limit) {
  SqliteDb::Statement stmt;
  if (limit < 0) {
    stmt = db.prepare(
        "SELECT row, sort_time, sort_id, value FROM list_rows WHERE box = ?1 AND list = ?2 "
        "ORDER BY sort_time, sort_id, row");
    stmt.bind(1, boxName).bind(2, list);
  } else if (before) {
    // The three columns compare from left to right, so equal times fall back to the id and then
    // the row: (5, "a", 9) comes before (5, "b", 2). A page border among equal times thus neither
    // skips nor repeats rows.
    stmt = db.prepare(
        "SELECT row, sort_time, sort_id, value FROM list_rows WHERE box = ?1 AND list = ?2 "
        "AND (sort_time, sort_id, row) < (?3, ?4, ?5) ORDER BY sort_time DESC, sort_id DESC, row DESC LIMIT ?6");
    stmt.bind(1, boxName)
        .bind(2, list)
        .bind(3, sortTimeColumn(before->sortTime))
        .bind(4, before->sortId)
        .bind(5, before->row)
        .bind(6, int64_t(limit));
  } else {
    stmt = db.prepare(
        "SELECT row, sort_time, sort_id, value FROM list_rows WHERE box = ?1 AND list = ?2 "
        "ORDER BY sort_time DESC, sort_id DESC, row DESC LIMIT ?3");
    stmt.bind(1, boxName).bind(2, list).bind(3, int64_t(limit));
  }
  // Rows are appended to what the caller already has in `out`; remembering the start keeps the
  // reversal away from those.
  const size_t first = out.size();
  while (stmt.step()) {
    BoxRow row;
    row.row = stmt.intColumn(0);
    const int64_t time = stmt.intColumn(1);
    if (time != kUntimed) row.sortTime = time;
    row.sortId = stmt.textColumn(2);
    row.value = stmt.utf8Column(3);
    out.push_back(std::move(row));
  }
  // On an error `out` keeps the rows read so far, in query order.
  if (stmt.failed()) return false;
  if (limit >= 0) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
  return true;
}

bool BoxStore::readRows(const QString& boxName, const QString& list, std::vector<BoxRow>& out, const BoxRow* before,
                        int limit) const {
  const bool ok = readRowsWith(*_db, boxName, list, out, before, limit);
  if (!ok) _lastError = _db->lastError();
  return ok;
}

// A list exists only through its rows, so an emptied list and one never written look the same
// here.
bool BoxStore::hasRows(const QString& boxName, const QString& list) const {
  auto stmt = _db->prepare("SELECT 1 FROM list_rows WHERE box = ?1 AND list = ?2 LIMIT 1");
  stmt.bind(1, boxName).bind(2, list);
  return stmt.step();
}

std::optional<QStringList> BoxStore::rowLists(const QString& boxName, const QString& prefix) const {
  // One index seek per list, not a walk over every row of the box; a prefix bounds the range, so
  // the lists outside it are never visited.
  const bool bounded = !prefix.isEmpty() && prefix.back().unicode() < 0x7f;
  QString end = prefix;
  // Gives the first text after all names with the prefix: "chat:" becomes "chat;", as ';' follows
  // ':'. The check against 0x7f keeps the raised character within ASCII; other prefixes and an
  // empty one run without an upper bound.
  if (bounded) end.back() = QChar(prefix.back().unicode() + 1);
  auto stmt = _db->prepare(bounded ? "SELECT list FROM list_rows WHERE box = ?1 AND list > ?2 AND list < ?3 "
                                     "ORDER BY list LIMIT 1"
                                   : "SELECT list FROM list_rows WHERE box = ?1 AND list > ?2 ORDER BY list LIMIT 1");
  QStringList lists;
  QString after;
  // Each turn asks for the smallest name above the last one found, which jumps over all rows of
  // that list. With lists a and b, a turn after a finds b, and the turn after b finds nothing and
  // ends the loop.
  for (;;) {
    stmt.reset();
    stmt.bind(1, boxName).bind(2, after);
    if (bounded) stmt.bind(3, end);
    if (!stmt.step()) break;
    // Moves on even when the name is not kept below; otherwise the same name would be found
    // forever.
    after = stmt.textColumn(0);
    if (after.startsWith(prefix)) lists.push_back(after);
  }
  // The loop also ends on an error, and a partial list must not pass for the full one.
  if (stmt.failed()) {
    _lastError = _db->lastError();
    return std::nullopt;
  }
  return lists;
}

namespace {

// Opens no transaction itself, so that callers can join it with other changes; they must provide
// one. Rows are cleared, then removed, then upserted, so a row key in both `removes` and `upserts`
// ends up stored.
bool writeRowsIn(SqliteDb& db, const QString& boxName, const QString& list, const std::vector<BoxRow>& upserts,
                 const std::vector<int64_t>& removes, bool clearFirst) {
  if (clearFirst) {
    auto del = db.prepare("DELETE FROM list_rows WHERE box = ?1 AND list = ?2");
    del.bind(1, boxName).bind(2, list);
    del.step();
    if (del.failed()) return false;
  }
  if (!removes.empty()) {
    auto del = db.prepare("DELETE FROM list_rows WHERE box = ?1 AND list = ?2 AND row = ?3");
    for (int64_t row : removes) {
      del.reset();
      del.bind(1, boxName).bind(2, list).bind(3, row);
      del.step();
      if (del.failed()) return false;
    }
  }
  if (!upserts.empty()) {
    auto ins = db.prepare(
        "INSERT INTO list_rows (box, list, row, sort_time, sort_id, value) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT (box, list, row) DO UPDATE SET sort_time = excluded.sort_time, sort_id = excluded.sort_id, "
        "value = excluded.value");
    // Box and list are the same for every row, so they are converted once, outside the loop.
    const std::string boxText = boxName.toStdString();
    const std::string listText = list.toStdString();
    for (const BoxRow& row : upserts) {
      ins.reset();
      ins.bind(1, boxText)
          .bind(2, listText)
          .bind(3, row.row)
          .bind(4, sortTimeColumn(row.sortTime))
          .bind(5, row.sortId)
          .bind(6, row.value);
      ins.step();
      if (ins.failed()) return false;
    }
  }
  return true;
}

}  // namespace

bool BoxStore::writeRowsWith(SqliteDb& db, const QString& boxName, const QString& list,
                             const std::vector<BoxRow>& upserts, const std::vector<int64_t>& removes, bool clearFirst) {
  return db.transaction([&] { return writeRowsIn(db, boxName, list, upserts, removes, clearFirst); });
}

bool BoxStore::writeRows(const QString& boxName, const QString& list, const std::vector<BoxRow>& upserts,
                         const std::vector<int64_t>& removes, bool clearFirst) {
  const bool ok = writeRowsWith(*_db, boxName, list, upserts, removes, clearFirst);
  if (!ok) _lastError = _db->lastError();
  return ok;
}

// Emptying the list is enough to remove it, because a list's name is stored only in its rows.
bool BoxStore::removeRowList(const QString& boxName, const QString& list) {
  return writeRows(boxName, list, {}, {}, true);
}

bool BoxStore::renameRowList(const QString& boxName, const QString& from, const QString& to) {
  // Without this the list would find its own rows under `to` and take the DELETE branch, losing
  // them.
  if (from == to) return true;
  const bool ok = _db->transaction([&] {
    auto exists = _db->prepare("SELECT 1 FROM list_rows WHERE box = ?1 AND list = ?2 LIMIT 1");
    exists.bind(1, boxName).bind(2, to);
    const bool targetHasRows = exists.step();
    // A failed lookup also makes `step` return false, and would otherwise pass for an empty
    // target.
    if (exists.failed()) return false;
    // Moving rows into a list that has some could collide on (box, list, row), so the UPDATE runs
    // only for an empty target.
    auto stmt = _db->prepare(targetHasRows ? "DELETE FROM list_rows WHERE box = ?1 AND list = ?2"
                                           : "UPDATE list_rows SET list = ?3 WHERE box = ?1 AND list = ?2");
    stmt.bind(1, boxName).bind(2, from);
    // Only the UPDATE text has a third parameter.
    if (!targetHasRows) stmt.bind(3, to);
    stmt.step();
    return !stmt.failed();
  });
  if (!ok) _lastError = _db->lastError();
  return ok;
}

bool BoxStore::copyRowList(const QString& fromBox, const QString& fromList, const QString& toBox,
                           const QString& toList) {
  // Copying a list onto itself would first delete the rows it is about to read.
  if (fromBox == toBox && fromList == toList) return true;
  const bool ok = _db->transaction([&] {
    // The insert below has no conflict clause, so the target must be empty. An empty source
    // therefore leaves an empty target.
    auto del = _db->prepare("DELETE FROM list_rows WHERE box = ?1 AND list = ?2");
    del.bind(1, toBox).bind(2, toList);
    del.step();
    if (del.failed()) return false;
    // Row keys and sort columns are carried over unchanged, so the copy reads in the same order.
    auto copy = _db->prepare(
        "INSERT INTO list_rows (box, list, row, sort_time, sort_id, value) "
        "SELECT ?3, ?4, row, sort_time, sort_id, value FROM list_rows WHERE box = ?1 AND list = ?2");
    copy.bind(1, fromBox).bind(2, fromList).bind(3, toBox).bind(4, toList);
    copy.step();
    return !copy.failed();
  });
  if (!ok) _lastError = _db->lastError();
  return ok;
}

bool BoxStore::replaceValueWithRows(Box& box, const QString& key, const QString& list,
                                    const std::vector<BoxRow>& rows) {
  const bool ok = _db->transaction([&] {
    // Uses the helper without a transaction, as this lambda already runs in one that must also
    // cover the delete below.
    if (!writeRowsIn(*_db, box._name, list, rows, {}, true)) return false;
    auto del = _db->prepare("DELETE FROM entries WHERE box = ?1 AND key = ?2");
    del.bind(1, box._name).bind(2, key);
    del.step();
    return !del.failed();
  });
  if (!ok) {
    _lastError = _db->lastError();
    return false;
  }
  box._entries.erase(key);
  box._texts.erase(key);
  box._bytes.erase(key);
  return true;
}

}  // namespace tamrix::platform
