#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace tamrix {

// The authenticated REST verbs the policy services use, as the REST client offers them: paths are
// relative to "/api/v1", answers are decoded JSON, and a failure throws `AppException` whose text
// carries the HTTP status in brackets ("[503] ...").
class RestApiClient {
public:
  using Headers = QList<QPair<QString, QString>>;

  virtual ~RestApiClient() = default;

  // The bearer token of the session, or none when signed out.
  virtual std::optional<QString> bearerToken() const = 0;
  virtual QCoro::Task<Json> get(QString path, Headers extraHeaders) = 0;
  virtual QCoro::Task<Json> post(QString path, Json body, Headers extraHeaders) = 0;
};

}  // namespace tamrix
