/*
 * Keeps typed settings in one SQLite table and answers reads from memory, except for long texts. A
 * row holds a key, a type code and the value as text, which encode and decode translate. Opening
 * creates the folder, runs the migration and loads the rows, so the object returned is ready to
 * read. The setters end in _write, which changes the database first and then the two indexes,
 * _values and _onDisk; a key sits in at most one of them. A failed write, removal or reload leaves
 * both indexes untouched and its message in _lastError.
 */
#include "platform/preferences.h"

#include "core/json.h"
#include "platform/app_paths.h"
#include "platform/sqlite_db.h"

#include <cmath>
#include <limits>

namespace tamrix::platform {
namespace {

// Stored type codes; part of the file format.
enum Code : int64_t { kBool = 1, kInt = 2, kDouble = 3, kString = 4, kStringList = 5 };

// Gives the type code and the text that a row stores: true becomes {1, "1"}, 42 becomes {2, "42"},
// and a list of a and b becomes {5, ["a","b"]}.
std::pair<int64_t, std::string> encode(const Preferences::Value& value) {
  struct {
    std::pair<int64_t, std::string> operator()(bool b) const { return {kBool, b ? "1" : "0"}; }
    std::pair<int64_t, std::string> operator()(int64_t i) const { return {kInt, std::to_string(i)}; }
    std::pair<int64_t, std::string> operator()(double d) const { return {kDouble, dumpJson(Json(d)).toStdString()}; }
    std::pair<int64_t, std::string> operator()(const QString& s) const { return {kString, s.toStdString()}; }
    std::pair<int64_t, std::string> operator()(const QStringList& list) const {
      Json array = Json::array();
      for (const QString& s : list) array.push_back(s.toStdString());
      return {kStringList, dumpJson(array).toStdString()};
    }
  } visitor;
  return std::visit(visitor, value);
}

// Reverses encode. An unknown code or malformed JSON gives nothing, while a bad integer makes
// std::stoll throw, which reload catches row by row.
std::optional<Preferences::Value> decode(int64_t code, const std::string& text) {
  switch (code) {
    case kBool:
      return Preferences::Value(text == "1");
    case kInt:
      return Preferences::Value(static_cast<int64_t>(std::stoll(text)));
    case kDouble: {
      // Doubles are written as JSON numbers; NaN and infinities as the JSON null they dump to.
      auto json = parseJson(text);
      if (!json) return std::nullopt;
      return Preferences::Value(json->is_number() ? json->get<double>() : std::numeric_limits<double>::quiet_NaN());
    }
    case kString:
      return Preferences::Value(QString::fromStdString(text));
    case kStringList: {
      auto json = parseJson(text);
      if (!json || !json->is_array()) return std::nullopt;
      QStringList list;
      for (const auto& item : *json) {
        // An item that is no string is dropped and the rest of the list is kept.
        if (item.is_string()) list.push_back(QString::fromStdString(item.get<std::string>()));
      }
      return Preferences::Value(list);
    }
    default:
      return std::nullopt;
  }
}

Preferences::Type typeOfValue(const Preferences::Value& value) {
  // The cases follow the order of the alternatives in Preferences::Value, so reordering them there
  // changes the answers here.
  switch (value.index()) {
    case 0:
      return Preferences::Type::boolean;
    case 1:
      return Preferences::Type::integer;
    case 2:
      return Preferences::Type::real;
    case 3:
      return Preferences::Type::string;
    default:
      return Preferences::Type::stringList;
  }
}

// Nothing is converted between types: a key that holds an integer gives nothing when read as a
// double.
template <typename T>
std::optional<T> typed(const std::map<QString, Preferences::Value>& values, const QString& key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  if (const T* v = std::get_if<T>(&it->second)) return *v;
  return std::nullopt;
}

}  // namespace

Preferences::Preferences(std::unique_ptr<SqliteDb> db) : _db(std::move(db)) {}

Preferences::~Preferences() = default;

std::unique_ptr<Preferences> Preferences::open(const QString& directory, QString* error) {
  if (!AppPaths::ensureDir(directory)) {
    if (error) *error = QStringLiteral("cannot create %1").arg(directory);
    return nullptr;
  }
  auto db = SqliteDb::open(directory + "/preferences.sqlite", error);
  if (!db) return nullptr;
  const bool migrated = db->migrate({
      [](SqliteDb& d) {
        return d.exec("CREATE TABLE prefs (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value TEXT NOT NULL)");
      },
  });
  if (!migrated) {
    if (error) *error = db->lastError();
    return nullptr;
  }
  // A long text (a whole list of notes, a megabyte and more) is rewritten on every change of it.
  // A page cache that holds it keeps the old pages at hand where its update reads them to free them,
  // and a WAL that outlasts a few such writes lets its checkpoint copy each page once, not once
  // per write. Both are settings of this connection only: the file stays as it is, and every
  // commit is in the WAL when the write returns, as before. Neither is needed to open the store.
  db->exec("PRAGMA cache_size=-4096");
  db->exec("PRAGMA wal_autocheckpoint=4000");
  std::unique_ptr<Preferences> prefs(new Preferences(std::move(db)));
  // Reads the table, so it must follow the migration that creates it.
  if (!prefs->reload()) {
    if (error) *error = prefs->lastError();
    return nullptr;
  }
  return prefs;
}

bool Preferences::reload() {
  // A long text's value is not read here: column 3 tells it is one.
  auto stmt = _db->prepare(
      "SELECT key, type, CASE WHEN type = ?1 AND length(CAST(value AS BLOB)) >= ?2 THEN '' ELSE value END, "
      "type = ?1 AND length(CAST(value AS BLOB)) >= ?2 FROM prefs");
  // The size is counted in bytes, hence the casts to a blob: length() of a text counts characters,
  // while _write compares the UTF-8 size with the same limit. Both must agree on which texts are
  // long. Only strings qualify; a long list stays in memory.
  stmt.bind(1, int64_t(kString)).bind(2, kHeldTextBytes);
  // Filled aside and moved in only after the last row, so a failed read keeps the former contents.
  // No valueChanged is emitted for what a reload changes.
  std::map<QString, Value> loaded;
  std::set<QString> onDisk;
  while (stmt.step()) {
    try {
      if (stmt.intColumn(3) != 0) {
        onDisk.insert(stmt.textColumn(0));
      } else if (auto value = decode(stmt.intColumn(1), stmt.utf8Column(2))) {
        loaded.emplace(stmt.textColumn(0), std::move(*value));
      }
    } catch (const std::exception&) {
      // An unreadable row reads as absent.
    }
  }
  if (stmt.failed()) {
    _lastError = _db->lastError();
    return false;
  }
  _values = std::move(loaded);
  _onDisk = std::move(onDisk);
  return true;
}

// Fetches a long text from the database on every call and keeps no copy. The type is checked too,
// so a row that no longer holds a string gives nothing.
std::optional<QString> Preferences::_readText(const QString& key) const {
  auto stmt = _db->prepare("SELECT value FROM prefs WHERE key = ?1 AND type = ?2");
  stmt.bind(1, key).bind(2, int64_t(kString));
  if (!stmt.step()) return std::nullopt;
  return QString::fromStdString(stmt.utf8Column(0));
}

Preferences::Type Preferences::typeOf(const QString& key) const {
  // Only strings are put in _onDisk, so the type is known without reading the row.
  if (_onDisk.contains(key)) return Type::string;
  auto it = _values.find(key);
  return it == _values.end() ? Type::absent : typeOfValue(it->second);
}

QStringList Preferences::keys() const {
  // The set merges both indexes and puts the keys in order.
  std::set<QString> all(_onDisk);
  for (const auto& [key, value] : _values) all.insert(key);
  QStringList out;
  for (const QString& key : all) out.push_back(key);
  return out;
}

std::optional<Preferences::Value> Preferences::get(const QString& key) const {
  if (_onDisk.contains(key)) {
    std::optional<QString> text = _readText(key);
    if (!text) return std::nullopt;
    return Value(std::move(*text));
  }
  auto it = _values.find(key);
  if (it == _values.end()) return std::nullopt;
  return it->second;
}

// The typed getters other than getString need no look at _onDisk, which holds only texts.
std::optional<bool> Preferences::getBool(const QString& key) const { return typed<bool>(_values, key); }
std::optional<int64_t> Preferences::getInt(const QString& key) const { return typed<int64_t>(_values, key); }
std::optional<double> Preferences::getDouble(const QString& key) const { return typed<double>(_values, key); }
std::optional<QString> Preferences::getString(const QString& key) const {
  if (_onDisk.contains(key)) return _readText(key);
  return typed<QString>(_values, key);
}
std::optional<QStringList> Preferences::getStringList(const QString& key) const {
  return typed<QStringList>(_values, key);
}

bool Preferences::setBool(const QString& key, bool value) { return set(key, Value(value)); }
bool Preferences::setInt(const QString& key, int64_t value) { return set(key, Value(value)); }
bool Preferences::setDouble(const QString& key, double value) { return set(key, Value(value)); }
bool Preferences::setString(const QString& key, const QString& value) { return set(key, Value(value)); }
bool Preferences::setStringList(const QString& key, const QStringList& value) { return set(key, Value(value)); }

bool Preferences::set(const QString& key, const Value& value) {
  const auto [code, text] = encode(value);
  // The callable is run only if _write keeps the value in memory.
  return _write(key, code, text, [&] { return value; });
}

bool Preferences::setUtf8String(const QString& key, const QByteArray& utf8) {
  const std::string text(utf8.constData(), size_t(utf8.size()));
  // The UTF-8 is decoded only for a text short enough to hold, so a long one skips the conversion
  // to QString.
  return _write(key, kString, text, [&] { return Value(QString::fromUtf8(utf8)); });
}

template <typename MakeValue>
bool Preferences::_write(const QString& key, int64_t code, const std::string& text, MakeValue value) {
  auto stmt = _db->prepare(
      "INSERT INTO prefs (key, type, value) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (key) DO UPDATE SET type = excluded.type, value = excluded.value");
  // `text` outlives the step: a long text is not copied once more for it.
  stmt.bind(1, key).bind(2, code).bindKept(3, text);
  stmt.step();
  if (stmt.failed()) {
    _lastError = _db->lastError();
    return false;
  }
  // A key changes index as its text crosses kHeldTextBytes, and each branch erases it from the
  // other one. Otherwise a long text overwritten with an integer would still be looked up as a
  // string, and get would find nothing.
  if (code == kString && int64_t(text.size()) >= kHeldTextBytes) {
    _values.erase(key);
    _onDisk.insert(key);
  } else {
    _onDisk.erase(key);
    _values[key] = value();
  }
  // Comes once the indexes are up to date, and also when the new value equals the old one.
  Q_EMIT valueChanged(key);
  return true;
}

bool Preferences::remove(const QString& key) {
  auto stmt = _db->prepare("DELETE FROM prefs WHERE key = ?1");
  stmt.bind(1, key);
  stmt.step();
  if (stmt.failed()) {
    _lastError = _db->lastError();
    return false;
  }
  const bool had = _values.erase(key) > 0;
  // The erase stands left of `||` so that it runs whatever `had` is. Removing an absent key
  // succeeds without a signal.
  if (_onDisk.erase(key) > 0 || had) Q_EMIT valueChanged(key);
  return true;
}

bool Preferences::clear() {
  if (!_db->exec("DELETE FROM prefs")) {
    _lastError = _db->lastError();
    return false;
  }
  // The keys are collected before the indexes are emptied, and the signals come last, so a slot
  // that reads a removed key already finds it absent.
  const QStringList old = keys();
  _values.clear();
  _onDisk.clear();
  for (const QString& key : old) Q_EMIT valueChanged(key);
  return true;
}

}  // namespace tamrix::platform
