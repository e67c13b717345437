/*
 * Registers two POST routes on the fake service, whose handlers append what they accept to this
 * object's vectors. Both handlers capture `this`, so the sink must live as long as the service can
 * still route requests to them.
 */
#include "support/fake_client_log_sink.h"

namespace tamrix::testing {

FakeClientLogSink::FakeClientLogSink(FakeService& service, QObject* parent) : QObject(parent) {
  service.on("POST", "/api/v1/logs/client", [this](const RecordedRequest& request) {
    const std::optional<Json> body = request.json();
    // The whole shape is checked before anything is stored, so a 422 leaves the entries unchanged.
    if (!body || !body->is_object() || !body->contains("logs") || !(*body)["logs"].is_array()) {
      return FakeResponse::json(Json{{"detail", "logs must be a list"}}, 422);
    }
    for (const Json& entry : (*body)["logs"]) _entries.push_back(entry);
    return FakeResponse::json(Json{{"ok", true}, {"received", (*body)["logs"].size()}});
  });
  service.on("POST", "/api/v1/users/client-devices/heartbeat", [this](const RecordedRequest& request) {
    if (!request.header("Authorization").startsWith("Bearer ")) {
      return FakeResponse::json(Json{{"detail", "Not authenticated"}}, 401);
    }
    _heartbeats.push_back(request.json().value_or(Json()));
    return FakeResponse::json(Json{{"ok", true}});
  });
}

}  // namespace tamrix::testing
