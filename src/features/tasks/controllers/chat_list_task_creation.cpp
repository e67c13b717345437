#include "features/tasks/controllers/chat_list_task_creation.h"

#include "core/errors/api_exceptions.h"
#include "core/errors/app_exception.h"
#include "features/tasks/controllers/pending_tasks_queue.h"
#include "features/tasks/data/task_service.h"
#include "services/notifications/app_notification_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QUuid>

#include <algorithm>
#include <set>

namespace tamrix {

namespace {

// An integer, a real number truncated, or numeric text.
std::optional<int64_t> lenientId(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) return value->get<int64_t>();
  if (value->is_number()) return int64_t(value->get<double>());
  bool ok = false;
  const QString text = mapread::textOr(value).trimmed();
  const qlonglong whole = text.toLongLong(&ok);
  if (ok) return whole;
  const double real = text.toDouble(&ok);
  return ok ? std::optional<int64_t>(int64_t(real)) : std::nullopt;
}

CreateTaskChatMemberOption memberOf(const Json& member, int64_t userId) {
  CreateTaskChatMemberOption option;
  option.id = userId;
  const QString name = mapread::textOr(mapread::firstPresent(member, {"name", "display_name", "email"})).trimmed();
  option.name = name.isEmpty() ? QStringLiteral("Пользователь #%1").arg(userId) : name;
  const QString slot = mapread::textOr(mapread::present(member, "slot_id")).trimmed().toUpper();
  const QString email = mapread::textOr(mapread::present(member, "email")).trimmed();
  if (!slot.isEmpty()) {
    option.subtitle = QStringLiteral("ID: ") + slot;
  } else if (!email.isEmpty()) {
    option.subtitle = email;
  }
  option.slotId = slot.isEmpty() ? QStringLiteral("U%1").arg(userId) : slot;
  option.avatarUrl = mapread::textOr(mapread::present(member, "avatar_url")).trimmed();
  option.online = mapread::isTrue(member, "is_online");
  return option;
}

}  // namespace

ChatListTaskCreation::ChatListTaskCreation(Ports ports, QObject* parent) : QObject(parent), _ports(std::move(ports)) {}

std::vector<CreateTaskTargetChatOption> ChatListTaskCreation::targetsFrom(const std::vector<ChatListItemVM>& rows,
                                                                          std::optional<int64_t> ownUserId) {
  std::vector<CreateTaskTargetChatOption> targets;
  std::set<int64_t> taken;
  for (const ChatListItemVM& row : rows) {
    if (row.type != QLatin1String("direct") && row.type != QLatin1String("group")) continue;
    if (!taken.insert(row.chatId).second) continue;
    CreateTaskTargetChatOption target;
    target.id = row.chatId;
    target.title = row.title;
    std::set<int64_t> seen;
    if (const std::vector<Json>* members = row.summary.members()) {
      for (const Json& member : *members) {
        if (!member.is_object()) continue;
        const std::optional<int64_t> id = lenientId(mapread::firstPresent(member, {"user_id", "id"}));
        if (!id || (ownUserId && *id == *ownUserId) || !seen.insert(*id).second) continue;
        target.members.push_back(memberOf(member, *id));
      }
    }
    if (target.members.empty() && row.type == QLatin1String("direct") && row.peerUserId &&
        !(ownUserId && *row.peerUserId == *ownUserId)) {
      // The list knows the peer even when the chat map lists no members.
      CreateTaskChatMemberOption peer;
      peer.id = *row.peerUserId;
      peer.name = row.title;
      const QString slot = row.peerSlotId.value_or(QString()).trimmed().toUpper();
      if (!slot.isEmpty()) peer.subtitle = QStringLiteral("ID: ") + slot;
      peer.slotId = slot.isEmpty() ? QStringLiteral("U%1").arg(peer.id) : slot;
      target.members.push_back(std::move(peer));
    }
    if (!target.members.empty()) targets.push_back(std::move(target));
  }
  std::stable_sort(targets.begin(), targets.end(),
                   [](const auto& a, const auto& b) { return a.title.toLower() < b.title.toLower(); });
  return targets;
}

Json ChatListTaskCreation::taskBody(const CreateTaskSubmission& submission, int64_t chatId) {
  Json body = Json::object();
  body["title"] = toStd(submission.title);
  body["chat_id"] = chatId;
  const bool shared = submission.mode == CreateTaskMode::shared;
  body["mode"] = shared ? "shared" : "local";
  if (shared) {
    Json ids = Json::array();
    for (const int64_t id : submission.assigneeIds.value_or(std::vector<int64_t>{})) ids.push_back(id);
    body["assignee_ids"] = ids;
  }
  const QString description = submission.description.value_or(QString()).trimmed();
  if (!description.isEmpty()) body["description"] = toStd(description);
  if (submission.remindAt) {
    const std::string at = toStd(submission.remindAt->toUTC().toString(Qt::ISODateWithMs));
    body["due_date"] = at;
    body["remind_at"] = at;
    body["notify_via"] = "push";
  }
  return body;
}

