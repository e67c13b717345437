/*
 * Sends a page's capability request to the mini app host, with the session token in a header, and
 * returns the decoded answer. An HTTP answer that is not a 2xx with a JSON object becomes a
 * `MiniAppsHostException` carrying the status; a request without any HTTP status becomes an
 * `AppException`.
 */
#include "features/mini_apps/data/mini_apps_host_api.h"

#include "features/mini_apps/data/mini_apps_host_exception.h"
#include "utils/json_text_form.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace tamrix {

MiniAppsHostApi::MiniAppsHostApi(QNetworkAccessManager& network, QString baseUrl, QString sessionToken)
    : _network(&network), _base(std::move(baseUrl)), _token(std::move(sessionToken)) {
  while (_base.endsWith(QLatin1Char('/'))) _base.chop(1);
}

Json MiniAppsHostApi::readAnswer(int status, const QByteArray& body) {
  // An empty body counts as an empty object, so a 204 without content succeeds with {}, while an
  // empty 502 throws with the text "{}".
  const QByteArray text = body.isEmpty() ? QByteArrayLiteral("{}") : body;
  const std::optional<Json> decoded = parseJson(text);
  if (!decoded || !decoded->is_object()) throw MiniAppsHostException(status, QString::fromUtf8(text));
  if (status >= 200 && status <= 299) return *decoded;
  std::optional<QString> message;
  const auto error = decoded->find("error");
  if (error != decoded->end() && error->is_object()) {
    if (const auto it = error->find("message"); it != error->end()) message = jsonTextForm(*it);
  } else if (const auto it = decoded->find("message"); it != decoded->end()) {
    // The top-level `message` is read only when `error` is missing or not an object.
    message = jsonTextForm(*it);
  }
  throw MiniAppsHostException(status, message.value_or(QString::fromUtf8(text)));
}

QCoro::Task<Json> MiniAppsHostApi::requestCapability(QString scope, Json payload) {
  QPointer<QNetworkAccessManager> network = _network;
  if (!network) throw AppException(QStringLiteral("Сервер недоступен"));
  QNetworkRequest request{QUrl(endpoint())};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setRawHeader("Accept", "application/json");
  request.setRawHeader("X-Tamrix-Mini-App-Session", _token.toUtf8());
  // The session token belongs to this host: a redirect never carries it elsewhere.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  request.setTransferTimeout(static_cast<int>(kTimeout.count()));
  Json body = Json::object();
  body["scope"] = toStd(scope);
  // The host always gets an object as payload; any other type is replaced by an empty one.
  body["payload"] = payload.is_object() ? payload : Json::object();
  QNetworkReply* reply = network->post(request, dumpJson(body));
  // When the owner goes, the abort finishes the reply and so ends the wait below. This object's
  // fields are read before that wait, not after it.
  if (_owner) QObject::connect(_owner.data(), &QObject::destroyed, reply, &QNetworkReply::abort);
  co_await reply;
  reply->deleteLater();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // No status means no HTTP answer arrived, as with a refused connection, so the network error's
  // text is used.
  if (!status.isValid()) throw AppException(reply->errorString());
  const Json answer = readAnswer(status.toInt(), reply->readAll());
  co_return answer;
}

}  // namespace tamrix
