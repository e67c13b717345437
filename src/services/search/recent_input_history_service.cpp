/*
 * Keeps the recent inputs of each scope in a map that mirrors one JSON preference. The first read
 * or write loads the map; each remembered value then rewrites the whole preference and emits
 * `changed()`. Both entry points trim the scope, so " chat " and "chat" share a list.
 */
#include "services/search/recent_input_history_service.h"

#include "core/json.h"
#include "platform/preferences.h"

#include <QRegularExpression>

namespace tamrix {

RecentInputHistoryService::RecentInputHistoryService(platform::Preferences& preferences, QObject* parent)
    : QObject(parent), _prefs(preferences) {}

QString RecentInputHistoryService::normalizeValue(const QString& value) {
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  return QString(value).replace(spaces, QStringLiteral(" ")).trimmed();
}

void RecentInputHistoryService::_ensureLoaded() {
  if (_loaded) return;
  _loaded = true;
  // The loaded flag is already set, so a missing or unparsable value leaves the map empty and is
  // not read again.
  const std::optional<QString> raw = _prefs.getString(QString::fromLatin1(kPreference));
  if (!raw || raw->trimmed().isEmpty()) return;
  const std::optional<Json> parsed = parseJson(raw->toUtf8());
  if (!parsed || !parsed->is_object()) return;
  for (const auto& [scope, value] : parsed->items()) {
    QStringList list;
    if (value.is_array()) {
      for (const Json& item : value) {
        // A null becomes empty text and is dropped below; other non-strings are kept as their JSON
        // text, so the number 42 becomes "42".
        const QString text = item.is_null()     ? QString()
                             : item.is_string() ? toQString(item.get<std::string>())
                                                : QString::fromUtf8(dumpJson(item));
        const QString normalized = normalizeValue(text);
        if (!normalized.isEmpty()) list << normalized;
      }
    }
    // No cap is applied here: a longer stored list is cut when `remember` next changes its scope.
    _history[toQString(scope)] = list;
  }
}

void RecentInputHistoryService::_persist() {
  Json object = Json::object();
  for (const auto& [scope, list] : _history) {
    Json values = Json::array();
    for (const QString& v : list) values.push_back(toStd(v));
    object[toStd(scope)] = std::move(values);
  }
  _prefs.setString(QString::fromLatin1(kPreference), QString::fromUtf8(dumpJson(object)));
}

void RecentInputHistoryService::remember(const QString& scope, const QString& value) {
  const QString key = scope.trimmed();
  const QString normalized = normalizeValue(value);
  if (key.isEmpty() || normalized.isEmpty()) return;
  _ensureLoaded();
  QStringList list = _history[key];
  const QString lower = normalized.toLower();
  // Dropping the old entry before prepending moves it to the front: with [b, a], remembering "A"
  // gives [A, b].
  list.removeIf([&](const QString& entry) { return entry.toLower() == lower; });
  list.prepend(normalized);
  while (list.size() > kMaxEntries) list.removeLast();
  _history[key] = list;
  _persist();
  Q_EMIT changed();
}

QStringList RecentInputHistoryService::getEntries(const QString& scope, int maxEntries) {
  const QString key = scope.trimmed();
  if (key.isEmpty()) return {};
  _ensureLoaded();
  // `find` rather than `[]`, so that asking for an unknown scope does not add an empty list that
  // would later be saved.
  const auto it = _history.find(key);
  if (it == _history.end()) return {};
  QStringList list = it->second;
  // A negative limit returns the whole list, and zero returns none.
  if (maxEntries >= 0 && list.size() > maxEntries) list = list.mid(0, maxEntries);
  return list;
}

}  // namespace tamrix
