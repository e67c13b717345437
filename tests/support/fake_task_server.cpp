/*
 * Answers the task routes from maps kept in memory. A request is first matched to an account by
 * its bearer token; then _post creates or lists tasks, while _route handles the caller's tasks
 * chat and the paths that name a task by id. Creating a task goes on through _created, which
 * stores it and posts cards into tasks chats of the chat fake, so the accounts and chats a request
 * names must already exist in the auth and chat fakes. Comments and deletions are pushed through
 * _pushToMembers once a realtime endpoint is set.
 */
#include "support/fake_task_server.h"

#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_realtime_endpoint.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>

namespace tamrix::testing {

namespace {

FakeResponse failure(int status, const char* detail) { return FakeResponse::json(Json{{"detail", detail}}, status); }

}  // namespace

FakeTaskServer::FakeTaskServer(FakeAuthServer& auth, FakeChatServer& chats) : _auth(auth), _chats(chats) {}

void FakeTaskServer::install(FakeService& service) {
  auto handler = [this](const RecordedRequest& request) { return _route(request); };
  // Listing and creating share this path, so _post tells the methods apart itself and answers 405
  // for the others.
  service.on("*", "/api/v1/tasks", [this](const RecordedRequest& request) { return _post(request); });
  service.on("*", "/api/v1/tasks/*", handler);
  service.on("GET", "/api/v1/chat/tasks", handler);
}

FakeResponse FakeTaskServer::_post(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return failure(401, FakeAuthServer::kInvalidToken);
  if (request.method == "GET") return _list(request);
  if (request.method != "POST") return failure(405, FakeAuthServer::kBadRequest);
  // A body that does not parse becomes null here and is refused below; the value() calls after
  // that check throw on anything but an object.
  const Json body = request.json().value_or(Json());
  if (!body.is_object()) return failure(422, FakeAuthServer::kBadRequest);
  const QString title = jsonString(body.value("title", Json())).value_or(QString()).trimmed();
  const QString mode = jsonString(body.value("mode", Json())).value_or(QString());
  if (title.isEmpty() || (mode != "local" && mode != "shared")) return failure(422, FakeAuthServer::kBadRequest);
  // A post of a client id already seen is the same task: the one made then is answered again.
  const QString clientId = jsonString(body.value("client_task_id", Json())).value_or(QString()).trimmed();
  if (!clientId.isEmpty()) {
    // The key holds the account too, so two accounts may use the same client id for different
    // tasks. The task is answered as it stands now, later changes included, with 200 instead of
    // 201. If it has been deleted, the lookup gives null and a new task is made.
    if (const auto seen = _byClientId.find({*slot, clientId}); seen != _byClientId.end()) {
      if (const Json* known = task(seen->second)) return _answerCreated(Json{{"task", *known}}, 200);
    }
  }
  // The id 0 holds the place until _created assigns the real one, and keeps an "id" sent in the
  // body from being copied in below.
  Json task = Json{{"id", 0}, {"title", toStd(title)}, {"mode", toStd(mode)}};
  if (body.contains("chat_id")) {
    const Json& target = body["chat_id"];
    // A chat_id that is present but null or not an integer counts as an unknown chat and gets the
    // same 404.
    const FakeChatServer::Chat* to = target.is_number_integer() ? _chats.chat(target.get<int64_t>()) : nullptr;
    if (!to) return failure(404, FakeChatServer::kChatNotFound);
    if (std::find(to->members.begin(), to->members.end(), *slot) == to->members.end())
      return failure(403, FakeChatServer::kNotMember);
    task["chat_id"] = to->id;
  }
  // Other fields are kept as sent. Those set above win, so the title stays the trimmed one.
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (!task.contains(it.key())) task[it.key()] = it.value();
  }
  // Recorded after the checks, so refused posts and repeats of a known client id do not show up in
  // tasksPosted.
  _tasksPosted.push_back(body);
  _created(*slot, task);
  // Must follow _created, which writes the real id into task.
  if (!clientId.isEmpty()) _byClientId[{*slot, clientId}] = task["id"].get<int64_t>();
  return _answerCreated(Json{{"task", task}}, 201);
}

// By now the task is stored, so a dropped answer loses nothing on the server. With
// loseNextPostAnswers(1), a first post is stored and dropped, and the same post sent again with
// its client_task_id gets 200 and that task. Repeats use up the count as well; refused posts do
// not.
FakeResponse FakeTaskServer::_answerCreated(const Json& answer, int status) {
  if (_losePostAnswers > 0) {
    --_losePostAnswers;
    return FakeResponse::dropped();
  }
  return FakeResponse::json(answer, status);
}

