/*
 * Sends the two REST requests of a QR sign-in and hands each JSON answer to QrSessionReply for
 * reading. Opening yields the id, secret and server that the later polls need.
 */
#include "features/accounts/data/qr_session_api.h"

#include "services/api/api_service.h"

namespace tamrix {

QCoro::Task<QrSessionReply::Opened> QrSessionApi::open(QString deviceLabel) {
  // The REST client outlives the page that holds this; `this` is not touched after the wait.
  ApiService& api = _api;
  Json body = Json::object();
  body["device_label"] = deviceLabel.toStdString();
  auto starting = api.post(QStringLiteral("/auth/qr-session"), body);
  const Json reply = co_await starting;
  // The base URL is asked for after the answer has come, and serves when the reply names no
  // server.
  QrSessionReply::Opened opened = QrSessionReply::readOpened(reply, api.resolvedBaseUrl(), deviceLabel);
  co_return opened;
}

QCoro::Task<QrSessionReply::Polled> QrSessionApi::poll(QString sessionId, QString secret, std::optional<QString> server) {
  ApiService::GetOptions options;
  options.queryParams = Json{{"secret", secret.toStdString()}};
  options.baseUrlOverride = server;
  auto polling = _api.get(QStringLiteral("/auth/qr-session/") + sessionId, options);
  const Json reply = co_await polling;
  QrSessionReply::Polled polled = QrSessionReply::readPolled(reply);
  co_return polled;
}

}  // namespace tamrix
