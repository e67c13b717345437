/*
 * Declares an adapter that implements the session's abstract client interface on top of
 * ApiService, which is only forward-declared so that includers do not pull in its header.
 */
#pragma once

#include "providers/auth_api_client.h"

namespace tamrix {

class ApiService;

// The session's REST calls through the program's one REST client.
class ApiServiceAuthClient final : public AuthApiClient {
public:
  explicit ApiServiceAuthClient(ApiService& api) : _api(api) {}

  QCoro::Task<Json> get(QString endpoint) override;
  QCoro::Task<Json> post(QString endpoint, Json body, bool retryOnTimeout = false) override;
  void setToken(std::optional<QString> token) override;
  QString baseUrl() const override;
  void setReauthenticateHook(ReauthenticateHook hook) override;
  QCoro::Task<void> registerOrRepairEncryptionDevice(QString deviceId, QString deviceName, QString publicKeyPem,
                                                     std::optional<QString> userId,
                                                     std::optional<QString> privateKeyPem) override;
  std::optional<ApiRateLimitInfo> rateLimitOf(const std::exception& error) const override;
  bool isNetworkFailure(const std::exception& error) const override;

private:
  // Not owned: the service must outlive this object and the requests started through it.
  ApiService& _api;
};

}  // namespace tamrix