void FakeTaskServer::_pushToMembers(int64_t id, const Json& task, const QString& type, const Json& data) {
  if (!_realtime) return;
  // A set, so an author who is also a chat member and a commenter is named once.
  std::set<QString> members;
  const Json author = task.value("created_by_slot_id", Json());
  if (author.is_string()) members.insert(toQString(author.get<std::string>()));
  const Json chat = task.value("chat_id", Json());
  if (chat.is_number_integer()) {
    if (const auto* to = _chats.chat(chat.get<int64_t>())) members.insert(to->members.begin(), to->members.end());
  }
  if (const auto it = _commenters.find(id); it != _commenters.end())
    members.insert(it->second.begin(), it->second.end());
  _realtime->pushToAccounts(members, type, data);
}

FakeResponse FakeTaskServer::_list(const RecordedRequest& request) {
  // `from` and `to` bound the due time (ISO 8601, either may be missing); tasks without one are
  // left out of a bounded list. `limit` caps the answer, 100 by default.
  const QDateTime from = QDateTime::fromString(request.query.queryItemValue("from"), Qt::ISODateWithMs);
  const QDateTime to = QDateTime::fromString(request.query.queryItemValue("to"), Qt::ISODateWithMs);
  bool limited = false;
  int limit = request.query.queryItemValue("limit").toInt(&limited);
  // A limit that is missing, zero, negative or not a number falls back to 100.
  if (!limited || limit <= 0) limit = 100;
  Json list = Json::array();
  for (const auto& [id, task] : _tasks) {
    // Counts the tasks taken, not those looked at, so tasks outside the bounds do not use up the
    // limit.
    if (int(list.size()) >= limit) break;
    const Json due = task.value("due_date", Json());
    // A due date that does not parse is treated like a missing one.
    const QDateTime at =
        due.is_string() ? QDateTime::fromString(toQString(due.get<std::string>()), Qt::ISODateWithMs) : QDateTime();
    if ((from.isValid() || to.isValid()) && !at.isValid()) continue;
    // Both bounds are inclusive: a task due exactly at `from` or `to` stays in the list.
    if (from.isValid() && at < from) continue;
    if (to.isValid() && at > to) continue;
    list.push_back(task);
  }
  return FakeResponse::json(Json{{"tasks", list}});
}

int64_t FakeTaskServer::tasksChatOf(const QString& slot) {
  // A remembered chat that the chat server no longer has is replaced by a new one.
  if (const auto it = _tasksChats.find(slot); it != _tasksChats.end() && _chats.chat(it->second)) return it->second;
  const int64_t id = _chats.createChat(slot, {}, QStringLiteral("task"), QStringLiteral("Задачи"));
  _tasksChats[slot] = id;
  return id;
}

int64_t FakeTaskServer::addTask(Json task) {
  if (!task.contains("id")) task["id"] = _nextId++;
  // Read before the move below, which gives the task's contents away.
  const int64_t id = task["id"].get<int64_t>();
  _tasks[id] = std::move(task);
  return id;
}

// The pointer leads to the stored task itself, so writing through it changes what later requests
// see. It stays valid until that task is erased, since map entries do not move.
Json* FakeTaskServer::task(int64_t id) {
  const auto it = _tasks.find(id);
  return it == _tasks.end() ? nullptr : &it->second;
}

int FakeTaskServer::pings(int64_t id) const {
  const auto it = _pings.find(id);
  return it == _pings.end() ? 0 : it->second;
}

// Completes the caller's task in place, so that the 201 answer shows the same fields as the stored
// copy. A status or author sent in the body is overwritten.
void FakeTaskServer::_created(const QString& slot, Json& task) {
  task["id"] = _nextId++;
  task["status"] = "pending";
  task["created_by_slot_id"] = toStd(slot);
  // The assignees by their user ids among the chosen chat's members.
  std::vector<QString> assignees;
  Json names = Json::array();
  // Without a chat there is nobody to look the assignees up among, so the card goes to the author
  // alone.
  if (task.contains("chat_id") && task.contains("assignee_ids") && task["assignee_ids"].is_array()) {
    if (const auto* chat = _chats.chat(task["chat_id"].get<int64_t>())) {
      for (const Json& wanted : task["assignee_ids"]) {
        for (const QString& member : chat->members) {
          const auto* account = _auth.account(member);
          // User ids that belong to no member of the chat are passed over without an error.
          if (account && wanted.is_number_integer() && account->userId == wanted.get<int64_t>()) {
            assignees.push_back(member);
            names.push_back(toStd(account->displayName.isEmpty() ? member : account->displayName));
          }
        }
      }
    }
  }
  if (!names.empty()) task["assignee_names"] = names;
  const int64_t id = task["id"].get<int64_t>();
  _tasks[id] = task;
  // The card lands in the author's tasks chat and in each assignee's.
  std::vector<QString> receivers{slot};
  // An author who is also an assignee, or an assignee named twice, gets one card.
  for (const QString& a : assignees) {
    if (std::find(receivers.begin(), receivers.end(), a) == receivers.end()) receivers.push_back(a);
  }
  for (const QString& receiver : receivers) {
    _chats.addMessage(tasksChatOf(receiver), slot,
                      Json{{"content", task.value("title", std::string())},
                           {"message_type", "text"},
                           {"linked_task_id", id},
                           {"message_subtype", "task_card"}});
  }
}

