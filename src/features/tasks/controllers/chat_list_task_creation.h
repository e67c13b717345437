#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/chat_list_item_vm.h"
#include "features/tasks/controllers/create_task_options.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class PendingTasksQueue;
class TaskService;

// Task creation from the chat list's add-chat menu: the chats and members a shared task may go
// to, read from the list's rows; the submit action, which finds the user's tasks chat, posts the
// task and, when the network is missing, queues it for later; and what follows a creation.
class ChatListTaskCreation : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kQueuedText =
      "Нет сети. Задача будет создана автоматически при восстановлении соединения.";

  struct Ports {
    QPointer<TaskService> tasks;
    // The list's rows, in list order.
    std::function<std::vector<ChatListItemVM>()> rows;
    // The signed-in user's server id (the Postgres id, else the numeric one).
    std::function<std::optional<int64_t>()> ownUserId;
    PendingTasksQueue* queue = nullptr;
    // After a creation: the list refreshes (not awaited) and opens the tasks chat.
    std::function<void()> refresh;
    std::function<void(int64_t chatId, QString title, QString type, Json extra)> navigateToChat;
  };

  explicit ChatListTaskCreation(Ports ports, QObject* parent = nullptr);

  // Each direct or group chat once, with its assignable members, sorted by title ignoring case.
  static std::vector<CreateTaskTargetChatOption> targetsFrom(const std::vector<ChatListItemVM>& rows,
                                                             std::optional<int64_t> ownUserId);
  // The body of `POST /tasks`: title, chat_id, mode, assignee_ids (shared), description and the
  // reminder keys.
  static Json taskBody(const CreateTaskSubmission& submission, int64_t chatId);
  // The key of the id a task's post carries, as a message carries `client_message_id`: the server
  // answers a post of a known id with the task it already made.
  static constexpr const char* kClientTaskIdKey = "client_task_id";
  static QString newClientTaskId();
  // The REST client's offline failure, or a failure whose text names a lost connection.
  static bool isNetworkError(const std::exception_ptr& error);
  // The tasks chat id of a `GET /chat/tasks` answer: `chat_id`, else `chat.id`.
  static std::optional<int64_t> tasksChatIdFrom(const Json& answer);

  std::vector<CreateTaskTargetChatOption> targets() const;
  QCoro::Task<int64_t> ensureTasksChatId();
  // The sheet's submit action; fails with the text the sheet shows.
  QCoro::Task<CreateTaskChatResult> createTask(CreateTaskSubmission submission);
  // The sheet closed: a created task is toasted, the list refreshed and the tasks chat opened.
  void handleSheetClosed(const std::optional<CreateTaskChatResult>& result);

private:
  static QCoro::Task<CreateTaskChatResult> _post(QPointer<ChatListTaskCreation> self, Json body, QString title,
                                                 int64_t tasksChatId);
  Ports _ports;
};

}  // namespace tamrix
