#pragma once

#include "features/tasks/controllers/create_task_options.h"
#include "services/chat/chat_name_helper.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <optional>
#include <vector>

namespace tamrix {

class TaskService;

// Task creation from the tasks calendar: the targets of a shared task from `GET /chat`, and the
// submit that posts the task to `/tasks` at once. As in a conversation, a local task names no chat,
// a failure goes back to the sheet and nothing is queued.
class CalendarTaskCreation : public QObject {
  Q_OBJECT
public:
  struct Ports {
    QPointer<TaskService> tasks;
    std::optional<QString> currentUserId;
    std::optional<QString> slotId;
    // The contacts the chat titles are named from; may be null.
    const ChatNameHelper::ContactsMap* contactsMap = nullptr;
  };

  explicit CalendarTaskCreation(Ports ports, QObject* parent = nullptr);

  // The direct and group chats; empty when the chat list cannot be read.
  QCoro::Task<std::vector<CreateTaskTargetChatOption>> gatherTargets();
  // The created task, its id 0 when the answer names none; its chat the task's own, else the
  // chosen one, else 0.
  QCoro::Task<CreateTaskChatResult> submit(CreateTaskSubmission submission);

private:
  Ports _ports;
};

}  // namespace tamrix
