#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace tamrix::testing {

class FakeAuthServer;

// The ratings of finished calls: POST `/calls/<id>/feedback`, each body kept under its call id.
// Tests make it answer with an error status or hold the answer back.
class FakeCallFeedbackServer {
public:
  explicit FakeCallFeedbackServer(FakeAuthServer& auth) : _auth(auth) {}

  // Installs the endpoint under "/api/v1" on `service`; this object must outlive the route.
  void install(FakeService& service);

  const std::vector<Json>& feedbackOf(const QString& callId) { return _feedback[callId]; }
  // Every later post answers with this status (and keeps nothing); 200 again by default.
  int failWith = 0;
  // Every later answer waits this long.
  int stallMs = 0;
  // What else is posted under "/api/v1/calls/" (the call server's routes there); none: 404.
  std::function<FakeResponse(const RecordedRequest&)> otherCallRoutes;

private:
  FakeAuthServer& _auth;
  std::map<QString, std::vector<Json>> _feedback;
};

}  // namespace tamrix::testing