FakeResponse FakeTaskServer::_route(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return failure(401, FakeAuthServer::kInvalidToken);
  if (request.path == QLatin1String("/api/v1/chat/tasks")) {
    const int64_t id = tasksChatOf(*slot);
    return FakeResponse::json(Json{{"chat_id", id}, {"chat", Json{{"id", id}, {"type", "task"}, {"title", "Задачи"}}}});
  }
  // /api/v1/tasks/<id>[/ping|/ics]
  const QStringList parts = request.path.mid(QStringLiteral("/api/v1/tasks/").size()).split('/');
  bool ok = false;
  // For "/api/v1/tasks/1000/ping" the id is 1000 and the rest "ping". An id that is not a number
  // ends in the same 404 as an unknown one.
  const int64_t id = parts.value(0).toLongLong(&ok);
  Json* stored = ok ? task(id) : nullptr;
  // Checked ahead of the method, so the branches below can rely on `stored`, and a wrong method on
  // an unknown task gives 404, not 405.
  if (!stored) return failure(404, kTaskNotFound);
  const QString rest = parts.mid(1).join('/');
  if (rest.isEmpty() && request.method == "GET") return FakeResponse::json(Json{{"task", *stored}});
  if (rest.isEmpty() && request.method == "PATCH") {
    const Json body = request.json().value_or(Json());
    if (!body.is_object()) return failure(422, FakeAuthServer::kBadRequest);
    // Other keys, such as owner_host, are ignored. A null is refused like any other value that is
    // not a string.
    for (const char* key : {"title", "status", "due_date", "description"}) {
      if (!body.contains(key)) continue;
      if (!body[key].is_string()) return failure(422, FakeAuthServer::kBadRequest);
      (*stored)[key] = body[key];
    }
    return FakeResponse::json(Json{{"task", *stored}});
  }
  if (rest == QLatin1String("ping") && request.method == "POST") {
    ++_pings[id];
    return FakeResponse::json(Json{{"ok", true}});
  }
  if (rest == QLatin1String("comments") && request.method == "GET") {
    return FakeResponse::json(Json{{"comments", _comments[id]}});
  }
  if (rest == QLatin1String("comments") && request.method == "POST") {
    const Json body = request.json().value_or(Json());
    if (!body.is_object() || !body.contains("text") || !body["text"].is_string())
      return failure(422, FakeAuthServer::kBadRequest);
    const FakeAuthServer::Account* author = _auth.account(*slot);
    Json comment = Json::object();
    comment["id"] = _nextCommentId++;
    comment["task_id"] = id;
    comment["user_id"] = author ? author->userId : 0;
    comment["author_name"] = toStd(author && !author->displayName.isEmpty() ? author->displayName : *slot);
    comment["text"] = body["text"];
    comment["created_at"] = toStd(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    Json& list = _comments[id];
    // The first comment finds a null entry just made by the map.
    if (!list.is_array()) list = Json::array();
    list.push_back(comment);
    _commentBodies.push_back(body);
    // Added before the push, so the writer also receives the new comment.
    _commenters[id].insert(*slot);
    _pushToMembers(id, *stored, QStringLiteral("task_comment_added"),
                   Json{{"taskId", id}, {"task_id", id}, {"comment", comment}});
    return FakeResponse::json(Json{{"comment", comment}}, 201);
  }
  // Development only: a task taken away, as another client deleting it would.
  if (rest.isEmpty() && request.method == "DELETE") {
    const Json gone = *stored;
    // The push has to come before the erasing, because it reads the task's commenters.
    _pushToMembers(id, gone, QStringLiteral("task_deleted"), Json{{"taskId", id}, {"task_id", id}});
    _tasks.erase(id);
    _comments.erase(id);
    _commenters.erase(id);
    return FakeResponse::json(Json{{"ok", true}});
  }
  if (rest == QLatin1String("ics") && request.method == "GET") {
    return FakeResponse::text(_calendar, 200, "text/calendar");
  }
  // Also reached by known subpaths with another method, such as GET on "ping", and by unknown
  // subpaths.
  return failure(405, FakeAuthServer::kBadRequest);
}

}  // namespace tamrix::testing
