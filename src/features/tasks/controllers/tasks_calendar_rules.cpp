/*
 * Places plain task maps on local calendar days and derives the calendar's lists, dots and texts
 * from them. `taskDate` is the base: `fallsOn`, `buckets` and `dateText` take their date from it,
 * and the day list and markers build on `fallsOn`, so a task has the same day everywhere. The
 * functions hold no state and take the current time as an argument.
 */
#include "features/tasks/controllers/tasks_calendar_rules.h"

#include "utils/map_readers.h"

namespace tamrix {

using namespace mapread;

namespace {

std::optional<QDateTime> parsedDate(const Json& value) {
  if (value.is_null()) return std::nullopt;
  const QString text = (value.is_string() ? toQString(value.get<std::string>()) : toQString(value.dump())).trimmed();
  if (text.isEmpty()) return std::nullopt;
  QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
  if (!at.isValid()) return std::nullopt;
  // Converted here so that `date()` in the callers gives the local day: "2025-03-07T22:30:00Z" is
  // 01:30 on 8 March in a UTC+3 zone and falls on the 8th.
  return at.toLocalTime();
}

}  // namespace

TasksCalendarRules::Window TasksCalendarRules::windowAround(const QDateTime& nowUtc) {
  return Window{nowUtc.addDays(-kWindowDays), nowUtc.addDays(kWindowDays), kLimit};
}

// An answer that is no object, or whose "tasks" is no array, gives an empty list instead of an
// exception.
std::vector<Json> TasksCalendarRules::tasksFrom(const Json& answer) {
  std::vector<Json> out;
  if (!answer.is_object()) return out;
  const Json* list = present(answer, "tasks");
  if (!list || !list->is_array()) return out;
  for (const Json& task : *list) {
    if (task.is_object()) out.push_back(task);
  }
  return out;
}

std::optional<QDateTime> TasksCalendarRules::taskDate(const Json& task) {
  if (!task.is_object()) return std::nullopt;
  for (const char* key : {"due_at", "due_date", "remind_at"}) {
    const Json* value = present(task, key);
    if (!value) continue;
    // An unreadable value does not end the search: with "due_at" set to "soon" and "due_date" to
    // "2025-03-07", the task gets 7 March.
    if (auto at = parsedDate(*value)) return at;
  }
  return std::nullopt;
}

bool TasksCalendarRules::fallsOn(const Json& task, const QDate& day) {
  const std::optional<QDateTime> at = taskDate(task);
  // A task without a readable date falls on no day.
  return at && at->date() == day;
}

std::vector<Json> TasksCalendarRules::tasksForDay(const std::vector<Json>& tasks, const QDate& day) {
  std::vector<Json> out;
  for (const Json& task : tasks) {
    if (fallsOn(task, day)) out.push_back(task);
  }
  return out;
}

int TasksCalendarRules::markerCount(const std::vector<Json>& tasks, const QDate& day) {
  int count = 0;
  for (const Json& task : tasks) {
    // Only a task on this day raises the count, and the loop ends at the fourth, so ten tasks on a
    // day still give 4.
    if (fallsOn(task, day) && ++count == kMaxMarkers) break;
  }
  return count;
}

std::vector<TasksCalendarRules::Bucket> TasksCalendarRules::buckets(const std::vector<Json>& tasks,
                                                                    const QDateTime& now) {
  const QDateTime local = now.toLocalTime();
  const QDate today = local.date();
  const QDate tomorrow = local.addSecs(24 * 3600).date();
  // A rolling seven days, not the calendar week: from 3 March 10:00 it ends on 10 March 10:00, and
  // a task at exactly that time is no longer inside.
  const QDateTime weekEnd = local.addDays(7);
  // These values index `all`, so both must keep the same order, which is also the order on screen.
  enum { todayB, tomorrowB, weekB, laterB, undatedB, count };
  std::vector<Bucket> all = {{QStringLiteral("Сегодня"), {}},
                             {QStringLiteral("Завтра"), {}},
                             {QStringLiteral("На этой неделе"), {}},
                             {QStringLiteral("Позже"), {}},
                             {QStringLiteral("Без даты"), {}}};
  for (const Json& task : tasks) {
    const std::optional<QDateTime> at = taskDate(task);
    // The start value keeps each dated task that no branch below claims. The day tests come before
    // the week test, so a task from earlier today still counts as today although its time has
    // passed.
    int bucket = laterB;
    if (!at)
      bucket = undatedB;
    else if (at->date() == today)
      bucket = todayB;
    else if (at->date() == tomorrow)
      bucket = tomorrowB;
    else if (*at > local && *at < weekEnd)
      bucket = weekB;
    all[bucket].tasks.push_back(task);
  }
  std::vector<Bucket> out;
  // `all` is emptied by the moves and not used afterwards.
  for (Bucket& bucket : all) {
    if (!bucket.tasks.empty()) out.push_back(std::move(bucket));
  }
  return out;
}

std::vector<QDate> TasksCalendarRules::weekOf(const QDate& today) {
  // `dayOfWeek` runs from 1 for Monday to 7 for Sunday: Wednesday 5 March 2025 is 3, so two days
  // are taken off and the week starts on 3 March; Sunday the 9th goes back six days to the same
  // Monday.
  const QDate monday = today.addDays(1 - today.dayOfWeek());
  std::vector<QDate> out;
  for (int i = 0; i < 7; ++i) out.push_back(monday.addDays(i));
  return out;
}

QString TasksCalendarRules::formatWeekday(const QDate& day) {
  static const char* const names[] = {"Понедельник", "Вторник", "Среда",      "Четверг",
                                      "Пятница",     "Суббота", "Воскресенье"};
  // Must stay ahead of the lookup: an invalid date has `dayOfWeek` 0 and would index the names at
  // -1.
  if (!day.isValid()) return {};
  return QString::fromUtf8(names[day.dayOfWeek() - 1]) + QStringLiteral(", ") + day.toString(QStringLiteral("dd.MM"));
}

QString TasksCalendarRules::title(const Json& task) {
  const QString text = textOr(present(task, "title")).trimmed();
  return text.isEmpty() ? QStringLiteral("(без названия)") : text;
}

QString TasksCalendarRules::description(const Json& task) { return textOr(present(task, "description")).trimmed(); }

bool TasksCalendarRules::isDone(const Json& task) {
  return textOr(present(task, "status"), QStringLiteral("pending")) == QLatin1String("done");
}

// An absent or unknown priority counts as normal; the comparison is exact, so "High" is normal
// too.
TasksCalendarRules::Priority TasksCalendarRules::priority(const Json& task) {
  const QString value = textOr(present(task, "priority"));
  if (value == QLatin1String("high")) return Priority::high;
  if (value == QLatin1String("low")) return Priority::low;
  return Priority::normal;
}

QString TasksCalendarRules::dateText(const Json& task) {
  const std::optional<QDateTime> at = taskDate(task);
  return at ? at->toString(QStringLiteral("dd.MM HH:mm")) : QString();
}

}  // namespace tamrix
