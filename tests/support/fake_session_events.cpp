/*
 * Turns revocations and development requests into events on the SSE streams and realtime
 * connections, and keeps what clients report back. `install` hooks into the auth server's
 * revocation callback, so a revocation there ends in `pushSessionRevoked`, and it registers the
 * HTTP routes. Realtime pushes take the event type as a separate argument, while SSE events carry
 * it in a `type` field, so each event is built in two forms.
 */
#include "support/fake_session_events.h"

#include "support/fake_auth_server.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_service.h"
#include "support/fake_sse_endpoint.h"

#include <set>

namespace tamrix::testing {
namespace {

// Missing keys, values that are not strings, bodies that are not objects and blank text all give
// an empty string, so callers need one `isEmpty()` check: `{"deviceId": 5}` and `{"deviceId": "
// "}` are both refused with 400.
QString textOf(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return QString();
  return QString::fromStdString(object[key].get<std::string>()).trimmed();
}

FakeResponse unauthorized() { return FakeResponse::json(Json{{"error", "Недействительный токен"}}, 401); }

}  // namespace

FakeSessionEvents::FakeSessionEvents(FakeAuthServer& auth, FakeSseEndpoint& sse, FakeRealtimeEndpoint& realtime)
    : _auth(auth), _sse(sse), _realtime(realtime) {}

void FakeSessionEvents::pushSessionRevoked(const QString& slotId, const QString& reason) {
  const std::set<QString> accounts{slotId};
  Json data = Json{{"recipient_slot_id", toStd(slotId)}, {"reason", toStd(reason)}};
  _realtime.pushToAccounts(accounts, QStringLiteral("session_revoked"), data);
  // Added only after the realtime push, so that the type does not also end up inside the realtime
  // payload.
  data["type"] = "session_revoked";
  _sse.pushToAccounts(accounts, data);
}

void FakeSessionEvents::install(FakeService& service) {
  _auth.onSessionRevoked = [this](const QString& slotId, const QString& reason) { pushSessionRevoked(slotId, reason); };

  service.on("POST", "/api/v1/users/unregister-fcm-token", [this](const RecordedRequest& request) {
    const std::optional<QString> slot = _auth.slotOfBearer(request);
    if (!slot) return unauthorized();
    const Json body = request.json().value_or(Json::object());
    const QString deviceId = textOf(body, "deviceId");
    if (deviceId.isEmpty()) return FakeResponse::json(Json{{"error", "deviceId required"}}, 400);
    _unregistrations.push_back({*slot, deviceId, textOf(body, "reason")});
    return FakeResponse::json(Json{{"ok", true}});
  });

  service.on("POST", "/api/v1/client-config/runtime-control/actions/*", [this](const RecordedRequest& request) {
    if (!_auth.slotOfBearer(request)) return unauthorized();
    const QStringList parts = request.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // .../actions/<id>/ack or .../actions/<id>
    const int at = int(parts.indexOf(QStringLiteral("actions")));
    // `.../runtime-control/actions/act-1/ack` splits with "actions" at index 4, so the part at 5,
    // `act-1`, is kept. Repeated acknowledgements are stored again.
    if (at >= 0 && at + 1 < parts.size()) _acknowledged.push_back(parts.at(at + 1));
    return FakeResponse::json(Json{{"ok", true}});
  });

  // Development only: {"action": {...}, "slot_id": optional}. Without a slot every account hears it.
  service.on("POST", "/dev/runtime-action", [this](const RecordedRequest& request) {
    const Json body = request.json().value_or(Json::object());
    if (!body.is_object() || !body.contains("action") || !body["action"].is_object())
      return FakeResponse::json(Json{{"error", "action required"}}, 400);
    Json data = Json{{"action", body["action"]}};
    // Upper-cased to match the account ids, so "aaaaa1" reaches AAAAA1. A blank or non-string slot
    // counts as absent and the action goes to everyone.
    const QString slot = textOf(body, "slot_id").toUpper();
    Json sseEvent = data;
    sseEvent["type"] = "client_runtime_action";
    if (slot.isEmpty()) {
      _realtime.push(QStringLiteral("client_runtime_action"), data);
      // `send` writes raw bytes, so the "data:" prefix and closing blank line are added here;
      // `pushToAccounts` adds its own.
      _sse.send("data: " + dumpJson(sseEvent) + "\n\n");
    } else {
      _realtime.pushToAccounts({slot}, QStringLiteral("client_runtime_action"), data);
      _sse.pushToAccounts({slot}, sseEvent);
    }
    return FakeResponse::json(Json{{"queued", true}});
  });

  // Development only: the announcement's map as the body, to every realtime channel.
  service.on("POST", "/dev/service-announcement", [this](const RecordedRequest& request) {
    // A body that gives no JSON falls back to null, which is not an object, and so gets the 400.
    const Json body = request.json().value_or(Json());
    if (!body.is_object()) return FakeResponse::json(Json{{"error", "object required"}}, 400);
    _realtime.push(QStringLiteral("service_announcement"), body);
    return FakeResponse::json(Json{{"queued", true}});
  });
}

}  // namespace tamrix::testing
