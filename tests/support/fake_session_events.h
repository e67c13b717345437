#pragma once

#include "core/json.h"

#include <QString>

#include <vector>

namespace tamrix::testing {

class FakeAuthServer;
class FakeRealtimeEndpoint;
class FakeService;
class FakeSseEndpoint;

// The service's session and runtime events for the development service: a revoked session or
// device hears `session_revoked` on its notification stream and realtime channel; a signed-out
// device unregisters its push token; and development-only requests queue a runtime action (on
// both channels, acknowledgements kept) or a service announcement (realtime).
class FakeSessionEvents {
public:
  FakeSessionEvents(FakeAuthServer& auth, FakeSseEndpoint& sse, FakeRealtimeEndpoint& realtime);

  // POST /api/v1/users/unregister-fcm-token, POST /dev/runtime-action, POST /dev/service-announcement
  // and the acknowledgements of runtime actions; this object must outlive the routes.
  void install(FakeService& service);

  struct Unregistration {
    QString slotId;
    QString deviceId;
    QString reason;
  };
  const std::vector<Unregistration>& unregistrations() const { return _unregistrations; }
  // The action ids acknowledged by clients, in arrival order.
  const std::vector<QString>& acknowledgedActions() const { return _acknowledged; }

  // Sends `session_revoked` for `slotId` to that account's channels.
  void pushSessionRevoked(const QString& slotId, const QString& reason);

private:
  FakeAuthServer& _auth;
  FakeSseEndpoint& _sse;
  FakeRealtimeEndpoint& _realtime;
  std::vector<Unregistration> _unregistrations;
  std::vector<QString> _acknowledged;
};

}  // namespace tamrix::testing
