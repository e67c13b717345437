#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace tamrix {

// One release of the change history that ships with the program.
struct ChangelogEntry {
  QString version;
  QDateTime date;
  QStringList changes;

  // From a map with `version`, `date` (a date-time text; missing: `now`) and `changes` (a list of
  // texts; missing: none). Throws `std::invalid_argument` for a map that is none or a date that
  // does not parse.
  static ChangelogEntry fromJson(const Json& map, const QDateTime& now = QDateTime::currentDateTimeUtc());
  bool operator==(const ChangelogEntry&) const = default;
};

}  // namespace tamrix
