#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>

class QNetworkAccessManager;

namespace tamrix {

// A mini app's capability requests to the server's mini app host, authenticated by the launch
// session token alone: a plain HTTP client, no bearer, no server fallback, no retry.
class MiniAppsHostApi {
public:
  // Without an answer by then the request fails, so a page's promise never waits forever.
  static constexpr std::chrono::milliseconds kTimeout{30'000};

  // `baseUrl` is the server's public base (scheme and host); trailing "/" are dropped.
  MiniAppsHostApi(QNetworkAccessManager& network, QString baseUrl, QString sessionToken);

  // The answer object; fails with `MiniAppsHostException` for a refusal or a body that is no
  // object, with `AppException` for a network failure.
  QCoro::Task<Json> requestCapability(QString scope, Json payload);
  // Requests still waiting when `owner` goes are aborted (they fail with `AppException`), so no
  // caller stays suspended for good once the network manager deletes their replies.
  void endWith(QObject* owner) { _owner = owner; }

  QString endpoint() const { return _base + QStringLiteral("/api/v1/mini-apps/host/capabilities/request"); }
  // How an answer reads: 2xx with an object is the object, anything else the exception to throw.
  static Json readAnswer(int status, const QByteArray& body);

private:
  QPointer<QNetworkAccessManager> _network;
  QPointer<QObject> _owner;
  QString _base;
  QString _token;
};

}  // namespace tamrix
