#include "services/tasks/task_api.h"

#include "services/api/api_service.h"

#include <QUrl>

namespace tamrix {
namespace {

QString taskPath(int64_t taskId) { return QStringLiteral("/tasks/") + QString::number(taskId); }

}  // namespace

QCoro::Task<Json> TaskApi::task(int64_t taskId, std::optional<Json> queryParams) const {
  ApiGetOptions options;
  if (queryParams) options.queryParams = std::move(*queryParams);
  return _api.get(taskPath(taskId), std::move(options));
}

QCoro::Task<Json> TaskApi::createTask(Json body) const { return _api.post(QStringLiteral("/tasks"), std::move(body)); }

QCoro::Task<Json> TaskApi::patchTask(int64_t taskId, Json body) const {
  return _api.patch(taskPath(taskId), std::move(body));
}

QCoro::Task<Json> TaskApi::pingTask(int64_t taskId, std::optional<QString> ownerHost) const {
  QString endpoint = taskPath(taskId) + QStringLiteral("/ping");
  if (ownerHost) endpoint += QStringLiteral("?owner_host=") + QString::fromLatin1(QUrl::toPercentEncoding(*ownerHost));
  return _api.post(endpoint, Json::object());
}

}  // namespace tamrix
