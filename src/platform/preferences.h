#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace tamrix::platform {

class SqliteDb;

// The preferences store: typed values under text keys, read synchronously from memory and written
// through to SQLite. A value keeps its type across restarts; reading it as another type gives
// "absent" for that type (`typeOf` tells what is stored), never a silent conversion. A text of
// `kHeldTextBytes` or more (a mirror of a whole list) stays on disk only and is read when asked for.
class Preferences : public QObject {
  Q_OBJECT
public:
  enum class Type { absent, boolean, integer, real, string, stringList };
  using Value = std::variant<bool, int64_t, double, QString, QStringList>;

  // Opens or creates `<directory>/preferences.sqlite`; nullptr (and `error`) when it cannot.
  static std::unique_ptr<Preferences> open(const QString& directory, QString* error = nullptr);
  ~Preferences() override;

  Type typeOf(const QString& key) const;
  static constexpr int64_t kHeldTextBytes = 64 * 1024;

  bool containsKey(const QString& key) const { return _values.contains(key) || _onDisk.contains(key); }
  // Whether the value of `key` is held in memory (false for a long text, or no value).
  bool inMemory(const QString& key) const { return _values.contains(key); }
  QStringList keys() const;
  std::optional<Value> get(const QString& key) const;

  std::optional<bool> getBool(const QString& key) const;
  std::optional<int64_t> getInt(const QString& key) const;
  std::optional<double> getDouble(const QString& key) const;
  std::optional<QString> getString(const QString& key) const;
  std::optional<QStringList> getStringList(const QString& key) const;

  // Each returns false when the value did not reach the disk (memory is then unchanged).
  bool setBool(const QString& key, bool value);
  bool setInt(const QString& key, int64_t value);
  bool setDouble(const QString& key, double value);
  bool setString(const QString& key, const QString& value);
  bool setStringList(const QString& key, const QStringList& value);
  bool set(const QString& key, const Value& value);
  // `setString` for a text that is UTF-8 already (valid UTF-8, as JSON dumps are): stored byte for
  // byte as `setString` of the same text stores it and read back by `getString`, without the
  // UTF-16 copy of a long text there and back again on every write of a whole list.
  bool setUtf8String(const QString& key, const QByteArray& utf8);
  bool remove(const QString& key);
  bool clear();

  // Reads every value again from disk (another process may have written).
  bool reload();

  QString lastError() const { return _lastError; }

Q_SIGNALS:
  void valueChanged(const QString& key);

private:
  explicit Preferences(std::unique_ptr<SqliteDb> db);

  // A long text's value, read from disk; nullopt when it is gone there.
  std::optional<QString> _readText(const QString& key) const;
  // Writes the row; on success memory follows with `value()` (not called for a long text).
  template <typename MakeValue>
  bool _write(const QString& key, int64_t code, const std::string& text, MakeValue value);

  std::unique_ptr<SqliteDb> _db;
  std::map<QString, Value> _values;
  std::set<QString> _onDisk;  // keys of long texts, kept on disk only
  QString _lastError;
};

}  // namespace tamrix::platform
