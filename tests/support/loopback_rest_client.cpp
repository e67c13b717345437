/*
 * Sends REST calls with the bearer token and gives back decoded JSON, with every failure thrown as
 * an `AppException`. `get` and `post` only choose the method and body; `_send` builds the request,
 * awaits the reply and checks in turn for a missing answer, a bad status, an empty body and
 * invalid JSON. Nothing is retried, and a 401 is thrown like any other refusal.
 */
#include "support/loopback_rest_client.h"

#include "core/errors/app_exception.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QCoroNetworkReply>

namespace tamrix::testing {

QCoro::Task<Json> LoopbackRestClient::get(QString path, Headers extraHeaders) {
  const QByteArray method = "GET";
  Json result = co_await _send(method, path, std::nullopt, extraHeaders);
  co_return result;
}

QCoro::Task<Json> LoopbackRestClient::post(QString path, Json body, Headers extraHeaders) {
  const QByteArray method = "POST";
  Json result = co_await _send(method, path, body, extraHeaders);
  co_return result;
}

QCoro::Task<Json> LoopbackRestClient::_send(QByteArray method, QString path, std::optional<Json> body,
                                            Headers extraHeaders) {
  QNetworkRequest request(QUrl(_base + QStringLiteral("/api/v1") + path));
  request.setRawHeader("Content-Type", "application/json");
  if (_token && !_token->isEmpty()) request.setRawHeader("Authorization", "Bearer " + _token->toUtf8());
  // Set last, so an extra header replaces a standard one of the same name, `Authorization`
  // included.
  for (const auto& [name, value] : extraHeaders) request.setRawHeader(name.toUtf8(), value.toUtf8());
  request.setTransferTimeout(5000);
  QNetworkReply* reply = _http.sendCustomRequest(request, method, body ? dumpJson(*body) : QByteArray());
  co_await reply;
  reply->deleteLater();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QByteArray payload = reply->readAll();
  // Checked before the status range, because an invalid variant would convert to 0 and be reported
  // as status "[0]".
  if (!status.isValid()) throw AppException(QStringLiteral("SocketException: ") + reply->errorString());
  if (status.toInt() < 200 || status.toInt() > 299)
    throw AppException(QStringLiteral("[%1] %2").arg(status.toInt()).arg(QString::fromUtf8(payload)));
  // A 2xx answer with no body, such as 204, gives an empty object; without this it would fail as
  // invalid JSON.
  if (payload.trimmed().isEmpty()) co_return Json::object();
  std::optional<Json> decoded = parseJson(payload);
  if (!decoded) throw AppException(QStringLiteral("FormatException: response is not JSON"));
  co_return *decoded;
}

}  // namespace tamrix::testing
