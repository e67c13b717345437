/*
 * Sends the session's REST calls over HTTP and turns each outcome into JSON or a typed exception.
 * `get` and `post` both go through `_send`, which adds the current token, waits for the reply and
 * sorts it by status. A 401 may run the reauthentication hook and repeat the request once with the
 * new token. `rateLimitOf` and `isNetworkFailure` later recognise the thrown errors by their
 * dynamic type, so callers must pass on the caught exception itself, not a sliced copy.
 */
#include "support/loopback_api_client.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace tamrix::testing {

// The base class copies the message before `info` is moved into the member, since bases are
// initialised first.
LoopbackApiClient::RateLimitError::RateLimitError(ApiRateLimitInfo info, int status)
    : AppException(info.message), _info(std::move(info)), _status(status) {}

QString LoopbackApiClient::RateLimitError::toString() const {
  return QStringLiteral("[%1] %2").arg(_status).arg(_info.message);
}

LoopbackApiClient::LoopbackApiClient(QString baseUrl) : _baseUrl(std::move(baseUrl)) {}

QCoro::Task<Json> LoopbackApiClient::get(QString endpoint) {
  auto task = _send(QStringLiteral("GET"), std::move(endpoint), std::nullopt, true);
  Json reply = co_await task;
  co_return reply;
}

QCoro::Task<Json> LoopbackApiClient::post(QString endpoint, Json body, bool /*retryOnTimeout*/) {
  auto task = _send(QStringLiteral("POST"), std::move(endpoint), std::move(body), true);
  Json reply = co_await task;
  co_return reply;
}

QCoro::Task<Json> LoopbackApiClient::_send(QString method, QString endpoint, std::optional<Json> body,
                                           bool allowReauth) {
  QNetworkRequest request{QUrl(_baseUrl + QStringLiteral("/api/v1") + endpoint)};
  request.setRawHeader("Content-Type", "application/json; charset=utf-8");
  if (_token && !_token->isEmpty()) request.setRawHeader("Authorization", "Bearer " + _token->toUtf8());
  request.setTransferTimeout(5000);
  // Only GET may come without a body; for any other method `body` is dereferenced unchecked.
  QNetworkReply* reply = method == QLatin1String("GET") ? _http.get(request) : _http.post(request, dumpJson(*body));
  co_await reply;
  // The reply lives only until control returns to the event loop, so its data is read before the
  // next suspension. The later `Retry-After` read is for 429, which never passes through the
  // awaiting 401 branch.
  reply->deleteLater();
  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QByteArray bytes = reply->readAll();
  // No status means no HTTP answer came. An answer such as 404 also sets an error on the reply,
  // but it has a status and is handled by that below.
  if (!statusAttribute.isValid()) throw NetworkError(reply->errorString());
  const int status = statusAttribute.toInt();
  const auto parsed = parseJson(bytes);
  if (status >= 200 && status < 300) {
    if (parsed) co_return *parsed;
    // A successful answer that isn't JSON still yields an object, with the text under "raw".
    co_return Json{{"raw", toStd(QString::fromUtf8(bytes))}};
  }
  // `/auth/` calls are left out, so a refused sign-in reaches its caller instead of starting
  // another one. The repeat passes `allowReauth` as false, so a second 401 ends as an error rather
  // than a loop.
  if (status == 401 && allowReauth && _hook && !endpoint.startsWith(QLatin1String("/auth/"))) {
    // Counts refused requests that reach this point, not runs of the hook, which go through the
    // single flight.
    ++_reauthCalls;
    auto shared = _reauth.run(_hook);
    const std::optional<QString> fresh = co_await shared;
    if (fresh && !fresh->isEmpty()) {
      _token = fresh;
      auto again = _send(method, endpoint, body, false);
      Json repeated = co_await again;
      co_return repeated;
    }
  }
  QString detail;
  if (parsed && parsed->is_object()) {
    // The first of these keys that holds a string wins: `{"detail": [], "error": "no"}` with
    // status 403 becomes "[403] no". With none, the whole body is the message.
    for (const char* key : {"detail", "error", "message"}) {
      if (parsed->contains(key) && (*parsed)[key].is_string()) {
        detail = toQString((*parsed)[key].get<std::string>());
        break;
      }
    }
  }
  if (detail.isEmpty()) detail = QString::fromUtf8(bytes);
  if (status == 429) {
    ApiRateLimitInfo info;
    const QByteArray retry = reply->rawHeader("Retry-After");
    if (!retry.isEmpty()) info.retryAfterSeconds = retry.toInt();
    info.message = info.retryAfterSeconds
                       ? QStringLiteral("Лимит запросов, повтор через %1 сек.").arg(*info.retryAfterSeconds)
                       : QStringLiteral("Лимит запросов, повторите позже.");
    info.endpoint = endpoint;
    throw RateLimitError(info, status);
  }
  throw AppException(QStringLiteral("[%1] %2").arg(status).arg(detail));
}

// The user id and private key are ignored; only the public key and the device's id, name and type
// are sent. A refusal surfaces as the exception from `post`.
QCoro::Task<void> LoopbackApiClient::registerOrRepairEncryptionDevice(QString deviceId, QString deviceName,
                                                                      QString publicKeyPem,
                                                                      std::optional<QString> /*userId*/,
                                                                      std::optional<QString> /*privateKeyPem*/) {
  Json body = Json::object();
  body["publicKey"] = toStd(publicKeyPem);
  body["deviceId"] = toStd(deviceId);
  body["deviceName"] = toStd(deviceName);
  body["deviceType"] = "macos";
  auto task = post(QStringLiteral("/encryption/devices/register"), body);
  co_await task;
}

std::optional<ApiRateLimitInfo> LoopbackApiClient::rateLimitOf(const std::exception& error) const {
  if (const auto* limit = dynamic_cast<const RateLimitError*>(&error)) return limit->info();
  return std::nullopt;
}

bool LoopbackApiClient::isNetworkFailure(const std::exception& error) const {
  return dynamic_cast<const NetworkError*>(&error) != nullptr;
}

}  // namespace tamrix::testing
