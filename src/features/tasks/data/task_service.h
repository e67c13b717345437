#pragma once

#include "core/json.h"
#include "services/chat/chat_endpoints.h"
#include "services/tasks/task_api.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

class QNetworkAccessManager;

namespace tamrix {

class ApiService;
class Clock;

// The tasks area's calls of the service, for the task cards, the comments, the calendar and the
// creation sheets: one task, its creation, changes and reminder, the tasks of a span of days, a
// task's comments (routed to its owner host), the chats a shared task may go to and the user's
// tasks chat, and a task's calendar file. Answers come back as the server sent them; a failure of
// the REST client passes through unchanged.
class TaskService : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::seconds kCalendarTimeout{15};

  TaskService(ApiService& api, Clock& clock, QObject* parent = nullptr);
  ~TaskService() override;

  // `GET /tasks/<id>`, with `owner_host` in the query when the host is known.
  QCoro::Task<Json> task(int64_t taskId, std::optional<QString> ownerHost);
  QCoro::Task<Json> createTask(Json body);
  // The change as it is: the caller puts the owner host in it.
  QCoro::Task<Json> patchTask(int64_t taskId, Json change);
  QCoro::Task<Json> pingTask(int64_t taskId, std::optional<QString> ownerHost);
  // The tasks due from `from` to `to`, at most `limit`.
  QCoro::Task<Json> tasksBetween(QDateTime from, QDateTime to, int limit);
  QCoro::Task<Json> comments(int64_t taskId, std::optional<QString> ownerHost);
  QCoro::Task<Json> addComment(int64_t taskId, QString text, std::optional<QString> ownerHost);
  // The chat list (`GET /chat`) a shared task picks its chat from.
  QCoro::Task<Json> chats();
  // The user's tasks chat (`GET /chat/tasks`).
  QCoro::Task<Json> tasksChat();

  // The task's calendar file as the server answered it (an HTTP error status is an answer too);
  // none without an answer within `kCalendarTimeout`. Throws for a transport failure.
  struct CalendarFile {
    int status = 0;
    QByteArray body;
  };
  QCoro::Task<std::optional<CalendarFile>> calendarFile(int64_t taskId, std::optional<QString> ownerHost);

  // Where a member's picture on a card comes from: its URL on the current server, and the bearer
  // token when that URL may carry it.
  struct PictureRequest {
    QString url;
    std::optional<QString> bearer;
  };
  PictureRequest pictureRequest(const QString& url) const;

private:
  ApiService& _api;
  Clock& _clock;
  TaskApi _tasks{_api};
  ChatEndpoints _chats{_api};
  // The calendar file's plain GET, made on first need.
  QNetworkAccessManager* _network = nullptr;
};

}  // namespace tamrix
