#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

namespace tamrix {

// A period of whole local days used by the list filters: from midnight of the first day to
// 23:59:59.999 of the last one once applied.
struct DateRange {
  QDateTime start;
  QDateTime end;
  bool operator==(const DateRange&) const = default;
};

// Local midnight of the calendar day of `t`.
QDateTime startOfDay(const QDateTime& t);
// 23:59:59.999 local time of the calendar day of `t`.
QDateTime endOfDay(const QDateTime& t);
// Both ends at their midnight, swapped when the end lies before the start.
DateRange normalizeRange(const DateRange& range);
// What the picker opens on without a range: the last seven days (now - 604,800 s to now).
DateRange lastSevenDays(const QDateTime& now);

// Days the calendar offers: 1 January of (year - 5) to 1 January of (year + 1) of `today`.
QDate calendarFirstDay(const QDate& today);
QDate calendarLastDay(const QDate& today);
// A day can be tapped when it is in the offered span and in the month shown.
bool isSelectableCalendarDay(const QDate& day, const QDate& shownMonth, const QDate& today);

// Language code of the calendar's month and day labels: trimmed, lower case, "en" when empty,
// deprecated codes in their current form ("iw" -> "he", "in" -> "id", "ji" -> "yi").
QString calendarLanguageCode(const QString& code);

}  // namespace tamrix
