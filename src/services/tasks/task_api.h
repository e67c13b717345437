#pragma once

#include "core/json.h"

#include <QCoroTask>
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
  explicit TaskApi(ApiService& api) : _api(api) {}

  QCoro::Task<Json> task(int64_t taskId, std::optional<Json> queryParams = std::nullopt) const;
  QCoro::Task<Json> createTask(Json body) const;
  QCoro::Task<Json> patchTask(int64_t taskId, Json body) const;
  QCoro::Task<Json> pingTask(int64_t taskId, std::optional<QString> ownerHost) const;

private:
  ApiService& _api;
};

}  // namespace tamrix
