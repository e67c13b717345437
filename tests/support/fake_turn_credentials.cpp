/*
 * Answers the TURN credentials route with a time-limited user name and a password worked out from
 * it and the relay's secret. The relay is read on each request, so setRelay also takes effect
 * after install, but the object must outlive the route.
 */
#include "support/fake_turn_credentials.h"

#include "support/fake_service.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>

namespace tamrix::testing {

QString FakeTurnCredentials::passwordFor(const QString& user, const QByteArray& secret) {
  return QString::fromLatin1(
      QMessageAuthenticationCode::hash(user.toUtf8(), secret, QCryptographicHash::Sha1).toBase64());
}

void FakeTurnCredentials::install(FakeService& service, UserOf userOf) {
  service.on("POST", "/api/v1/webrtc/turn-credentials", [this, userOf](const RecordedRequest& request) {
    // An empty secret counts as no relay too.
    if (_relay.port == 0 || _relay.secret.isEmpty()) {
      return FakeResponse::json(Json{{"detail", "TURN relay is not configured"}}, 503);
    }
    const QString who = userOf ? userOf(request) : QString();
    // At 1700000000 with a ttl of 3600, user 7 becomes "1700003600:7"; the password is made from
    // that whole string.
    const qint64 expiry = QDateTime::currentSecsSinceEpoch() + _relay.ttl;
    const QString user = QStringLiteral("%1:%2").arg(expiry).arg(who.isEmpty() ? QStringLiteral("guest") : who);
    const std::string base = toStd(QStringLiteral("turn:%1:%2").arg(_relay.host).arg(_relay.port));
    return FakeResponse::json(Json{{"urls", Json::array({base + "?transport=udp", base + "?transport=tcp"})},
                                   {"username", toStd(user)},
                                   {"credential", toStd(passwordFor(user, _relay.secret))},
                                   {"ttl", _relay.ttl},
                                   {"realm", "tamrix.test"}});
  });
}

}  // namespace tamrix::testing
