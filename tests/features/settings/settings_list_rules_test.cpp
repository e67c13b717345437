/*
 * Checks the pure rules behind the settings list: which rows and gaps a search leaves visible, how
 * byte counts are written, and which section a row opens. A small adapter turns the visibility
 * flags into lists of numbers, so a failed search case prints the rows it got.
 */
#include "features/settings/settings_list_rules.h"

#include <gtest/gtest.h>

namespace settings_list_rules_test {

using tamrix::SettingsListRules;

namespace {

// Rows and gaps by their 1-based numbers, as the list shows them.
struct Shown {
  std::vector<int> rows;
  std::vector<int> gaps;
};

Shown shownFor(const QString& query) {
  const SettingsListRules::Visibility v = SettingsListRules::visibility(query);
  Shown s;
  // The flags are indexed from 0 and the lists from 1, so the flag at index 5 is reported as row
  // 6.
  for (int i = 0; i < SettingsListRules::kRowCount; ++i)
    if (v.rows[size_t(i)]) s.rows.push_back(i + 1);
  for (int i = 0; i < SettingsListRules::kGapCount; ++i)
    if (v.gaps[size_t(i)]) s.gaps.push_back(i + 1);
  return s;
}

TEST(SettingsListRules, ASearchLooksAtKeywordsOnlyAndEachGapHasItsOwn) {
  const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const std::vector<int> allGaps = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    const char* query;
    std::vector<int> rows;
    std::vector<int> gaps;
  };
  // A keyword has to contain the query, not the other way round: "прил" finds rows 8 and 11, while
  // the longer "приложения" finds none. Queries are trimmed and matched without regard to case,
  // and blank ones show everything.
  const Case cases[] = {
      {"", all, allGaps},
      {"   ", all, allGaps},
      // The diagnostics row; its own gap is hidden, the gap after the mini apps row holds "fcm".
      {"FCM", {6}, {8}},
      {"версия", {9, 11}, {}},
      {"прил", {8, 11}, {7, 10}},
      // Longer than every keyword that starts like it.
      {"приложения", {}, {}},
      // A word of the account row's subtitle is no keyword.
      {"Аккаунты", {}, {}},
      {"  Network ", {5}, {5}},
      {"zzzz", {}, {}},
  };
  for (const Case& c : cases) {
    const Shown s = shownFor(QString::fromUtf8(c.query));
    EXPECT_EQ(s.rows, c.rows) << c.query;
    EXPECT_EQ(s.gaps, c.gaps) << c.query;
  }
}

TEST(SettingsListRules, SizesStepUpAtEachPowerOf1024) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  // The unit is chosen from the bytes before rounding. 1048575 is below 1048576, so it stays in
  // KB, and 1023.999 is then rounded to "1024.0 KB".
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {52428800, "50.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {int64_t(5) * 1073741824 + 536870912, "5.5 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingsListRules::formatSize(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(SettingsListRules, RowsWithASectionNameTheSplitViewsSections) {
  // An empty id stands for a row without a section of its own, as with the theme and the mini
  // apps.
  const std::vector<std::pair<int, const char*>> sections = {
      {SettingsListRules::account, "account"},
      {SettingsListRules::language, "language"},
      {SettingsListRules::theme, ""},
      {SettingsListRules::interface, "interface"},
      {SettingsListRules::notificationsDiagnostics, "notifications_diag"},
      {SettingsListRules::permissions, "permissions"},
      {SettingsListRules::miniApps, ""},
      {SettingsListRules::update, "updates"},
      {SettingsListRules::storage, "storage"},
      {SettingsListRules::about, "about"},
  };
  for (const auto& [row, id] : sections) EXPECT_EQ(SettingsListRules::sectionId(row), QString::fromLatin1(id)) << row;
}

}  // namespace

}  // namespace settings_list_rules_test
