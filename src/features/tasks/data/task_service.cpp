/*
 * Gathers the requests about tasks behind one object. Most methods only forward to the API clients
 * and return their coroutine. The calendar file is different: it is not read as JSON, so
 * `calendarFile` builds the request itself, runs `fetchCalendar` under a time limit and aborts the
 * reply when the limit passes. `pictureRequest` sends nothing and only prepares an address with
 * its token.
 */
#include "features/tasks/data/task_service.h"

#include "core/await_within.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/tasks/data/task_owner_host.h"
#include "services/api/api_service.h"
#include "services/urls/file_url_resolver.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace tamrix {
namespace {

using CalendarFile = TaskService::CalendarFile;

// `running` is shared with the caller, which has no other way to reach the reply when it gives up
// waiting. It holds a QPointer, so it turns null once the reply is deleted.
QCoro::Task<CalendarFile> fetchCalendar(QNetworkAccessManager* network, QNetworkRequest request,
                                        std::shared_ptr<QPointer<QNetworkReply>> running) {
  QNetworkReply* reply = network->get(request);
  *running = reply;
  co_await reply;
  CalendarFile answer;
  // Without an HTTP response the attribute is empty and `toInt` gives 0, which the test below uses
  // to tell a transport failure from a status such as 404.
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.body = reply->readAll();
  // Error and text are copied before the reply is released, and the release comes before the
  // throw, so both ways out free the reply.
  const auto error = reply->error();
  const QString text = reply->errorString();
  reply->deleteLater();
  // An HTTP error status is an answer; a transport failure is not.
  if (answer.status == 0 && error != QNetworkReply::NoError) throw AppException(text);
  co_return answer;
}

}  // namespace

TaskService::TaskService(ApiService& api, Clock& clock, QObject* parent) : QObject(parent), _api(api), _clock(clock) {}

TaskService::~TaskService() = default;

// The host travels as a query here; `queryParams` gives none for a blank host and the path is then
// asked without it.
QCoro::Task<Json> TaskService::task(int64_t taskId, std::optional<QString> ownerHost) {
  return _tasks.task(taskId, TaskOwnerHost::queryParams(ownerHost));
}

QCoro::Task<Json> TaskService::createTask(Json body) { return _tasks.createTask(std::move(body)); }

QCoro::Task<Json> TaskService::patchTask(int64_t taskId, Json change) {
  return _tasks.patchTask(taskId, std::move(change));
}

QCoro::Task<Json> TaskService::pingTask(int64_t taskId, std::optional<QString> ownerHost) {
  return _tasks.pingTask(taskId, std::move(ownerHost));
}

QCoro::Task<Json> TaskService::tasksBetween(QDateTime from, QDateTime to, int limit) {
  return _api.get(TaskApi::tasksPath(from, to, limit));
}

QCoro::Task<Json> TaskService::comments(int64_t taskId, std::optional<QString> ownerHost) {
  return _api.getTaskComments(taskId, std::move(ownerHost));
}

QCoro::Task<Json> TaskService::addComment(int64_t taskId, QString text, std::optional<QString> ownerHost) {
  return _api.addTaskComment(taskId, std::move(text), std::move(ownerHost));
}

QCoro::Task<Json> TaskService::chats() { return _chats.chats(); }

QCoro::Task<Json> TaskService::tasksChat() { return _chats.taskChats(); }

QCoro::Task<std::optional<TaskService::CalendarFile>> TaskService::calendarFile(int64_t taskId,
                                                                                std::optional<QString> ownerHost) {
  QString url = _api.baseUrl() + QStringLiteral("/api/v1/tasks/%1/ics").arg(taskId);
  // Percent-encoding keeps characters such as "&" or "#" in the host from ending the parameter.
  // Unlike in `task`, the host is not normalized here.
  if (ownerHost) url += QStringLiteral("?owner_host=") + QString::fromLatin1(QUrl::toPercentEncoding(*ownerHost));
  // The braces matter: with parentheses the line would declare a function instead of a request.
  QNetworkRequest request{QUrl(url)};
  // With no token or an empty one, no Authorization header is set at all.
  if (const auto token = _api.token(); token && !token->isEmpty())
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
  // The token stays with the server it was meant for, also across a redirect.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  request.setRawHeader("Accept", "text/calendar");
  // Created on the first calendar request and reused after that; as a child of the service it is
  // destroyed with it.
  if (!_network) _network = new QNetworkAccessManager(this);
  QNetworkAccessManager* network = _network;
  auto running = std::make_shared<QPointer<QNetworkReply>>();
  // Captures copies and no `this`, so the start function does not reach back into the service's
  // members.
  std::function<QCoro::Task<CalendarFile>()> start = [network, request, running]() {
    return fetchCalendar(network, request, running);
  };
  auto waiting = awaitWithin<CalendarFile>(_clock, kCalendarTimeout, std::move(start));
  std::optional<CalendarFile> answer = co_await waiting;
  // No answer means the limit passed, and the request may still be running. `*running` is null
  // when the reply was never created or is already deleted, so both are tested. Only locals are
  // used after the wait.
  if (!answer && *running) (*running)->abort();
  co_return answer;
}

TaskService::PictureRequest TaskService::pictureRequest(const QString& url) const {
  PictureRequest request;
  request.url = FileUrlResolver(_api.baseUrl()).resolveRelative(url);
  // The test looks at the resolved address, not the given one; where it says no, `bearer` stays
  // unset and the token is not handed out with the address.
  if (FileUrlResolver::requiresAuth(request.url)) request.bearer = _api.token();
  return request;
}

}  // namespace tamrix
