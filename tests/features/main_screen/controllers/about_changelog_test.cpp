/*
 * Checks how changelog JSON becomes a list of entries, how a date becomes a short Russian label,
 * and that the bundled history loads. Parsing takes the current time as an argument, so the
 * expected dates do not depend on the day of the run.
 */
#include "features/main_screen/controllers/about_changelog.h"

#include <gtest/gtest.h>

namespace {

using namespace tamrix;

TEST(AboutChangelog, DatesRead) {
  const std::pair<QDate, const char*> cases[] = {
      {QDate(2025, 3, 5), "5 мар 2025"}, {QDate(2026, 1, 1), "1 янв 2026"}, {QDate(2024, 12, 31), "31 дек 2024"},
      {QDate(2025, 5, 10), "10 май 2025"}};
  for (const auto& [date, text] : cases) EXPECT_EQ(AboutChangelog::formatDate(date), QString::fromUtf8(text));
}

TEST(AboutChangelog, EntriesAndFailures) {
  const QDateTime now = QDateTime(QDate(2026, 2, 3), QTime(12, 0), Qt::UTC);
  // The second version is a JSON number, not a string, and has to come out as the text "1.4".
  const auto entries = AboutChangelog::parse(
      R"([{"version":"1.5.5","date":"2025-03-05T10:00:00Z","changes":["a","b"]},{"version":1.4,"date":null}])", now);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].changes, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(entries[0].date.toUTC().date(), QDate(2025, 3, 5));
  // No `changes`: only the header; no date: today.
  EXPECT_TRUE(entries[1].changes.isEmpty());
  EXPECT_EQ(entries[1].version, QStringLiteral("1.4"));
  EXPECT_EQ(entries[1].date, now);

  // One bad element discards the whole list: the third text has a valid version "2" after the
  // unreadable date, the fourth a valid entry before the 5, and both still give nothing.
  const char* broken[] = {R"({"version":"1"})", "not json", R"([{"version":"1","date":"yesterday"},{"version":"2"}])",
                          R"([{"version":"1"}, 5])"};
  for (const char* text : broken) EXPECT_TRUE(AboutChangelog::parse(text, now).empty()) << text;
}

TEST(AboutChangelog, TheBundledHistoryReads) {
  const auto entries = AboutChangelog::load();
  ASSERT_FALSE(entries.empty());
  EXPECT_FALSE(entries.front().version.isEmpty());
  EXPECT_TRUE(AboutChangelog::load(QStringLiteral(":/assets/missing.json")).empty());
}

}  // namespace
