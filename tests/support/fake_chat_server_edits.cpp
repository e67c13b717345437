// The chat server's edits of a chat (title, photo, members) and its task and import endpoints.
#include "support/fake_chat_server.h"

#include "support/fake_auth_server.h"
#include "support/fake_realtime_endpoint.h"

#include <QDateTime>

#include <algorithm>
#include <set>

namespace tamrix::testing {
namespace {

FakeResponse error(int status, const char* detail) { return FakeResponse::json(Json{{"detail", detail}}, status); }

}  // namespace

FakeResponse FakeChatServer::_removeMember(Chat& chat, const QString& userIdText) {
  // By user id; the member no longer sees the chat.
  bool numeric = false;
  const int64_t userId = userIdText.toLongLong(&numeric);
  auto member = std::find_if(chat.members.begin(), chat.members.end(), [&](const QString& s) {
    const auto* account = _auth.account(s);
    return numeric && account && account->userId == userId;
  });
  if (member == chat.members.end()) return error(404, FakeAuthServer::kUnknownUser);
  const QString removed = *member;
  chat.members.erase(member);
  chat.invited.erase(std::remove(chat.invited.begin(), chat.invited.end(), removed), chat.invited.end());
  return FakeResponse::json(Json{{"ok", true}, {"members", _membersJson(chat)}});
}

FakeResponse FakeChatServer::_importTelegram() {
  // No channel exists locally: a copy is always up to date and idle.
  return FakeResponse::json(Json{{"imported_count", 0},
                                 {"updated_count", 0},
                                 {"unchanged_count", 0},
                                 {"changed_messages", Json::array()},
                                 {"updated", Json::array()},
                                 {"sync_status", "idle"},
                                 {"last_synced_at", toStd(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))},
                                 {"last_error", nullptr},
                                 {"already_running", false}});
}

FakeResponse FakeChatServer::_patchChat(Chat& chat, const QString& slot, const Json& body) {
  if (!body.is_object()) return error(422, FakeAuthServer::kBadRequest);
  Json changed = Json::object();
  if (body.contains("title")) {
    const QString title = jsonString(body["title"]).value_or(QString()).trimmed();
    if (title.isEmpty()) return error(422, FakeAuthServer::kBadRequest);
    chat.title = title;
    changed["title"] = toStd(title);
  }
  if (body.contains("avatar_url")) {
    // null clears the photo.
    const Json& avatar = body["avatar_url"];
    if (!avatar.is_null() && !avatar.is_string()) return error(422, FakeAuthServer::kBadRequest);
    chat.details["avatar_url"] = avatar;
    changed["avatar_url"] = avatar;
  }
  if (body.contains("description")) {
    // null clears it.
    const Json& description = body["description"];
    if (!description.is_null() && !description.is_string()) return error(422, FakeAuthServer::kBadRequest);
    chat.details["description"] = description;
    changed["description"] = description;
  }
  if (changed.empty()) return error(422, FakeAuthServer::kBadRequest);
  const Json map = _chatJson(chat, slot);
  if (_realtime) {
    const auto* editor = _auth.account(slot);
    Json event = Json{{"chatId", chat.id}, {"title", toStd(chat.title)}, {"updatedBy", editor ? editor->userId : 0}};
    for (auto it = changed.begin(); it != changed.end(); ++it) event[it.key()] = it.value();
    std::set<QString> members(chat.members.begin(), chat.members.end());
    _realtime->pushToAccounts(members, QStringLiteral("chat_updated"), event);
  }
  return FakeResponse::json(map);
}

FakeResponse FakeChatServer::_tasks(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  if (request.method != "POST") return error(405, FakeAuthServer::kBadRequest);
  const Json body = request.json().value_or(Json());
  if (!body.is_object()) return error(422, FakeAuthServer::kBadRequest);
  const QString title = jsonString(body.value("title", Json())).value_or(QString()).trimmed();
  const QString mode = jsonString(body.value("mode", Json())).value_or(QString());
  if (title.isEmpty() || (mode != "local" && mode != "shared")) return error(422, FakeAuthServer::kBadRequest);
  Json task = Json{{"id", _nextTaskId++}, {"title", toStd(title)}, {"mode", toStd(mode)}};
  if (body.contains("chat_id")) {
    const Json& target = body["chat_id"];
    Chat* to = target.is_number_integer() ? chat(target.get<int64_t>()) : nullptr;
    if (!to) return error(404, kChatNotFound);
    if (std::find(to->members.begin(), to->members.end(), *slot) == to->members.end()) return error(403, kNotMember);
    task["chat_id"] = to->id;
  }
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (!task.contains(it.key())) task[it.key()] = it.value();
  }
  _tasksPosted.push_back(body);
  if (_taskCreated) _taskCreated(*slot, task);
  return FakeResponse::json(Json{{"task", task}}, 201);
}

}  // namespace tamrix::testing
