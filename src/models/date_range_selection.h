#pragma once

#include "models/date_range.h"

#include <QDate>

#include <optional>

namespace tamrix {

// What the calendar popover has selected: two taps make a range, in whichever order; the first
// tap after opening or after a completed range starts a new one-day range.
class DateRangeSelection {
public:
  // Starts from `initial` normalised, showing the month of its end.
  explicit DateRangeSelection(const DateRange& initial);

  // A tap on `day`.
  void tap(const QDate& day);
  // The month shown changed (swipe or chevrons) without a selection change.
  void showMonth(const QDate& dayInMonth);

  QDate rangeStart() const { return _rangeStart; }
  QDate rangeEnd() const { return _rangeEnd; }
  QDate focusedDay() const { return _focusedDay; }
  bool awaitingSecondTap() const { return _firstTap.has_value(); }

  // What Apply returns: midnight of the first day to 23:59:59.999 of the last.
  DateRange appliedRange() const;

private:
  QDate _rangeStart;
  QDate _rangeEnd;
  QDate _focusedDay;
  std::optional<QDate> _firstTap;
};

}  // namespace tamrix
