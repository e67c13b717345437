#pragma once

#include "models/changelog_entry.h"

#include <QDate>
#include <QString>

#include <vector>

namespace tamrix {

// The change history of the about panel: read from the bundled "assets/changelog.json".
class AboutChangelog {
public:
  static constexpr int kShownEntries = 30;
  static constexpr const char* kResource = ":/assets/changelog.json";

  // The entries of a JSON list of maps; empty when the file is missing, is not such a list or any
  // entry does not read (the panel then says that none were found).
  static std::vector<ChangelogEntry> load(const QString& path = QString::fromLatin1(kResource));
  static std::vector<ChangelogEntry> parse(const QByteArray& text, const QDateTime& now);
  // "5 мар 2025": the day without a leading zero, the month's abbreviation, the year.
  static QString formatDate(const QDate& date);
};

}  // namespace tamrix
