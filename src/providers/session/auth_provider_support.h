#pragma once

#include "core/errors/api_exceptions.h"
#include "core/errors/app_exception.h"
#include "core/json.h"
#include "services/api/api_service.h"
#include "utils/tmx_identity_scope.h"

#include <QString>

#include <exception>
#include <optional>

namespace tamrix::auth_detail {

// The text form of a failure as the session logs and parses it.
inline QString describe(const std::exception& e) {
  if (const auto* app = dynamic_cast<const AppException*>(&e)) return app->toString();
  return QString::fromUtf8(e.what());
}

// A user map in its normalised form; none for anything that is not a map.
inline std::optional<Json> normalizedUser(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  return TmxIdentityScope::normalizeUserPayload(value);
}

// A rate-limit refusal of the REST client, or none.
inline const ApiRateLimitException* rateLimitOf(const std::exception& e) {
  return dynamic_cast<const ApiRateLimitException*>(&e);
}

// The REST client could not reach the server (socket, time-out, offline).
inline bool isNetworkFailure(const std::exception& e) {
  return dynamic_cast<const ApiServiceOfflineException*>(&e) != nullptr ||
         dynamic_cast<const ApiNetworkException*>(&e) != nullptr;
}

}  // namespace tamrix::auth_detail
