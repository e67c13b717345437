/*
 * Builds the task paths and hands each request to the ApiService. The request methods are no
 * coroutines: they return the client's own task, so the TaskApi object need not outlive the call,
 * but the ApiService must.
 */
#include "services/tasks/task_api.h"

#include "services/api/api_service.h"

#include <QUrl>

namespace tamrix {
namespace {

QString taskPath(int64_t taskId) { return QLatin1String(TaskApi::kTasksPath) + '/' + QString::number(taskId); }

// Converts to UTC before adding the 'Z': 14:00 at UTC+2 becomes "...T12:00:00.000Z".
QString stamp(const QDateTime& at) { return at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + 'Z'; }

}  // namespace

QString TaskApi::tasksPath(const QDateTime& from, const QDateTime& to, int limit) {
  return QLatin1String(kTasksPath) +
         QStringLiteral("?from=%1&to=%2&limit=%3").arg(stamp(from), stamp(to), QString::number(limit));
}

QCoro::Task<Json> TaskApi::task(int64_t taskId, std::optional<Json> queryParams) const {
  ApiGetOptions options;
  if (queryParams) options.queryParams = std::move(*queryParams);
  return _api.get(taskPath(taskId), std::move(options));
}

QCoro::Task<Json> TaskApi::createTask(Json body) const { return _api.post(QLatin1String(kTasksPath), std::move(body)); }

QCoro::Task<Json> TaskApi::patchTask(int64_t taskId, Json body) const {
  return _api.patch(taskPath(taskId), std::move(body));
}

QCoro::Task<Json> TaskApi::pingTask(int64_t taskId, std::optional<QString> ownerHost) const {
  QString endpoint = taskPath(taskId) + QStringLiteral("/ping");
  // Escaped because a host may carry reserved characters: "host:8443" becomes "host%3A8443".
  if (ownerHost) endpoint += QStringLiteral("?owner_host=") + QString::fromLatin1(QUrl::toPercentEncoding(*ownerHost));
  return _api.post(endpoint, Json::object());
}

}  // namespace tamrix
