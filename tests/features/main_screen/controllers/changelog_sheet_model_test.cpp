/*
 * Checks the list of entries built from a history file and the entry compiled into the program.
 * The history is parsed first and the built-in entry is then put in front, unless the history
 * already holds it. When the history cannot be read, a fixed fallback entry takes its place behind
 * the built-in one. The time is passed in, so an entry without a date has a known result.
 */
#include "features/main_screen/controllers/changelog_sheet_model.h"

#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

using tamrix::ChangelogEntry;
using tamrix::ChangelogSheetModel;

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 12, 28), QTime(9, 0), Qt::UTC);

QStringList versions(const std::vector<ChangelogEntry>& entries) {
  QStringList out;
  for (const ChangelogEntry& e : entries) out << e.version;
  return out;
}

// Builds a two-entry history. The date of the given entry is not used, a fixed one is written
// instead, and 1.5.4 has no changes, which the check on the last parsed entry relies on.
QByteArray historyWith(const ChangelogEntry& first) {
  tamrix::Json changes = tamrix::Json::array();
  for (const QString& c : first.changes) changes.push_back(tamrix::toStd(c));
  tamrix::Json list = tamrix::Json::array(
      {tamrix::Json{{"version", tamrix::toStd(first.version)}, {"date", "2025-03-05T10:00:00Z"}, {"changes", changes}},
       tamrix::Json{{"version", "1.5.4"}, {"date", "2025-02-18"}}});
  return QByteArray::fromStdString(list.dump());
}

TEST(ChangelogSheetModel, TheBuiltInEntryGoesFirstUnlessTheHistoryHasItAlready) {
  const ChangelogEntry builtIn = ChangelogSheetModel::builtInEntry(kNow);
  ASSERT_EQ(builtIn.version, QStringLiteral("1.5.5+30"));
  ASSERT_FALSE(builtIn.changes.isEmpty());

  // Spaces around the version do not make it a different entry: the built-in one is left out, and
  // the history's own spelling, spaces included, is what remains.
  ChangelogEntry same = builtIn;
  same.version = QStringLiteral(" 1.5.5+30 ");
  EXPECT_EQ(versions(ChangelogSheetModel::parse(historyWith(same), kNow)), (QStringList{" 1.5.5+30 ", "1.5.4"}));

  // The version alone is not enough to count as the same entry. With other changes both stay, so
  // 1.5.5+30 appears twice.
  ChangelogEntry other = builtIn;
  other.changes = QStringList{"something else"};
  EXPECT_EQ(versions(ChangelogSheetModel::parse(historyWith(other), kNow)),
            (QStringList{"1.5.5+30", "1.5.5+30", "1.5.4"}));

  // An entry without `changes` keeps none (its card shows only its header); without `date` it is now.
  const auto parsed = ChangelogSheetModel::parse(historyWith(same), kNow);
  EXPECT_TRUE(parsed.back().changes.isEmpty());
  EXPECT_EQ(ChangelogSheetModel::parse(R"([{"version": "1.0"}])", kNow).back().date, kNow);

  // A built-in entry without changes is not added, even to an empty history.
  ChangelogEntry empty = builtIn;
  empty.changes.clear();
  EXPECT_EQ(versions(ChangelogSheetModel::merge({}, empty)), QStringList{});
}

TEST(ChangelogSheetModel, AnUnreadableHistoryShowsTheBuiltInAndTheFallbackEntry) {
  tamrix::testing::TempDir dir;
  // In turn: no JSON, an object where a list is needed, an element that is no object, and a date
  // that cannot be read.
  const char* unreadable[] = {"not json", R"({"version": "1"})", R"([1])", R"([{"version": "1", "date": "soon"}])"};
  for (const char* text : unreadable) {
    const auto entries = ChangelogSheetModel::parse(QByteArray(text), kNow);
    EXPECT_EQ(versions(entries), (QStringList{"1.5.5+30", "1.5.5"})) << text;
    EXPECT_EQ(entries.back().changes,
              (QStringList{"Офлайн-режим для чатов и сообщений", "Медиатека с кэшированием", "Улучшенный UI"}));
  }
  EXPECT_EQ(versions(ChangelogSheetModel::load(dir.file("missing.json"), kNow)), (QStringList{"1.5.5+30", "1.5.5"}));
  EXPECT_EQ(ChangelogSheetModel::subtitle(), QStringLiteral("Tamrix Linux v1.5.5 • build 30"));
}

}  // namespace
