// The day chip's labels around midnight, the turn of the year and a daylight-saving change.
#include "features/conversation/widgets/date_separator.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

QDateTime at(int y, int m, int d, int h = 12, int min = 0, int s = 0) {
  return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::LocalTime);
}

TEST(DateSeparator, LabelsTodayYesterdayDayMonthAndTheYear) {
  struct Case {
    const char* name;
    QDateTime date;
    QDateTime now;
    QString label;
  };
  const std::vector<Case> cases = {
      {"midnight today", at(2026, 3, 5, 0, 0, 0), at(2026, 3, 5, 18), QStringLiteral("Сегодня")},
      {"last second of yesterday", at(2026, 3, 4, 23, 59, 59), at(2026, 3, 5, 0, 1), QStringLiteral("Вчера")},
      {"31 December on 1 January", at(2025, 12, 31, 22), at(2026, 1, 1, 9), QStringLiteral("Вчера")},
      {"30 December on 1 January", at(2025, 12, 30, 22), at(2026, 1, 1, 9), QStringLiteral("30 декабря 2025")},
      {"same year", at(2026, 3, 5), at(2026, 7, 1), QStringLiteral("5 марта")},
      {"later this year", at(2026, 11, 2), at(2026, 7, 1), QStringLiteral("2 ноября")},
      // The day after the spring change (29 March 2026 in Europe) is no shorter a step back.
      {"after a daylight-saving change", at(2026, 3, 29, 1), at(2026, 3, 30, 0, 30), QStringLiteral("Вчера")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DateSeparator::formatDate(c.date, c.now), c.label);
  }
}

}  // namespace
