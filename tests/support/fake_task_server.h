#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QString>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace tamrix::testing {

class FakeAuthServer;
class FakeChatServer;
class FakeRealtimeEndpoint;

// The service's tasks, answered for real by the loopback service: each account's own tasks chat
// (`GET /chat/tasks`, a chat of type "task" titled "Задачи", made on first use), the tasks that
// `POST /tasks` creates and `GET /tasks?from&to&limit` lists by due time (a title and the mode
// "local" or "shared"; a `chat_id` needs a chat the caller is a member of; status "pending", the
// assignees' names from the chosen chat), each posted as a task card message into the tasks chats
// of its author and of every assignee, and one task's
// `GET`, `PATCH`, `POST …/ping`, calendar file `GET …/ics` and comments (`GET …/comments`, and
// `POST` of one, stored with its author's name). A post carrying a `client_task_id` the account
// already used answers the task made then and makes none. Any signed-in account reaches any task;
// 404 for unknown ones.
class FakeTaskServer {
public:
  static constexpr const char* kTaskNotFound = "Задача не найдена";

  FakeTaskServer(FakeAuthServer& auth, FakeChatServer& chats);

  // With a realtime endpoint a new comment is pushed to the task's members as
  // "task_comment_added", and the development-only `DELETE /tasks/<id>` as "task_deleted".
  void setRealtime(FakeRealtimeEndpoint* realtime) { _realtime = realtime; }
  // Installs the routes under "/api/v1"; this object must outlive them.
  void install(FakeService& service);

  // The tasks chat of the account, made when it has none.
  int64_t tasksChatOf(const QString& slot);
  // Stores a task as given (its `id` assigned when missing); gives its id.
  int64_t addTask(Json task);
  Json* task(int64_t id);
  int pings(int64_t id) const;
  // The calendar file's body of every task.
  void setCalendarBody(QByteArray body) { _calendar = std::move(body); }
  // The bodies `POST /tasks` accepted, in order, exactly as sent (key order kept).
  const std::vector<Json>& tasksPosted() const { return _tasksPosted; }
  // The next `count` task posts are stored as usual but their answers are lost on the way (the
  // connection closes unanswered), as a post that timed out after reaching the server.
  void loseNextPostAnswers(int count) { _losePostAnswers = count; }
  int taskCount() const { return static_cast<int>(_tasks.size()); }
  // The bodies `POST /tasks/<id>/comments` accepted, in order (its `owner_host` kept).
  const std::vector<Json>& commentBodies() const { return _commentBodies; }

private:
  FakeResponse _route(const RecordedRequest& request);
  // POST /tasks: {"task": {id, title, mode, …}}.
  FakeResponse _post(const RecordedRequest& request);
  FakeResponse _answerCreated(const Json& answer, int status);
  // GET /tasks?from&to&limit: {"tasks": [...]} in id order.
  FakeResponse _list(const RecordedRequest& request);
  void _created(const QString& slot, Json& task);
  // The author, the members of the task's chat and the commenters.
  void _pushToMembers(int64_t id, const Json& task, const QString& type, const Json& data);

  FakeAuthServer& _auth;
  FakeChatServer& _chats;
  std::map<QString, int64_t> _tasksChats;  // slot -> chat id
  std::map<int64_t, Json> _tasks;
  std::map<int64_t, int> _pings;
  std::vector<Json> _tasksPosted;
  std::map<std::pair<QString, QString>, int64_t> _byClientId;  // (slot, client_task_id) -> task id
  int _losePostAnswers = 0;
  std::map<int64_t, Json> _comments;  // task id -> its comments, oldest first
  std::vector<Json> _commentBodies;
  int64_t _nextCommentId = 1;
  std::map<int64_t, std::set<QString>> _commenters;
  FakeRealtimeEndpoint* _realtime = nullptr;
  int64_t _nextId = 1000;
  QByteArray _calendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n";
};

}  // namespace tamrix::testing
