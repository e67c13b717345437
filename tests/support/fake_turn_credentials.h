#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace tamrix::testing {

class FakeService;
struct RecordedRequest;

// The loopback service's TURN credentials for a coturn relay that runs with `use-auth-secret`:
// the user is "<expiry>:<user id>", the password the base64 HMAC-SHA1 of the user under the
// shared secret, and the URLs name the relay over UDP and TCP.
class FakeTurnCredentials {
public:
  struct Relay {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;  // no relay: the route answers 503
    QByteArray secret;
    int ttl = 3600;
  };
  // Who asks: the user id the credentials are made for.
  using UserOf = std::function<QString(const RecordedRequest&)>;

  void setRelay(Relay relay) { _relay = std::move(relay); }
  const Relay& relay() const { return _relay; }
  // Answers POST /api/v1/webrtc/turn-credentials on `service`.
  void install(FakeService& service, UserOf userOf = {});

  // The coturn REST-API password of `user` under `secret`.
  static QString passwordFor(const QString& user, const QByteArray& secret);

private:
  Relay _relay;
};

}  // namespace tamrix::testing
