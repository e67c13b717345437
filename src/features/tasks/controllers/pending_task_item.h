#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tamrix {

// One task creation waiting for the network: the body of `POST <endpoint>` as it was built, and
// what its sends have met so far.
struct PendingTaskItem {
  // "pt_" and the microseconds since the epoch at queuing.
  QString id;
  // Below the API prefix; `TaskApi::kTasksPath` for every queued creation.
  QString endpoint;
  Json payload = Json::object();
  QDateTime createdAt;
  int retryCount = 0;
  std::optional<QString> lastError;

  // Exactly "id", "endpoint", "payload", "createdAt" (local time without a zone,
  // yyyy-MM-ddTHH:mm:ss.zzz), "retryCount", "lastError" (text or null).
  Json toJson() const;
  // Throws `AppException` naming the first key of the wrong kind; a zone in "createdAt" is kept.
  static PendingTaskItem fromJson(const Json& json);
};

}  // namespace tamrix
