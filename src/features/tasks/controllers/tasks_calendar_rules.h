#pragma once

#include "core/json.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// What the tasks calendar reads from the plain task maps of `GET /tasks`: a task's date, the day it
// falls on, the list's buckets, the current week and the month's markers. Pure, so the placing of
// tasks on days is checked without a window; every day is a local calendar day.
class TasksCalendarRules {
public:
  enum class Priority { normal, high, low };

  struct Bucket {
    QString name;
    std::vector<Json> tasks;
    bool operator==(const Bucket&) const = default;
  };

  static constexpr int kWindowDays = 60;
  static constexpr int kLimit = 200;
  static constexpr int kMaxMarkers = 4;

  // The tasks the calendar asks for: 60 days either side of `nowUtc`, at most `kLimit`.
  struct Window {
    QDateTime from;
    QDateTime to;
    int limit = kLimit;
  };
  static Window windowAround(const QDateTime& nowUtc);
  // The task objects of an answer, in server order; anything else is dropped.
  static std::vector<Json> tasksFrom(const Json& answer);

  // The first of "due_at", "due_date", "remind_at" that parses, in local time.
  static std::optional<QDateTime> taskDate(const Json& task);
  static bool fallsOn(const Json& task, const QDate& day);
  static std::vector<Json> tasksForDay(const std::vector<Json>& tasks, const QDate& day);
  // The month's dots for a day: one per task on it, at most four.
  static int markerCount(const std::vector<Json>& tasks, const QDate& day);

  // The list's non-empty buckets in the order they are shown; each task in the first that matches.
  static std::vector<Bucket> buckets(const std::vector<Json>& tasks, const QDateTime& now);
  // Monday to Sunday of the week holding `today`.
  static std::vector<QDate> weekOf(const QDate& today);
  // "Понедельник, 03.03".
  static QString formatWeekday(const QDate& day);

  // The tile's texts and marks.
  static QString title(const Json& task);
  static QString description(const Json& task);
  static bool isDone(const Json& task);
  static Priority priority(const Json& task);
  // DD.MM HH:MM of the task's local date; empty without a date.
  static QString dateText(const Json& task);
};

}  // namespace tamrix
