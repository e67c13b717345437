#pragma once

#include "core/errors/app_exception.h"
#include "core/single_flight.h"
#include "providers/auth_api_client.h"

#include <QNetworkAccessManager>
#include <QString>

#include <optional>

namespace tamrix::testing {

// The REST calls of the session over real HTTP to the loopback service, speaking the client's
// error forms: "[<status>] <server message>" for refusals, a rate-limit error for 429, and a
// network error when no answer came. Stands in for the program's REST client in tests.
class LoopbackApiClient : public AuthApiClient {
public:
  class NetworkError : public AppException {
  public:
    using AppException::AppException;
  };
  class RateLimitError : public AppException {
  public:
    RateLimitError(ApiRateLimitInfo info, int status);
    const ApiRateLimitInfo& info() const { return _info; }
    QString toString() const override;

  private:
    ApiRateLimitInfo _info;
    int _status;
  };

  explicit LoopbackApiClient(QString baseUrl);

  QCoro::Task<Json> get(QString endpoint) override;
  QCoro::Task<Json> post(QString endpoint, Json body, bool retryOnTimeout = false) override;
  void setToken(std::optional<QString> token) override { _token = std::move(token); }
  QString baseUrl() const override { return _baseUrl; }
  void setReauthenticateHook(ReauthenticateHook hook) override { _hook = std::move(hook); }
  QCoro::Task<void> registerOrRepairEncryptionDevice(QString deviceId, QString deviceName, QString publicKeyPem,
                                                     std::optional<QString> userId,
                                                     std::optional<QString> privateKeyPem) override;
  std::optional<ApiRateLimitInfo> rateLimitOf(const std::exception& error) const override;
  bool isNetworkFailure(const std::exception& error) const override;

  const std::optional<QString>& token() const { return _token; }
  int reauthCalls() const { return _reauthCalls; }

private:
  QCoro::Task<Json> _send(QString method, QString endpoint, std::optional<Json> body, bool allowReauth);

  QString _baseUrl;
  std::optional<QString> _token;
  QNetworkAccessManager _http;
  ReauthenticateHook _hook;
  SingleFlight<std::optional<QString>> _reauth;
  int _reauthCalls = 0;
};

}  // namespace tamrix::testing
