#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QDateTime>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tamrix::testing {

class FakeAuthServer;

// The service's QR sign-in sessions, with real state: a device that is not signed in opens a
// session and polls it with its secret; a signed-in account approves it with the account package
// sealed for that secret, and the server issues that account a session, handed out by the next
// poll once; later polls see "used". Sessions live five minutes.
class FakeQrSessionServer {
public:
  static constexpr const char* kNotFound = "QR сессия не найдена или истекла";
  static constexpr const char* kWrongSecret = "Неверный secret QR сессии";
  static constexpr const char* kAlreadyUsed = "QR сессия уже использована";
  static constexpr const char* kUnauthorized = "Требуется авторизация";

  enum class Endpoint { create, poll, approve };

  struct Session {
    QString id;
    QString secret;
    QString deviceLabel;
    QDateTime expiresAt;
    QString status = QStringLiteral("waiting");  // waiting, approved, used
    QString approvedBy;                          // slot id
    QString token;
    QString refreshToken;
    QString encryptedPackage;
    Json deviceInfo;
  };

  // `now` tells the server's time (for expiry); the wall clock when empty.
  explicit FakeQrSessionServer(FakeAuthServer& auth, std::function<QDateTime()> now = {});

  // Installs the endpoints under "/api/v1" on `service`; this object must outlive the routes.
  void install(FakeService& service);
  // The next requests to `endpoint` get these answers, in order, before it answers for real again.
  void scriptNext(Endpoint endpoint, const std::vector<FakeResponse>& answers);

  Session* session(const QString& id);
  int pollCount() const { return _polls; }
  int createCount() const { return _creates; }

private:
  FakeResponse _create(const RecordedRequest& request);
  FakeResponse _poll(const RecordedRequest& request);
  FakeResponse _approve(const RecordedRequest& request);
  QDateTime _now() const;

  FakeAuthServer& _auth;
  std::function<QDateTime()> _clock;
  // Read when a session is created: the service may be installed before it listens.
  const FakeService* _service = nullptr;
  std::map<QString, Session> _sessions;
  std::map<Endpoint, std::deque<FakeResponse>> _scripted;
  int _polls = 0;
  int _creates = 0;
};

}  // namespace tamrix::testing
