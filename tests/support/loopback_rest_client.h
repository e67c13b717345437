#pragma once

#include "services/rest_api_client.h"

#include <QNetworkAccessManager>
#include <QString>

#include <optional>

namespace tamrix::testing {

// The REST verbs over plain HTTP to the loopback service, shaped as the REST client answers them:
// "<base>/api/v1<path>", `Authorization: Bearer <token>`, decoded JSON, and `AppException`
// "[<status>] <body>" for any status outside 2xx.
class LoopbackRestClient : public RestApiClient {
public:
  LoopbackRestClient(QString publicBaseUrl, std::optional<QString> token)
      : _base(std::move(publicBaseUrl)), _token(std::move(token)) {}

  void setToken(std::optional<QString> token) { _token = std::move(token); }
  std::optional<QString> bearerToken() const override { return _token; }
  QCoro::Task<Json> get(QString path, Headers extraHeaders) override;
  QCoro::Task<Json> post(QString path, Json body, Headers extraHeaders) override;

private:
  QCoro::Task<Json> _send(QByteArray method, QString path, std::optional<Json> body, Headers extraHeaders);

  QString _base;
  std::optional<QString> _token;
  QNetworkAccessManager _http;
};

}  // namespace tamrix::testing
