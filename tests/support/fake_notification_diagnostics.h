#pragma once

namespace tamrix::testing {

class FakeAuthServer;
class FakeService;
class FakeSseEndpoint;

// The notification side of the service's own diagnostics: `GET /notifications/diagnostics`
// answers from the state (the caller's open event streams, the devices that signed in to its
// account and when) and `POST /notifications/test` pushes a `chat_message` to the caller's own
// stream, so a person sees a test push arrive.
class FakeNotificationDiagnostics {
public:
  FakeNotificationDiagnostics(FakeAuthServer& auth, FakeSseEndpoint& sse) : _auth(auth), _sse(sse) {}

  // Installs the routes; this object must outlive them.
  void install(FakeService& service);
  int testPushes() const { return _testPushes; }

private:
  FakeAuthServer& _auth;
  FakeSseEndpoint& _sse;
  int _testPushes = 0;
};

}  // namespace tamrix::testing
