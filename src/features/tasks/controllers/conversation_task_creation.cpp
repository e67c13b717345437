/*
 * Turns chat-list JSON into picker options and a filled-in sheet into one POST, keeping no state
 * of its own beyond the ports. In use, gatherTargets supplies the chats, submit runs taskBody, the
 * request and resultFrom in that order, and handleSheetClosed reacts to the outcome. The parsers
 * skip chats and members of the wrong shape, so the remaining entries still reach the picker. The
 * two coroutines treat failure differently: gatherTargets turns it into an empty list, while
 * submit lets it pass to its caller.
 */
#include "features/tasks/controllers/conversation_task_creation.h"

#include "core/errors/app_exception.h"
#include "features/tasks/data/task_service.h"
#include "services/notifications/app_notification_service.h"
#include "utils/type_helpers.h"

namespace tamrix {

namespace {

// The first present, non-null value of the keys as text.
QString firstText(const Json& map, std::initializer_list<const char*> keys) {
  if (!map.is_object()) return {};
  for (const char* key : keys) {
    if (!map.contains(key) || map[key].is_null()) continue;
    const Json& value = map[key];
    // An empty string counts as present and ends the search: with name "" and an email set, the
    // result is "" and the email is not tried.
    if (value.is_string()) return toQString(value.get<std::string>());
    // Other kinds become their JSON text, so a numeric 42 reads as "42".
    return toQString(value.dump());
  }
  return {};
}

// The first non-null key decides, even when safeInt can make no number of it; later keys serve
// only when earlier ones are missing or null.
std::optional<int64_t> idOf(const Json& map, std::initializer_list<const char*> keys) {
  if (!map.is_object()) return std::nullopt;
  for (const char* key : keys) {
    if (map.contains(key) && !map[key].is_null()) return safeInt(map[key]);
  }
  return std::nullopt;
}

}  // namespace

ConversationTaskCreation::ConversationTaskCreation(Ports ports, QObject* parent)
    : QObject(parent), _ports(std::move(ports)) {}

std::optional<CreateTaskChatMemberOption> ConversationTaskCreation::memberOption(const Json& member) {
  if (!member.is_object()) return std::nullopt;
  const std::optional<int64_t> id = idOf(member, {"user_id", "id"});
  if (!id) return std::nullopt;
  CreateTaskChatMemberOption option;
  option.id = *id;
  // Member 7 without a usable name is shown as "Пользователь #7".
  const QString fallback = QStringLiteral("Пользователь #") + QString::number(*id);
  QString name = firstText(member, {"name", "display_name", "email"}).trimmed();
  option.name = name.isEmpty() ? fallback : name;
  const QString slot = firstText(member, {"slot_id"}).trimmed().toUpper();
  const QString email = firstText(member, {"email"});
  if (!slot.isEmpty()) {
    option.subtitle = QStringLiteral("ID: ") + slot;
  } else if (!email.isEmpty()) {
    option.subtitle = email;
  }
  // The picker selects by this key, so a member without a slot still needs one: id 7 gets "U7". A
  // real slot is upper-cased first.
  option.slotId = slot.isEmpty() ? QStringLiteral("U") + QString::number(*id) : slot;
  option.avatarUrl = firstText(member, {"avatar_url"});
  // A missing, null or non-boolean value, such as the number 1, reads as offline.
  const Json online = member.value("is_online", Json());
  option.online = online.is_boolean() && online.get<bool>();
  return option;
}

std::vector<CreateTaskTargetChatOption> ConversationTaskCreation::targetsFrom(
    const Json& reply, const std::optional<QString>& currentUserId, const std::optional<QString>& slotId,
    const ChatNameHelper::ContactsMap* contactsMap) {
  std::vector<CreateTaskTargetChatOption> targets;
  if (!reply.is_object() || !reply.contains("chats") || !reply["chats"].is_array()) return targets;
  for (const Json& chat : reply["chats"]) {
    if (!chat.is_object()) continue;
    const QString type = firstText(chat, {"type"});
    if (type != QLatin1String("direct") && type != QLatin1String("group")) continue;
    const std::optional<int64_t> id = idOf(chat, {"id"});
    if (!id) continue;
    CreateTaskTargetChatOption target;
    target.id = *id;
    // Members are parsed before the title because their names are its last fallback.
    if (chat.contains("members") && chat["members"].is_array()) {
      for (const Json& member : chat["members"]) {
        if (auto option = memberOption(member)) target.members.push_back(std::move(*option));
      }
    }
    QString title = ChatNameHelper::getChatTitle(chat, currentUserId, slotId, contactsMap).trimmed();
    if (title.isEmpty()) title = firstText(chat, {"title", "name"});
    // With no members either, the joined text is empty and the chat is still listed, untitled.
    if (title.isEmpty()) {
      QStringList names;
      for (const auto& member : target.members) {
        if (!member.name.isEmpty()) names << member.name;
      }
      title = names.join(QStringLiteral(", "));
    }
    target.title = title;
    targets.push_back(std::move(target));
  }
  return targets;
}

Json ConversationTaskCreation::taskBody(const CreateTaskSubmission& submission) {
  Json body = Json::object();
  body["title"] = toStd(submission.title);
  body["mode"] = submission.mode == CreateTaskMode::shared ? "shared" : "local";
  const QString description = submission.description.value_or(QString()).trimmed();
  if (!description.isEmpty()) body["description"] = toStd(description);
  if (submission.remindAt) {
    // The reminder goes out as a UTC instant with milliseconds: 12:07 local time at UTC+3 is sent
    // as 09:07:00.000Z. The same text serves as both due date and reminder.
    const std::string at = toStd(submission.remindAt->toUTC().toString(Qt::ISODateWithMs));
    body["due_date"] = at;
    body["remind_at"] = at;
    body["notify_via"] = "push";
  }
  // Chat and assignees are left out of a local task even if the submission carries them. The sheet
  // submits a list in both modes, so an empty one is dropped here too.
  if (submission.mode == CreateTaskMode::shared) {
    if (submission.chatId) body["chat_id"] = *submission.chatId;
    if (submission.assigneeIds && !submission.assigneeIds->empty()) {
      Json ids = Json::array();
      for (const int64_t id : *submission.assigneeIds) ids.push_back(id);
      body["assignee_ids"] = ids;
    }
  }
  return body;
}

CreateTaskChatResult ConversationTaskCreation::resultFrom(const Json& reply, const CreateTaskSubmission& submission) {
  const Json task =
      reply.is_object() && reply.contains("task") && reply["task"].is_object() ? reply["task"] : Json::object();
  CreateTaskChatResult result;
  result.taskId = task.contains("id") ? safeInt(task["id"]).value_or(0) : 0;
  // The chat id is taken from the reply, then from the submission, and is 0 when neither has one,
  // as for a local task whose reply names no chat.
  std::optional<int64_t> chatId = task.contains("chat_id") ? safeInt(task["chat_id"]) : std::nullopt;
  result.chatId = chatId.value_or(submission.chatId.value_or(0));
  result.title = submission.title;
  result.label = QStringLiteral("Задачи");
  result.chatType = QStringLiteral("task");
  return result;
}

QCoro::Task<std::vector<CreateTaskTargetChatOption>> ConversationTaskCreation::gatherTargets() {
  // The object may be destroyed while the request is suspended, so after the await its members are
  // reached only through this guarded pointer.
  QPointer<ConversationTaskCreation> self(this);
  QPointer<TaskService> tasks(_ports.tasks);
  if (!tasks) co_return {};
  try {
    auto fetching = tasks->chats();
    const Json reply = co_await fetching;
    // The deletion test must come first, since _disposed reads the ports of a live object.
    if (!self || self->_disposed()) co_return {};
    // Contacts are fetched after the await, so the raw pointer is not held across the suspension.
    const ChatNameHelper::ContactsMap* contacts = self->_ports.contactsMap ? self->_ports.contactsMap() : nullptr;
    co_return targetsFrom(reply, self->_ports.currentUserId, self->_ports.slotId, contacts);
  } catch (...) {
    // The sheet opens without targets; a local task still works.
  }
  co_return {};
}

// The submission is taken by value and lives in the coroutine frame, so resultFrom can still read
// it after the await. Nothing past that point touches the object, which is why no guard on it is
// needed.
QCoro::Task<CreateTaskChatResult> ConversationTaskCreation::submit(CreateTaskSubmission submission) {
  QPointer<TaskService> tasks(_ports.tasks);
  if (!tasks) throw AppException(QStringLiteral("Сервер недоступен"));
  Json body = taskBody(submission);
  auto posting = tasks->createTask(std::move(body));
  const Json reply = co_await posting;
  co_return resultFrom(reply, submission);
}

void ConversationTaskCreation::handleSheetClosed(const std::optional<CreateTaskChatResult>& result) {
  // A cancelled sheet has no result and causes neither toast nor refresh; the same holds once the
  // conversation is gone.
  if (!result || _disposed()) return;
  AppNotificationService::success(QStringLiteral("Задача создана"));
  if (_ports.refreshLatest) _ports.refreshLatest();
}

}  // namespace tamrix
