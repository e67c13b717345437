/*
 * Builds one changelog entry from its JSON map, strict about the map and its date but lenient
 * about the version and the list of changes.
 */
#include "models/changelog_entry.h"

#include "utils/json_text_form.h"

#include <stdexcept>

namespace tamrix {

ChangelogEntry ChangelogEntry::fromJson(const Json& map, const QDateTime& now) {
  if (!map.is_object()) throw std::invalid_argument("changelog entry is not a map");
  ChangelogEntry entry;
  const auto version = map.find("version");
  if (version != map.end()) entry.version = jsonTextForm(*version).value_or(QString());
  const auto date = map.find("date");
  if (date == map.end() || date->is_null()) {
    entry.date = now;
  } else {
    const QString text = jsonTextForm(*date).value_or(QString());
    // The readings are tried in turn, and the throw comes after the last one fails. A plain day
    // stands for its start in local time.
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) {
      const QDate day = QDate::fromString(text, Qt::ISODate);
      if (day.isValid()) parsed = day.startOfDay();
    }
    if (!parsed.isValid()) throw std::invalid_argument("changelog entry has an unreadable date");
    entry.date = parsed;
  }
  const auto changes = map.find("changes");
  if (changes != map.end() && changes->is_array()) {
    // An element without a text form becomes an empty line, so the list keeps its length.
    for (const Json& change : *changes) entry.changes.push_back(jsonTextForm(change).value_or(QString()));
  }
  return entry;
}

}  // namespace tamrix
