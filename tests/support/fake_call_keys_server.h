#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tamrix::testing {

class FakeAuthServer;

// The service's call key endpoints, answered from the accounts the sign-in endpoints keep: the
// asking account's registered devices (`GET /encryption/devices/my`), and per call the key bundles
// its participants published (`POST`/`GET /encryption/calls/<id>/keys`). A bundle is listed under
// the account whose token posted it, one per device of that account (a later post of the same
// device replaces its earlier one in place); the service stores the metadata as it came and reads
// nothing inside it. Any signed-in account may publish and read any call's bundles.
class FakeCallKeysServer {
public:
  explicit FakeCallKeysServer(FakeAuthServer& auth) : _auth(auth) {}

  // Installs the endpoints under "/api/v1" on `service`; this object must outlive the routes.
  void install(FakeService& service);

  // Who may publish and read a call's bundles: none set, any signed-in account (the key tests
  // that need no call); set by the call server, the members of a call it holds.
  void setMayUseCall(std::function<bool(const QString& callId, const QString& slot)> mayUse) {
    _mayUseCall = std::move(mayUse);
  }

  // The entries a GET of the call lists, in order. Tests may change them: the way a service that
  // lies about who published a bundle, or that damages one, would list them.
  std::vector<Json>& bundlesOf(const QString& callId) { return _calls[callId]; }

  // A service that rewrites what it lists (a signature taken out on the way): called on a copy of
  // every entry a GET lists, the stored entries stay as published.
  void setListRewrite(std::function<void(Json& entry)> rewrite) { _listRewrite = std::move(rewrite); }

  // While set, the answers of the call key endpoints wait for the gate: a request is still handled
  // on arrival (a posted bundle stored and announced), only its answer waits.
  void holdAnswersBy(std::shared_ptr<AnswerHold> gate) { _hold = std::move(gate); }

  // Told of every bundle stored, with its publisher: the call server announces it to the call.
  void setOnPublished(std::function<void(const QString& callId, int64_t userId)> onPublished) {
    _onPublished = std::move(onPublished);
  }

private:
  FakeResponse _myDevices(const RecordedRequest& request);
  FakeResponse _callKeys(const RecordedRequest& request);

  FakeAuthServer& _auth;
  std::map<QString, std::vector<Json>> _calls;
  std::function<bool(const QString&, const QString&)> _mayUseCall;
  std::function<void(const QString&, int64_t)> _onPublished;
  std::function<void(Json&)> _listRewrite;
  std::shared_ptr<AnswerHold> _hold;
};

}  // namespace tamrix::testing
