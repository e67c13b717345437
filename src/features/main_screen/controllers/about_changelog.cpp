/*
 * Reads the change history into entries and formats their dates. Loading opens the file and passes
 * its bytes with the current UTC time to the parser, which yields either the complete list or an
 * empty one.
 */
#include "features/main_screen/controllers/about_changelog.h"

#include <QFile>

#include <exception>

namespace tamrix {

std::vector<ChangelogEntry> AboutChangelog::load(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return parse(file.readAll(), QDateTime::currentDateTimeUtc());
}

std::vector<ChangelogEntry> AboutChangelog::parse(const QByteArray& text, const QDateTime& now) {
  try {
    const Json list = Json::parse(text.constData(), text.constData() + text.size());
    if (!list.is_array()) return {};
    std::vector<ChangelogEntry> entries;
    entries.reserve(list.size());
    for (const Json& item : list) entries.push_back(ChangelogEntry::fromJson(item, now));
    // Reached only when each item converted: an exception on the third of five items discards the
    // two already read.
    return entries;
  } catch (const std::exception&) {
    return {};
  }
}

QString AboutChangelog::formatDate(const QDate& date) {
  static const char* const kMonths[] = {"янв", "фев", "мар", "апр", "май", "июн",
                                        "июл", "авг", "сен", "окт", "ноя", "дек"};
  // Must precede the lookup below, because an invalid date has month 0 and would index before the
  // table.
  if (!date.isValid()) return QString();
  // Months count from 1 and the table from 0: 5 March 2025 takes index 2 and gives "5 мар 2025".
  return QString::number(date.day()) + QLatin1Char(' ') + QString::fromUtf8(kMonths[date.month() - 1]) +
         QLatin1Char(' ') + QString::number(date.year());
}

}  // namespace tamrix
