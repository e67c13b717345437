// Where the tasks calendar places a task, checked in a zone east of UTC so that a UTC stamp late in
// the evening lands on the next local day: the list's buckets, the days of the month and the week,
// the markers, the request window and the tile's texts.
#include "features/tasks/controllers/tasks_calendar_rules.h"

#include "services/tasks/task_api.h"
#include "support/zone_guard.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

namespace tamrix::testing {
namespace {


using Rules = TasksCalendarRules;

// Wednesday 5 March 2025, 15:00 in Moscow (UTC+3 all year).
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2025-03-05T12:00:00Z"), Qt::ISODate);

// The date doubles as the title, so tasks with different dates can be told apart.
Json due(const char* at) { return Json{{"title", at}, {"due_at", at}}; }

TEST(TasksCalendarRulesTest, EachTaskGoesIntoTheFirstBucketThatMatches) {
  ZoneGuard zone("Europe/Moscow");
  struct Case {
    const char* name;
    Json task;
    const char* bucket;
  };
  // Days are compared in local time: 08:00 today is past but still today, and 22:30 UTC is 01:30
  // on 6 March, so tomorrow. 12 March 15:00 is exactly seven days after now and already falls to
  // "Позже", as does yesterday. Dates are tried as due_at, due_date, then remind_at, moving on
  // when one cannot be read; a number is not read as a date.
  const Case cases[] = {
      {"today, an hour already past", due("2025-03-05T08:00:00+03:00"), "Сегодня"},
      {"yesterday", due("2025-03-04T09:00:00+03:00"), "Позже"},
      {"tomorrow", due("2025-03-06T10:00:00+03:00"), "Завтра"},
      {"a UTC stamp on the next local day", due("2025-03-05T22:30:00Z"), "Завтра"},
      {"in three days", due("2025-03-08T10:00:00+03:00"), "На этой неделе"},
      {"exactly a week on", due("2025-03-12T15:00:00+03:00"), "Позже"},
      {"in ten days", due("2025-03-15T10:00:00+03:00"), "Позже"},
      {"due_at unreadable, due_date today", Json{{"due_at", "скоро"}, {"due_date", "2025-03-05T18:00:00+03:00"}},
       "Сегодня"},
      {"only a reminder tomorrow", Json{{"remind_at", "2025-03-06T09:00:00.000Z"}}, "Завтра"},
      {"no date", Json{{"title", "x"}}, "Без даты"},
      {"a number for a date", Json{{"due_at", 1741176000}}, "Без даты"},
      {"blank dates", Json{{"due_at", "  "}, {"due_date", nullptr}}, "Без даты"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Rules::Bucket> buckets = Rules::buckets({c.task}, kNow);
    // One task gives exactly one bucket, so buckets without tasks are left out of the result.
    ASSERT_EQ(buckets.size(), 1u);
    EXPECT_EQ(buckets[0].name, QString::fromUtf8(c.bucket));
  }
}

TEST(TasksCalendarRulesTest, BucketsShowInTheirOrderAndKeepServerOrderWithin) {
  ZoneGuard zone("Europe/Moscow");
  const std::vector<Json> tasks = {Json{{"title", "без даты"}}, due("2025-03-20T10:00:00+03:00"),
                                   due("2025-03-05T20:00:00+03:00"), due("2025-03-05T09:00:00+03:00"),
                                   due("2025-03-06T10:00:00+03:00")};
  const std::vector<Rules::Bucket> buckets = Rules::buckets(tasks, kNow);
  std::vector<QString> names;
  for (const auto& b : buckets) names.push_back(b.name);
  // "На этой неделе" is absent because no task here falls into it. The undated task came first in
  // the input but its bucket is last.
  EXPECT_EQ(names, (std::vector<QString>{"Сегодня", "Завтра", "Позже", "Без даты"}));
  ASSERT_EQ(buckets[0].tasks.size(), 2u);
  // Entry 2 is due at 20:00 and entry 3 at 09:00 the same day; the later one stays in front
  // because it came first.
  EXPECT_EQ(buckets[0].tasks[0], tasks[2]) << "server order, not time order";
  EXPECT_TRUE(Rules::buckets({}, kNow).empty());
}

TEST(TasksCalendarRulesTest, DaysWeeksAndMarkersAreLocalCalendarDays) {
  ZoneGuard zone("Europe/Moscow");
  // 22:30 UTC is 01:30 on 6 March in Moscow, so the task belongs to the 6th in each check of this
  // test.
  const Json late = due("2025-03-05T22:30:00Z");
  EXPECT_FALSE(Rules::fallsOn(late, QDate(2025, 3, 5)));
  EXPECT_TRUE(Rules::fallsOn(late, QDate(2025, 3, 6)));
  EXPECT_EQ(Rules::dateText(late), "06.03 01:30");
  EXPECT_TRUE(Rules::dateText(Json{{"title", "x"}}).isEmpty());

  // Six tasks on 7 March and one on the 6th: the markers for the 7th stop at four, while
  // tasksForDay still returns all six.
  std::vector<Json> busy(6, due("2025-03-07T10:00:00+03:00"));
  busy.push_back(late);
  EXPECT_EQ(Rules::markerCount(busy, QDate(2025, 3, 7)), 4) << "at most four dots";
  EXPECT_EQ(Rules::markerCount(busy, QDate(2025, 3, 6)), 1);
  EXPECT_EQ(Rules::markerCount(busy, QDate(2025, 3, 8)), 0);
  EXPECT_EQ(Rules::tasksForDay(busy, QDate(2025, 3, 7)).size(), 6u);

  // A Monday, a Wednesday and a Sunday of one week. Weeks start on Monday, so Sunday the 9th
  // closes the week of the 3rd and does not open a new one.
  for (const QDate& today : {QDate(2025, 3, 3), QDate(2025, 3, 5), QDate(2025, 3, 9)}) {
    const std::vector<QDate> week = Rules::weekOf(today);
    ASSERT_EQ(week.size(), 7u);
    EXPECT_EQ(week.front(), QDate(2025, 3, 3)) << today.toString().toStdString();
    EXPECT_EQ(week.back(), QDate(2025, 3, 9));
  }
  EXPECT_EQ(Rules::formatWeekday(QDate(2025, 3, 3)), "Понедельник, 03.03");
  EXPECT_EQ(Rules::formatWeekday(QDate(2025, 3, 9)), "Воскресенье, 09.03");
}

TEST(TasksCalendarRulesTest, TheRequestCoversSixtyDaysEitherSideAndTheAnswerKeepsObjects) {
  const Rules::Window window = Rules::windowAround(kNow);
  // Sixty days back from 5 March is 4 January and sixty on is 4 May. Both ends keep the time of
  // day of now and are written in UTC with milliseconds.
  EXPECT_EQ(TaskApi::tasksPath(window.from, window.to, window.limit),
            "/tasks?from=2025-01-04T12:00:00.000Z&to=2025-05-04T12:00:00.000Z&limit=200");
  // Entries that are not objects are dropped and the rest keep their order, so ids 1 and 2 become
  // neighbours.
  const Json answer = {{"tasks", {Json{{"id", 1}}, 5, "x", nullptr, Json{{"id", 2}}}}};
  const std::vector<Json> tasks = Rules::tasksFrom(answer);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[1]["id"], 2);
  EXPECT_TRUE(Rules::tasksFrom(Json::object()).empty());
  // A value of the wrong type under the key is treated like an absent list.
  EXPECT_TRUE(Rules::tasksFrom(Json{{"tasks", "none"}}).empty());
}

TEST(TasksCalendarRulesTest, TheTileReadsTitleStatusAndPriorityLeniently) {
  struct Case {
    const char* name;
    Json task;
    const char* title;
    bool done;
    Rules::Priority priority;
  };
  // A missing or blank title gets the placeholder. Status is matched with its exact case, so
  // "DONE" is not done, and a priority that is not known counts as normal.
  const Case cases[] = {
      {"plain", Json{{"title", "Отчёт"}}, "Отчёт", false, Rules::Priority::normal},
      {"blank title", Json{{"title", "  "}, {"status", "done"}}, "(без названия)", true, Rules::Priority::normal},
      {"no title", Json{{"priority", "high"}}, "(без названия)", false, Rules::Priority::high},
      {"low", Json{{"title", "a"}, {"priority", "low"}, {"status", "pending"}}, "a", false, Rules::Priority::low},
      {"unknown priority", Json{{"title", "a"}, {"priority", "urgent"}, {"status", "DONE"}}, "a", false,
       Rules::Priority::normal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rules::title(c.task), QString::fromUtf8(c.title));
    EXPECT_EQ(Rules::isDone(c.task), c.done);
    EXPECT_EQ(Rules::priority(c.task), c.priority);
  }
  EXPECT_EQ(Rules::description(Json{{"description", "  \n "}}), "");
}

}  // namespace
}  // namespace tamrix::testing
