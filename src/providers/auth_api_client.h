#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace tamrix {

// What a rate-limit refusal of the REST client says.
struct ApiRateLimitInfo {
  QString message;
  std::optional<int> retryAfterSeconds;
  std::optional<QString> bucket;
  QString endpoint;
};

// The REST calls the session needs, paths relative to "/api/v1". Failures are exceptions whose
// text carries the HTTP status in brackets and the server's message ("[401] …"); the client tells
// which of its failures are rate limits and which mean the server could not be reached.
class AuthApiClient {
public:
  virtual ~AuthApiClient() = default;

  virtual QCoro::Task<Json> get(QString endpoint) = 0;
  // With `retryOnTimeout` a request that timed out is sent again within the client's rules.
  virtual QCoro::Task<Json> post(QString endpoint, Json body, bool retryOnTimeout = false) = 0;
  // The bearer token of every later request; none clears it.
  virtual void setToken(std::optional<QString> token) = 0;
  // The server base URL, without "/api/v1".
  virtual QString baseUrl() const = 0;

  // Called once at a time on a 401 of a path outside "/auth/"; a token it gives is installed and
  // the request repeated.
  using ReauthenticateHook = std::function<QCoro::Task<std::optional<QString>>()>;
  virtual void setReauthenticateHook(ReauthenticateHook hook) = 0;

  // Registers this device's RSA public key; on a conflict proves the repair with a signature made
  // locally with the private key (which never leaves the device).
  virtual QCoro::Task<void> registerOrRepairEncryptionDevice(QString deviceId, QString deviceName, QString publicKeyPem,
                                                             std::optional<QString> userId,
                                                             std::optional<QString> privateKeyPem) = 0;

  virtual std::optional<ApiRateLimitInfo> rateLimitOf(const std::exception& error) const = 0;
  // Unreachable server, socket failure or time-out.
  virtual bool isNetworkFailure(const std::exception& error) const = 0;
};

}  // namespace tamrix
