#pragma once

#include "core/json.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// A change of one task told by the realtime channel ("task_comment_added", "task_deleted").
struct TaskEvent {
  QString type;
  int64_t taskId = 0;
  bool operator==(const TaskEvent&) const = default;
};

// The task events of the realtime channel, for the task views that refresh or close when a task
// changes elsewhere. One per program instance (its process services own it); the window's realtime
// channel publishes into it. A listener hears what is published after it connected; with none
// connected an event is dropped.
class TaskEventsService : public QObject {
  Q_OBJECT
public:
  explicit TaskEventsService(QObject* parent = nullptr) : QObject(parent) {}

  // Emits `event` when the payload names a task under "taskId", else "task_id"; does nothing
  // otherwise.
  void publish(const QString& type, const Json& payload);

  // An integer as it is, another number truncated, a text parsed as a decimal integer; none for
  // anything else.
  static std::optional<int64_t> readTaskId(const Json& value);

Q_SIGNALS:
  void arrived(const tamrix::TaskEvent& event);
};

}  // namespace tamrix
