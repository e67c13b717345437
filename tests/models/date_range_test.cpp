/*
 * Checks the date arithmetic behind a calendar range picker and the state of its taps. Free
 * functions cut times to local days, put a range in order and decide which days may be tapped.
 * DateRangeSelection starts from such a range, moves between a complete range and one that awaits
 * its second tap, and turns the chosen days into times through appliedRange. Expected values are
 * built in local time, so the results do not depend on the machine's time zone.
 */
#include "models/date_range.h"

#include "models/date_range_selection.h"

#include <gtest/gtest.h>

namespace date_range_test {

namespace {

using namespace tamrix;

QDateTime local(int y, int m, int d, int h = 0, int min = 0, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, m, d), QTime(h, min, s, ms), Qt::LocalTime);
}

TEST(DateRange, WholeLocalDays) {
  EXPECT_EQ(startOfDay(local(2026, 3, 12, 15, 30)), local(2026, 3, 12));
  EXPECT_EQ(endOfDay(local(2026, 3, 12, 0, 0)), local(2026, 3, 12, 23, 59, 59, 999));
  // A UTC time is taken on its local calendar day.
  const QDateTime utc = local(2026, 3, 12, 12).toUTC();
  EXPECT_EQ(startOfDay(utc), local(2026, 3, 12));

  // The ends come in the wrong order and with times of day. Both are cut to midnight and swapped,
  // so the end is the start of 12 March, not its last millisecond.
  const DateRange swapped = normalizeRange({local(2026, 3, 12, 9), local(2026, 3, 5, 18)});
  EXPECT_EQ(swapped.start, local(2026, 3, 5));
  EXPECT_EQ(swapped.end, local(2026, 3, 12));

  // Without a range the picker opens on the last seven days, midnight to midnight.
  const DateRange week = normalizeRange(lastSevenDays(local(2026, 3, 20, 14)));
  EXPECT_EQ(week.start, local(2026, 3, 13));
  EXPECT_EQ(week.end, local(2026, 3, 20));
}

TEST(DateRangeSelection, TwoTapsInEitherOrderThenApply) {
  // The initial range is complete, so the first tap starts a new range and does not extend this
  // one.
  DateRangeSelection sel({local(2026, 3, 1), local(2026, 3, 2)});
  sel.tap(QDate(2026, 3, 12));
  EXPECT_EQ(sel.rangeStart(), QDate(2026, 3, 12));
  EXPECT_EQ(sel.rangeEnd(), QDate(2026, 3, 12));
  sel.tap(QDate(2026, 3, 5));
  EXPECT_EQ(sel.rangeStart(), QDate(2026, 3, 5));
  EXPECT_EQ(sel.rangeEnd(), QDate(2026, 3, 12));
  const DateRange applied = sel.appliedRange();
  EXPECT_EQ(applied.start, local(2026, 3, 5, 0, 0, 0, 0));
  // Applying widens the end to the last millisecond of its day, so that whole day falls within the
  // range.
  EXPECT_EQ(applied.end, local(2026, 3, 12, 23, 59, 59, 999));

  // The tap after a completed range starts a new one-day range.
  sel.tap(QDate(2026, 3, 20));
  EXPECT_EQ(sel.rangeStart(), QDate(2026, 3, 20));
  EXPECT_EQ(sel.rangeEnd(), QDate(2026, 3, 20));
  EXPECT_TRUE(sel.awaitingSecondTap());
  // The same day again completes nothing.
  sel.tap(QDate(2026, 3, 20));
  EXPECT_TRUE(sel.awaitingSecondTap());
  // Applying is possible while the second tap is still awaited and covers that one day from
  // midnight to its last millisecond.
  EXPECT_EQ(sel.appliedRange(), (DateRange{local(2026, 3, 20), local(2026, 3, 20, 23, 59, 59, 999)}));
}

TEST(DateRangeSelection, OpensOnTheNormalisedInitialRange) {
  DateRangeSelection sel({local(2026, 4, 9, 13), local(2026, 3, 30, 8)});
  EXPECT_EQ(sel.rangeStart(), QDate(2026, 3, 30));
  EXPECT_EQ(sel.rangeEnd(), QDate(2026, 4, 9));
  // The calendar opens on the end of the range after the ends were put in order, here 9 April.
  EXPECT_EQ(sel.focusedDay(), QDate(2026, 4, 9));
  EXPECT_FALSE(sel.awaitingSecondTap());
}

TEST(CalendarDays, OfferedSpanAndShownMonth) {
  const QDate today(2026, 6, 15);
  // The second argument is the month on show. With today in 2026, the offered days run from 1
  // January 2021 through 1 January 2027, both included. The checks at these limits pass the day's
  // own month, so a refusal there comes from the span and not from the month.
  EXPECT_TRUE(isSelectableCalendarDay(QDate(2021, 1, 1), QDate(2021, 1, 1), today));
  EXPECT_FALSE(isSelectableCalendarDay(QDate(2020, 12, 31), QDate(2020, 12, 1), today));
  EXPECT_TRUE(isSelectableCalendarDay(QDate(2027, 1, 1), QDate(2027, 1, 1), today));
  EXPECT_FALSE(isSelectableCalendarDay(QDate(2027, 1, 2), QDate(2027, 1, 1), today));
  // Days of the neighbouring months are not offered.
  EXPECT_FALSE(isSelectableCalendarDay(QDate(2026, 5, 31), QDate(2026, 6, 1), today));
}

TEST(CalendarLanguageCode, NormalisedForms) {
  // iw and in are the old codes for Hebrew and Indonesian. Other input is trimmed and put in lower
  // case, and blank input gives en.
  const std::pair<const char*, const char*> cases[] = {{"iw", "he"}, {"in", "id"}, {"", "en"},
                                                       {"  ", "en"}, {"RU", "ru"}, {" De ", "de"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(calendarLanguageCode(in), QString(out)) << in;
}

}  // namespace

}  // namespace date_range_test
