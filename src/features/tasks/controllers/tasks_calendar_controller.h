#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class TaskService;

// The tasks calendar's state: the tasks of the four months around now, loaded through the task
// service, and the days the month shows and has selected. Reloads on refresh, retry and after the
// create sheet closed; an answer that arrives after `stop` (the screen gone) changes nothing.
class TasksCalendarController : public QObject {
  Q_OBJECT
public:
  struct Ports {
    QPointer<TaskService> tasks;
    Clock* clock = nullptr;
  };

  explicit TasksCalendarController(Ports ports, QObject* parent = nullptr);

  QCoro::Task<void> load();
  void stop() { _stopped = true; }

  const std::vector<Json>& tasks() const { return _tasks; }
  bool isLoading() const { return _loading; }
  const std::optional<QString>& error() const { return _error; }
  QDate selectedDay() const { return _selected; }
  QDate focusedDay() const { return _focused; }
  QDate today() const;
  QDateTime now() const;
  // A tapped day becomes the selected one; the month shown follows `focused`.
  void selectDay(const QDate& day, const QDate& focused);
  void setFocusedDay(const QDate& focused);

Q_SIGNALS:
  void changed();

private:
  Ports _ports;
  std::vector<Json> _tasks;
  bool _loading = true;
  std::optional<QString> _error;
  QDate _selected;
  QDate _focused;
  bool _stopped = false;
  int _epoch = 0;
};

}  // namespace tamrix
