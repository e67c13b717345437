/*
 * Works out local-day bounds for the list filters, and the limits and language code of the
 * calendar. The day is taken after conversion to local time, so a UTC instant lands on the day the
 * user sees.
 */
#include "models/date_range.h"

#include <QTime>

namespace tamrix {

QDateTime startOfDay(const QDateTime& t) {
  const QDateTime local = t.toLocalTime();
  // Asking the date for its start copes with zones where a clock change skips midnight.
  return local.date().startOfDay(Qt::LocalTime);
}

QDateTime endOfDay(const QDateTime& t) {
  const QDateTime local = t.toLocalTime();
  return QDateTime(local.date(), QTime(23, 59, 59, 999), Qt::LocalTime);
}

DateRange normalizeRange(const DateRange& range) {
  DateRange r{startOfDay(range.start), startOfDay(range.end)};
  if (r.end < r.start) std::swap(r.start, r.end);
  return r;
}

DateRange lastSevenDays(const QDateTime& now) { return {now.addSecs(-604800), now}; }

QDate calendarFirstDay(const QDate& today) { return QDate(today.year() - 5, 1, 1); }

QDate calendarLastDay(const QDate& today) { return QDate(today.year() + 1, 1, 1); }

bool isSelectableCalendarDay(const QDate& day, const QDate& shownMonth, const QDate& today) {
  if (day.year() != shownMonth.year() || day.month() != shownMonth.month()) return false;
  // Both limits are inclusive: in the January after today's year, only the 1st can be chosen.
  return day >= calendarFirstDay(today) && day <= calendarLastDay(today);
}

QString calendarLanguageCode(const QString& code) {
  const QString c = code.trimmed().toLower();
  if (c.isEmpty()) return QStringLiteral("en");
  if (c == QLatin1String("iw")) return QStringLiteral("he");
  if (c == QLatin1String("in")) return QStringLiteral("id");
  if (c == QLatin1String("ji")) return QStringLiteral("yi");
  return c;
}

}  // namespace tamrix
