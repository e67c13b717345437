/*
 * Keeps the calendar's selected range and shown day, with _firstTap marking a range that still
 * waits for its second tap. The constructor leaves it unset, so the first tap replaces the initial
 * range.
 */
#include "models/date_range_selection.h"

namespace tamrix {

DateRangeSelection::DateRangeSelection(const DateRange& initial) {
  const DateRange r = normalizeRange(initial);
  _rangeStart = r.start.date();
  _rangeEnd = r.end.date();
  _focusedDay = _rangeEnd;
}

void DateRangeSelection::tap(const QDate& day) {
  if (!day.isValid()) return;
  if (!_firstTap) {
    _firstTap = day;
    _rangeStart = day;
    _rangeEnd = day;
  } else {
    const QDate first = *_firstTap;
    if (day == first) return;  // the same day again completes nothing
    // Order does not matter: tapping the 10th and then the 7th gives 7 to 10.
    const QDate start = day < first ? day : first;
    const QDate end = day < first ? first : day;
    _rangeStart = start;
    _rangeEnd = end < _rangeStart ? _rangeStart : end;
    // With the mark cleared, the next tap starts over.
    _firstTap.reset();
  }
  _focusedDay = day;
}

void DateRangeSelection::showMonth(const QDate& dayInMonth) {
  if (dayInMonth.isValid()) _focusedDay = dayInMonth;
}

DateRange DateRangeSelection::appliedRange() const {
  const QDateTime start = _rangeStart.startOfDay(Qt::LocalTime);
  return {start, endOfDay(_rangeEnd.startOfDay(Qt::LocalTime))};
}

}  // namespace tamrix
