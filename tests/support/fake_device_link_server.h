#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>

namespace tamrix::testing {

class FakeAuthServer;

// The service's device-link pairings, with real state: a new device starts one with an id, the
// hash of its secret and its name and type, living five minutes; status and pull need the secret
// itself (403 for a wrong one, 404 for an unknown or expired pairing); a signed-in account
// approves with the sealed package, which the next pull hands out once.
class FakeDeviceLinkServer {
public:
  struct Pairing {
    QString id;
    QString secretHash;
    QString deviceId;
    QString deviceName;
    QString deviceType;
    QDateTime expiresAt;
    QString approvedBy;
    QString encryptedPackage;
  };

  explicit FakeDeviceLinkServer(FakeAuthServer& auth, std::function<QDateTime()> now = {});
  void install(FakeService& service);
  const Pairing* pairing(const QString& id) const;

private:
  FakeResponse _start(const RecordedRequest& request);
  FakeResponse _status(const RecordedRequest& request);
  FakeResponse _approve(const RecordedRequest& request);
  FakeResponse _pull(const RecordedRequest& request);
  // The live pairing the body names with the right secret, or the refusal.
  Pairing* _checked(const Json& body, FakeResponse& refusal);
  QDateTime _now() const;

  FakeAuthServer& _auth;
  std::function<QDateTime()> _clock;
  const FakeService* _service = nullptr;
  std::map<QString, Pairing> _pairings;
};

}  // namespace tamrix::testing
