#pragma once

#include "core/json.h"
#include "features/tasks/controllers/create_task_options.h"
#include "features/tasks/data/task_service.h"
#include "services/chat/chat_name_helper.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// Task creation from the tasks chat: the targets of a shared task gathered from `GET /chat`, the
// submit handler that posts the task to `/tasks`, and what happens when the sheet closes. A task
// created here is sent at once; a failure goes back to the sheet and nothing is queued.
class ConversationTaskCreation : public QObject {
  Q_OBJECT
public:
  // What the conversation lends: the tasks service, who is signed in, its contacts for the targets'
  // names, whether it is gone, and the refresh of its latest page once a task is created.
  struct Ports {
    QPointer<TaskService> tasks;
    std::optional<QString> currentUserId;
    std::optional<QString> slotId;
    std::function<const ChatNameHelper::ContactsMap*()> contactsMap;
    std::function<bool()> disposed;
    std::function<void()> refreshLatest;
  };

  explicit ConversationTaskCreation(Ports ports, QObject* parent = nullptr);

  // A member map as an assignable option; none without a user id.
  static std::optional<CreateTaskChatMemberOption> memberOption(const Json& member);
  // The direct and group chats of a `GET /chat` answer, in its order.
  static std::vector<CreateTaskTargetChatOption> targetsFrom(const Json& reply,
                                                             const std::optional<QString>& currentUserId,
                                                             const std::optional<QString>& slotId,
                                                             const ChatNameHelper::ContactsMap* contactsMap);
  // The body of `POST /tasks`, its keys in the order the service reads them.
  static Json taskBody(const CreateTaskSubmission& submission);
  static CreateTaskChatResult resultFrom(const Json& reply, const CreateTaskSubmission& submission);

  // The targets; empty when the chat list cannot be read.
  QCoro::Task<std::vector<CreateTaskTargetChatOption>> gatherTargets();
  // Posts the task; fails with the request's error, which the sheet shows.
  QCoro::Task<CreateTaskChatResult> submit(CreateTaskSubmission submission);
  // The sheet closed, with the created task or without.
  void handleSheetClosed(const std::optional<CreateTaskChatResult>& result);

private:
  bool _disposed() const { return _ports.disposed && _ports.disposed(); }

  Ports _ports;
};

}  // namespace tamrix
