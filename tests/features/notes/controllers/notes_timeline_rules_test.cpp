// The local notes timeline: sections, day separators and accents, the search and day filters, the
// day label, the bubble's compact form, its time and the image grid.
#include "features/notes/controllers/notes_timeline_rules.h"

#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <ctime>

namespace tamrix::testing::notes_timeline_rules_test {
namespace {

using Rules = NotesTimelineRules;


// Stores the moment in UTC although the tests name it in local time, so a rule that needs the day
// or the hour has to convert it back. The id and text are decoded as UTF-8, which the Cyrillic
// literals below depend on.
NoteEntry note(const char* id, const QDateTime& at, const char* text = "x", bool pinned = false) {
  NoteEntry e;
  e.id = QString::fromUtf8(id);
  e.createdAt = at.toUTC();
  e.text = QString::fromUtf8(text);
  e.isPinned = pinned;
  return e;
}

// Read in the zone of the machine, so the days expected below hold wherever the tests run. Noon by
// default keeps a note far from midnight when the hour does not matter.
QDateTime local(int y, int m, int d, int h = 12, int min = 0) { return QDateTime(QDate(y, m, d), QTime(h, min)); }

// Flattens the rows to strings, a separator as "|2025-03-05" and a note as its id, so that one
// comparison checks the order, the kind of each row and the day on the separators.
std::vector<QString> shape(const std::vector<Rules::Row>& rows) {
  std::vector<QString> out;
  for (const Rules::Row& r : rows)
    out.push_back(r.isDaySeparator ? QStringLiteral("|") + r.day.toString(Qt::ISODate) : r.entry.id);
  return out;
}

// The notes go in shuffled, so the order that comes out is the work of build alone.
TEST(NotesTimelineRulesTest, PinnedSectionFirstEachOldestFirstWithItsOwnSeparators) {
  const std::vector<NoteEntry> notes = {
      note("today-late", local(2025, 3, 5, 18)), note("pinned-old", local(2025, 2, 26), "p", true),
      note("today-early", local(2025, 3, 5, 9)), note("pinned-today", local(2025, 3, 5, 8), "p", true),
      note("yesterday", local(2025, 3, 4)),
  };
  const std::vector<Rules::Row> rows = Rules::build(notes);
  // 5 March has a separator in both sections, while today-early and today-late share one. That
  // makes nine rows: four pinned, then five others.
  EXPECT_EQ(shape(rows), (std::vector<QString>{"|2025-02-26", "pinned-old", "|2025-03-05", "pinned-today",
                                               "|2025-03-04", "yesterday", "|2025-03-05", "today-early", "today-late"}))
      << "the second section opens with a separator even on the first one's last day";
  // Accents count from the bottom row, separators included.
  EXPECT_EQ(rows.back().accentIndex, 0);
  EXPECT_EQ(rows[rows.size() - 2].accentIndex, 1);
  // Row 1 of nine has seven rows below it, and 7 % 5 gives accent 2: the accents repeat after five
  // rows.
  EXPECT_EQ(rows[1].accentIndex, int(rows.size() - 2) % 5);
  EXPECT_TRUE(Rules::build({}).empty());
}

// The expected day is computed by Qt under the same zone instead of being listed. 23:30 UTC on 29
// March, for example, is already 30 March in Berlin and still 29 March in New York.
TEST(NotesTimelineRulesTest, SeparatorsFallOnLocalDaysAcrossTheClockChanges) {
  for (const char* zone : {"Europe/Berlin", "America/New_York", "Asia/Kolkata", "UTC"}) {
    // The guard lives for one turn of the loop, so both build and the toLocalTime call in the
    // check run under this zone.
    ZoneGuard guard(zone);
    std::vector<NoteEntry> notes;
    // Around the spring and autumn changes of 2025 and a midnight in between.
    for (const char* at :
         {"2025-03-29T22:30:00Z", "2025-03-29T23:30:00Z", "2025-03-30T00:30:00Z", "2025-03-30T01:30:00Z",
          "2025-03-30T22:10:00Z", "2025-07-01T18:45:00Z", "2025-10-25T23:30:00Z", "2025-10-26T00:30:00Z",
          "2025-10-26T22:59:00Z", "2025-10-26T23:01:00Z", "2025-11-02T04:30:00Z", "2025-11-02T05:30:00Z"}) {
      NoteEntry e;
      // The timestamp doubles as the id, so a failure message names the moment that went wrong.
      e.id = QString::fromLatin1(at);
      // The trailing Z makes Qt read the text as UTC, independent of the zone just set.
      e.createdAt = QDateTime::fromString(QString::fromLatin1(at), Qt::ISODate);
      notes.push_back(e);
    }
    for (const Rules::Row& row : Rules::build(notes)) {
      if (row.isDaySeparator) continue;
      EXPECT_EQ(row.day, row.entry.createdAt.toLocalTime().date()) << zone << " " << row.entry.id.toStdString();
    }
  }
}

// The first note has empty text and can be found through its file name alone. The second has no
// file, so its hits come from the text, the chat title, the sender or the preview.
TEST(NotesTimelineRulesTest, SearchReadsTextSourceAndFileNamesInAnyLetterCase) {
  NoteEntry withFile = note("f", local(2025, 3, 5), "");
  withFile.files.push_back(NoteEntryFile{QStringLiteral("/tmp/a.pdf"), QStringLiteral("договор аренды.pdf"),
                                         QStringLiteral("application/pdf"), 10});
  NoteEntry fromChat = note("s", local(2025, 3, 5), "Купить хлеб");
  fromChat.sourceChatTitle = QStringLiteral("Работа");
  fromChat.sourceSenderName = QStringLiteral("Анна");
  fromChat.sourcePreview = QStringLiteral("до пятницы");
  struct Case {
    const char* query;
    std::vector<QString> ids;
  };
  // The query is matched as one piece, not word by word: "хлеб работа" runs from the end of the
  // text into the chat title, and the same words reversed find nothing. A query of blanks filters
  // nothing out.
  const Case cases[] = {
      {"", {"f", "s"}},       {"  ", {"f", "s"}},  {"ДОГОВОР", {"f"}}, {"аренды.pdf", {"f"}},
      {"хлеб", {"s"}},        {"РАБОТА", {"s"}},   {"анна", {"s"}},    {"пятниц", {"s"}},
      {"хлеб работа", {"s"}}, {"работа хлеб", {}}, {"нет такого", {}},
  };
  for (const Case& c : cases) {
    std::vector<QString> ids;
    // Without a day the query alone decides which notes stay.
    for (const NoteEntry& e : Rules::filter({withFile, fromChat}, QString::fromUtf8(c.query), std::nullopt))
      ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids) << c.query;
  }
  EXPECT_TRUE(Rules::matchesSearch(fromChat, QStringLiteral("купить хлеб")));
}

// Notes a and b are twenty minutes apart on either side of local midnight, so a filter that
// compared UTC days could put them on the same day or swap them.
TEST(NotesTimelineRulesTest, TheDayFilterAndItsSpanUseLocalDays) {
  const std::vector<NoteEntry> notes = {note("a", local(2025, 3, 5, 0, 10)), note("b", local(2025, 3, 4, 23, 50)),
                                        note("c", local(2024, 12, 31))};
  std::vector<QString> ids;
  for (const NoteEntry& e : Rules::filter(notes, {}, QDate(2025, 3, 5))) ids.push_back(e.id);
  EXPECT_EQ(ids, std::vector<QString>{"a"});
  // The notes are given newest first, so the span has to come from the smallest and largest day
  // and not from the ends of the list.
  const auto span = Rules::daySpan(notes);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->first, QDate(2024, 12, 31));
  EXPECT_EQ(span->second, QDate(2025, 3, 5));
  // No notes means no span at all, rather than a pair of invalid dates.
  EXPECT_FALSE(Rules::daySpan({}));
}

