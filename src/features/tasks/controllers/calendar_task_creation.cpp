#include "features/tasks/controllers/calendar_task_creation.h"

#include "core/errors/app_exception.h"
#include "features/tasks/controllers/conversation_task_creation.h"
#include "features/tasks/data/task_service.h"

namespace tamrix {

CalendarTaskCreation::CalendarTaskCreation(Ports ports, QObject* parent) : QObject(parent), _ports(std::move(ports)) {}

QCoro::Task<std::vector<CreateTaskTargetChatOption>> CalendarTaskCreation::gatherTargets() {
  QPointer<CalendarTaskCreation> self(this);
  QPointer<TaskService> tasks(_ports.tasks);
  if (!tasks) co_return {};
  try {
    auto fetching = tasks->chats();
    const Json reply = co_await fetching;
    if (!self) co_return {};
    co_return ConversationTaskCreation::targetsFrom(reply, self->_ports.currentUserId, self->_ports.slotId,
                                                    self->_ports.contactsMap);
  } catch (...) {
    // The sheet opens without targets; a local task still works.
  }
  co_return {};
}

QCoro::Task<CreateTaskChatResult> CalendarTaskCreation::submit(CreateTaskSubmission submission) {
  QPointer<TaskService> tasks(_ports.tasks);
  if (!tasks) throw AppException(QStringLiteral("Сервер недоступен"));
  Json body = ConversationTaskCreation::taskBody(submission);
  auto posting = tasks->createTask(std::move(body));
  const Json reply = co_await posting;
  co_return ConversationTaskCreation::resultFrom(reply, submission);
}

}  // namespace tamrix
