#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QString>

#include <map>
#include <vector>

namespace tamrix::testing {

class FakeAuthServer;

// The service's call history, kept per account so that one account's devices share it:
// `GET /webrtc/calls/history` (`limit`, `since`: the items that began after that instant, newest
// first), `POST` of one item (a second post of the same call id replaces the first, keeping its
// id) and `DELETE /webrtc/calls/history/<id>` (the server's id or the call id).
class FakeCallHistoryServer {
public:
  explicit FakeCallHistoryServer(FakeAuthServer& auth) : _auth(auth) {}

  // Installs the endpoints under "/api/v1" on `service`; this object must outlive the routes.
  void install(FakeService& service);

  // The items the server holds for an account, in the order they arrived. Tests may change them.
  std::vector<Json>& itemsOf(const QString& slot) { return _items[slot]; }

private:
  FakeResponse _list(const QString& slot, const RecordedRequest& request);
  FakeResponse _post(const QString& slot, const RecordedRequest& request);
  FakeResponse _delete(const QString& slot, const RecordedRequest& request);

  FakeAuthServer& _auth;
  std::map<QString, std::vector<Json>> _items;
  int _nextId = 1;
};

}  // namespace tamrix::testing