TEST(NotesTimelineRulesTest, DayLabelsTimesCompactNotesAndImageGrids) {
  // Today is handed in, so the labels do not depend on the clock of the machine.
  const QDate today(2025, 3, 10);
  EXPECT_EQ(Rules::formatSelectedDay(today, today), "Сегодня");
  EXPECT_EQ(Rules::formatSelectedDay(QDate(2025, 3, 9), today), "Вчера");
  EXPECT_EQ(Rules::formatSelectedDay(QDate(2025, 3, 5), today), "5 марта");
  // The year decides the form, not the distance: 1 January is over two months back but in the same
  // year, so it keeps the month's name. Another year switches to unpadded numbers.
  EXPECT_EQ(Rules::formatSelectedDay(QDate(2025, 1, 1), today), "1 января");
  EXPECT_EQ(Rules::formatSelectedDay(QDate(2023, 3, 5), today), "5.3.2023");

  // The helper stored this moment in UTC, so 09:05 comes out only after the conversion back to
  // local time.
  EXPECT_EQ(Rules::formatTime(note("t", local(2025, 3, 5, 9, 5))), "09:05");
  EXPECT_EQ(Rules::formatTime(note("t", local(2025, 3, 5, 23, 59))), "23:59");
  NoteEntry utc = note("u", QDateTime(QDate(2025, 3, 5), QTime(7, 30), Qt::UTC));
  // With this flag set the hour is shown without conversion, so the result is 07:30 in any zone.
  utc.createdAtUtc = true;
  EXPECT_EQ(Rules::formatTime(utc), "07:30") << "the time as the note holds it";

  NoteEntry word = note("w", local(2025, 3, 5), "Слово");
  EXPECT_TRUE(Rules::isCompact(word));
  // The text is still the same single word; the attached file alone ends the compact form.
  word.files.push_back(NoteEntryFile{QStringLiteral("/tmp/a"), QStringLiteral("a"), {}, 1});
  EXPECT_FALSE(Rules::isCompact(word));
  EXPECT_FALSE(Rules::isCompact(note("b", local(2025, 3, 5), "   ")));

  using Grid = std::vector<std::vector<int>>;
  // Each inner list is a row of image indexes, two to a row. An odd count leaves the last image
  // alone, so 3 gives {0, 1} and {2}.
  EXPECT_EQ(Rules::imageGrid(1), (Grid{{0}}));
  EXPECT_EQ(Rules::imageGrid(2), (Grid{{0, 1}}));
  EXPECT_EQ(Rules::imageGrid(3), (Grid{{0, 1}, {2}}));
  EXPECT_EQ(Rules::imageGrid(4), (Grid{{0, 1}, {2, 3}}));
  EXPECT_TRUE(Rules::imageGrid(0).empty());
}

}  // namespace
}  // namespace tamrix::testing::notes_timeline_rules_test