QString ChatListTaskCreation::newClientTaskId() {
  return QStringLiteral("ctask-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool ChatListTaskCreation::isNetworkError(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ApiServiceOfflineException&) {
    return true;
  } catch (...) {
  }
  const QString text = exceptionMessage(error, QString()).toLower();
  for (const char* marker : {"socketexception", "failed host lookup", "connection refused", "connection timed out",
                             "network is unreachable", "no internet", "handshakeexception"}) {
    if (text.contains(QLatin1String(marker))) return true;
  }
  return false;
}

std::optional<int64_t> ChatListTaskCreation::tasksChatIdFrom(const Json& answer) {
  if (auto id = lenientId(mapread::present(answer, "chat_id"))) return id;
  if (const Json* chat = mapread::present(answer, "chat"); chat && chat->is_object()) {
    return lenientId(mapread::present(*chat, "id"));
  }
  return std::nullopt;
}

std::vector<CreateTaskTargetChatOption> ChatListTaskCreation::targets() const {
  const auto rows = _ports.rows ? _ports.rows() : std::vector<ChatListItemVM>{};
  return targetsFrom(rows, _ports.ownUserId ? _ports.ownUserId() : std::nullopt);
}

QCoro::Task<int64_t> ChatListTaskCreation::ensureTasksChatId() {
  QPointer<TaskService> tasks = _ports.tasks;
  if (!tasks) throw ApiServiceOfflineException();
  auto fetching = tasks->tasksChat();
  const Json answer = co_await fetching;
  const std::optional<int64_t> id = tasksChatIdFrom(answer);
  if (!id) throw AppException(QStringLiteral("Не удалось получить чат \"Задачи\""));
  co_return *id;
}

QCoro::Task<CreateTaskChatResult> ChatListTaskCreation::createTask(CreateTaskSubmission submission) {
  QPointer<ChatListTaskCreation> self(this);
  const bool shared = submission.mode == CreateTaskMode::shared;
  if (shared) {
    if (!submission.chatId) throw AppException(QStringLiteral("Выберите чат для публикации задачи"));
    if (!submission.assigneeIds || submission.assigneeIds->empty())
      throw AppException(QStringLiteral("Выберите хотя бы одного исполнителя"));
    // Built anew: a chat that left the list meanwhile is refused.
    const auto now = targets();
    const bool known = std::any_of(now.begin(), now.end(), [&](const auto& t) { return t.id == *submission.chatId; });
    if (!known) throw AppException(QStringLiteral("Не удалось определить выбранный чат"));
  }
  auto finding = ensureTasksChatId();
  const int64_t tasksChatId = co_await finding;
  if (!self) throw AppException(QStringLiteral("Не удалось создать задачу"));
  Json body = taskBody(submission, shared ? *submission.chatId : tasksChatId);
  // One id for this tap, kept by the queued body: a post whose answer was lost (a time-out after
  // the server stored the task) and that goes again is the same task to the server, never a second.
  body[kClientTaskIdKey] = toStd(newClientTaskId());
  auto posting = _post(self, std::move(body), submission.title, tasksChatId);
  CreateTaskChatResult result = co_await posting;
  co_return result;
}

QCoro::Task<CreateTaskChatResult> ChatListTaskCreation::_post(QPointer<ChatListTaskCreation> self, Json body,
                                                              QString title, int64_t tasksChatId) {
  QPointer<TaskService> tasks = self ? self->_ports.tasks : nullptr;
  if (!tasks) throw ApiServiceOfflineException();
  std::exception_ptr failure;
  Json answer;
  try {
    auto posting = tasks->createTask(body);
    answer = co_await posting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Without a queue nothing would be sent later: the failure is told as it is.
    PendingTasksQueue* queue = self ? self->_ports.queue : nullptr;
    if (!isNetworkError(failure) || !queue) std::rethrow_exception(failure);
    queue->enqueue(body);
    throw AppException(QString::fromUtf8(kQueuedText));
  }
  Json task = Json::object();
  if (const Json* given = mapread::present(answer, "task")) {
    if (!given->is_object()) throw AppException(QStringLiteral("Не удалось создать задачу"));
    task = *given;
  }
  const std::optional<int64_t> id = lenientId(mapread::present(task, "id"));
  if (!id) throw AppException(QStringLiteral("Не удалось создать задачу"));
  CreateTaskChatResult result;
  result.taskId = *id;
  result.chatId = tasksChatId;
  result.title = title;
  result.label = QStringLiteral("Задачи");
  result.chatType = QStringLiteral("task");
  co_return result;
}

void ChatListTaskCreation::handleSheetClosed(const std::optional<CreateTaskChatResult>& result) {
  if (!result) return;
  AppNotificationService::success(QStringLiteral("Задача \"%1\" создана").arg(result->title));
  if (_ports.refresh) _ports.refresh();
  if (_ports.navigateToChat)
    _ports.navigateToChat(result->chatId, QStringLiteral("Задачи"), QStringLiteral("task"),
                          Json{{"task_id", result->taskId}});
}

}  // namespace tamrix
