#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

class ApiService;

// The task REST endpoints, each path written once. A task lives on its owner's server: every call
// about one task names that server's host (`owner_host`), in the query of reads and pings and in
// the body of changes (the caller puts it there). Holds only a reference to the REST client, so a
// temporary serves one call.
class TaskApi {
public:
  // Where tasks are created; a queued creation keeps it as the endpoint it is posted to.
  static constexpr const char* kTasksPath = "/tasks";

  explicit TaskApi(ApiService& api) : _api(api) {}

  // The tasks due from `from` to `to`, at most `limit`: the stamps are UTC with milliseconds and go
  // into the path as they are (they hold nothing a query would need escaped).
  static QString tasksPath(const QDateTime& from, const QDateTime& to, int limit);

  QCoro::Task<Json> task(int64_t taskId, std::optional<Json> queryParams = std::nullopt) const;
  QCoro::Task<Json> createTask(Json body) const;
  QCoro::Task<Json> patchTask(int64_t taskId, Json body) const;
  QCoro::Task<Json> pingTask(int64_t taskId, std::optional<QString> ownerHost) const;

private:
  ApiService& _api;
};

}  // namespace tamrix
