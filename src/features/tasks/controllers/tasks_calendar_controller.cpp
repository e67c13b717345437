/*
 * Holds the calendar's tasks and its two days, and announces each change through `changed`. `load`
 * asks the service for the window the rules compute around now, then stores either the tasks or an
 * error text. Loads may overlap: each takes a new `_epoch`, and only the holder of the latest one
 * may write its result.
 */
#include "features/tasks/controllers/tasks_calendar_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/tasks/controllers/tasks_calendar_rules.h"
#include "features/tasks/data/task_service.h"

namespace tamrix {

TasksCalendarController::TasksCalendarController(Ports ports, QObject* parent)
    : QObject(parent), _ports(std::move(ports)) {
  // `today` reads the clock from `_ports`, so this has to come after `_ports` is initialized.
  _selected = today();
  _focused = _selected;
}

QDateTime TasksCalendarController::now() const {
  return _ports.clock ? _ports.clock->nowUtc() : QDateTime::currentDateTimeUtc();
}

QDate TasksCalendarController::today() const { return now().toLocalTime().date(); }

QCoro::Task<void> TasksCalendarController::load() {
  QPointer<TasksCalendarController> self(this);
  // With load 1 still waiting, a refresh raises `_epoch` to 2; the answer to load 1 then finds 2
  // instead of its own 1 and leaves without a change, whichever answer comes first.
  const int epoch = ++_epoch;
  _loading = true;
  _error.reset();
  Q_EMIT changed();
  QPointer<TaskService> tasks(_ports.tasks);
  try {
    if (!tasks) throw AppException(QStringLiteral("Сервер недоступен"));
    const TasksCalendarRules::Window window = TasksCalendarRules::windowAround(now());
    auto fetching = tasks->tasksBetween(window.from, window.to, window.limit);
    const Json answer = co_await fetching;
    // A later reload owns the state now; this answer is stale.
    if (!self || self->_stopped || self->_epoch != epoch) co_return;
    self->_tasks = TasksCalendarRules::tasksFrom(answer);
    self->_loading = false;
    Q_EMIT self->changed();
  } catch (...) {
    if (!self || self->_stopped || self->_epoch != epoch) co_return;
    // `_tasks` is not cleared, so the tasks of the last successful load remain beside the error.
    self->_error = exceptionMessage(std::current_exception(), QStringLiteral("ошибка"));
    self->_loading = false;
    Q_EMIT self->changed();
  }
}

// An invalid day is ignored; an invalid `focused` falls back to the tapped day, so both members
// stay valid.
void TasksCalendarController::selectDay(const QDate& day, const QDate& focused) {
  if (!day.isValid()) return;
  _selected = day;
  _focused = focused.isValid() ? focused : day;
  Q_EMIT changed();
}

void TasksCalendarController::setFocusedDay(const QDate& focused) {
  // The same day again emits nothing, unlike `selectDay`, which emits for each valid day.
  if (!focused.isValid() || focused == _focused) return;
  _focused = focused;
  Q_EMIT changed();
}

}  // namespace tamrix
