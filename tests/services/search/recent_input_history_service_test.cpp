// Recent input per scope in `recent_input_history_v1`, as the search bar and the sheets use it.
#include "services/search/recent_input_history_service.h"

#include "core/json.h"
#include "platform/preferences.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

class RecentInput : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
  }
  tamrix::testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
};

TEST_F(RecentInput, ValuesAreNormalisedNewestFirstCaseInsensitivelyUniqueAndAtMostEight) {
  RecentInputHistoryService history(*prefs);
  int notified = 0;
  QObject::connect(&history, &RecentInputHistoryService::changed, [&] { ++notified; });
  history.remember(" contacts_search ", "  Анна   Петрова \t");
  EXPECT_EQ(history.getEntries("contacts_search"), QStringList({"Анна Петрова"}));
  for (int i = 1; i <= 8; ++i) history.remember("contacts_search", QStringLiteral("запрос %1").arg(i));
  history.remember("contacts_search", "АННА петрова");
  EXPECT_EQ(notified, 10);
  const QStringList entries = history.getEntries("contacts_search");
  ASSERT_EQ(entries.size(), 8);
  EXPECT_EQ(entries.front(), "АННА петрова");
  EXPECT_EQ(entries.back(), "запрос 2");
  EXPECT_EQ(history.getEntries("contacts_search", 3).size(), 3);
  // The search bar's view of the same store.
  RecentSearchHistory& bar = history;
  EXPECT_EQ(bar.entries("contacts_search"), entries);

  // Nothing to remember: no change, nobody told.
  history.remember("  ", "value");
  history.remember("contacts_search", " \n ");
  EXPECT_EQ(notified, 10);
  EXPECT_TRUE(history.getEntries(" ").isEmpty());

  // A new instance reads the same list back.
  RecentInputHistoryService again(*prefs);
  EXPECT_EQ(again.getEntries("contacts_search"), entries);
}

TEST_F(RecentInput, AStoredHistoryIsReadLeniently) {
  prefs->setString("recent_input_history_v1", R"({"a":["  x  y ",null,"",5,"X Y"],"b":"not a list","c":[]})");
  RecentInputHistoryService history(*prefs);
  // Loading normalises and drops empty values but keeps pairs that differ in case only.
  EXPECT_EQ(history.getEntries("a"), QStringList({"x y", "5", "X Y"}));
  EXPECT_TRUE(history.getEntries("b").isEmpty());
  for (const char* raw : {"[1,2]", "{broken", ""}) {
    prefs->setString("recent_input_history_v1", raw);
    EXPECT_TRUE(RecentInputHistoryService(*prefs).getEntries("a").isEmpty()) << raw;
  }
}

}  // namespace
