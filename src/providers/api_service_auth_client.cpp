/*
 * Forwards the session's REST calls to an ApiService held by reference and sorts its exceptions
 * into rate limits and network failures. The coroutines move their by-value arguments into the
 * inner task, await it and let its exceptions pass through unchanged, so a caller can hand what it
 * caught to rateLimitOf or isNetworkFailure. The token, the base URL and the reauthentication hook
 * live in the service, not here.
 */
#include "providers/api_service_auth_client.h"

#include "services/api_exceptions.h"
#include "services/api_service.h"

namespace tamrix {

QCoro::Task<Json> ApiServiceAuthClient::get(QString endpoint) {
  auto task = _api.get(std::move(endpoint));
  Json reply = co_await task;
  co_return reply;
}

QCoro::Task<Json> ApiServiceAuthClient::post(QString endpoint, Json body, bool retryOnTimeout) {
  ApiPostOptions options;
  options.retryOnTimeout = retryOnTimeout;
  auto task = _api.post(std::move(endpoint), std::move(body), options);
  Json reply = co_await task;
  co_return reply;
}

void ApiServiceAuthClient::setToken(std::optional<QString> token) { _api.setToken(token); }

QString ApiServiceAuthClient::baseUrl() const { return _api.baseUrl(); }

void ApiServiceAuthClient::setReauthenticateHook(ReauthenticateHook hook) { _api.setReauthHandler(std::move(hook)); }

QCoro::Task<void> ApiServiceAuthClient::registerOrRepairEncryptionDevice(QString deviceId, QString deviceName,
                                                                         QString publicKeyPem,
                                                                         std::optional<QString> userId,
                                                                         std::optional<QString> privateKeyPem) {
  // The last two arguments change places: this interface takes userId before privateKeyPem, the
  // service the other way round. Both are optional strings, so a mix-up would still compile.
  auto task = _api.registerOrRepairEncryptionDevice(std::move(deviceId), std::move(deviceName), std::move(publicKeyPem),
                                                    std::move(privateKeyPem), std::move(userId));
  co_await task;
}

std::optional<ApiRateLimitInfo> ApiServiceAuthClient::rateLimitOf(const std::exception& error) const {
  const auto* limit = dynamic_cast<const ApiRateLimitException*>(&error);
  if (!limit) return std::nullopt;
  ApiRateLimitInfo info;
  info.message = limit->message();
  // A missing delay stays empty, so a caller can tell it from a delay of zero.
  if (limit->retryAfterSeconds) info.retryAfterSeconds = static_cast<int>(*limit->retryAfterSeconds);
  info.bucket = limit->bucket;
  info.endpoint = limit->endpoint;
  return info;
}

bool ApiServiceAuthClient::isNetworkFailure(const std::exception& error) const {
  return dynamic_cast<const ApiServiceOfflineException*>(&error) != nullptr ||
         dynamic_cast<const ApiNetworkException*>(&error) != nullptr;
}

}  // namespace tamrix
