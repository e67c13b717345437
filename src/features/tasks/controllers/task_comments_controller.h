#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class TaskEventsService;
class TaskService;
struct TaskEvent;

// One comment as the dialog draws it.
struct TaskCommentRow {
  QString author;
  QString text;
  // dd.MM.yyyy HH:mm in local time.
  QString time;
  // The author's first letter in upper case, "?" without an author.
  QString letter;
  bool operator==(const TaskCommentRow&) const = default;
};

// The comments of one task: loaded through the task service (routed to the task's owner host),
// reloaded when the task events tell of a new comment, and a new one posted. The task's deletion
// asks the dialog to close. Answers that arrive after `stop` change nothing.
class TaskCommentsController : public QObject {
  Q_OBJECT
public:
  struct Ports {
    QPointer<TaskService> tasks;
    TaskEventsService* events = nullptr;
    Clock* clock = nullptr;
  };

  TaskCommentsController(Ports ports, int64_t taskId, QString title, std::optional<QString> ownerHost,
                         QObject* parent = nullptr);

  // A comment map as a row; a missing or unreadable "created_at" shows `nowUtc`.
  static TaskCommentRow rowFrom(const Json& comment, const QDateTime& nowUtc);

  // Loads and follows the task events until `stop`.
  void start();
  void stop();
  QCoro::Task<void> load();
  // Posts the trimmed text; true when the server kept it (the input is then cleared and the list
  // reloaded). Blank texts send nothing.
  QCoro::Task<bool> send(QString text);

  int64_t taskId() const { return _taskId; }
  const QString& title() const { return _title; }
  const std::vector<TaskCommentRow>& rows() const { return _rows; }
  bool isLoading() const { return _loading; }
  bool isSending() const { return _sending; }

Q_SIGNALS:
  void changed();
  // A load finished with the list: the view scrolls to its end.
  void loaded();
  void closeRequested();
  // The server kept the posted comment: the input is cleared before the list reloads.
  void commentKept();

private:
  void _onEvent(const TaskEvent& event);

  Ports _ports;
  int64_t _taskId;
  QString _title;
  std::optional<QString> _ownerHost;
  std::vector<TaskCommentRow> _rows;
  bool _loading = true;
  bool _sending = false;
  bool _stopped = false;
  QMetaObject::Connection _events;
};

}  // namespace tamrix
