/*
 * Reports an account's notification channels and pushes a test message to its event streams. Both
 * routes find the account by its bearer token and answer 401 without one. Devices come from the
 * auth server and stream counts from the SSE endpoint at the time of the request; the only state
 * kept here is the count of test pushes.
 */
#include "support/fake_notification_diagnostics.h"

#include "support/fake_auth_server.h"
#include "support/fake_service.h"
#include "support/fake_sse_endpoint.h"

#include <QDateTime>

#include <set>

namespace tamrix::testing {

void FakeNotificationDiagnostics::install(FakeService& service) {
  service.on("GET", "/api/v1/notifications/diagnostics", [this](const RecordedRequest& request) {
    const std::optional<QString> slot = _auth.slotOfBearer(request);
    if (!slot) return FakeResponse::json(Json{{"detail", FakeAuthServer::kInvalidToken}}, 401);
    Json devices = Json::array();
    // With no account behind the slot, the device list stays empty and the answer is still 200.
    if (const FakeAuthServer::Account* account = _auth.account(*slot)) {
      for (const auto& device : account->signedInDevices)
        devices.push_back(Json{{"deviceId", toStd(device.deviceId)},
                               {"deviceName", toStd(device.deviceName)},
                               {"lastSeenAt", toStd(device.lastSeenAt)}});
    }
    return FakeResponse::json(Json{{"sse", Json{{"connections", _sse.openStreamCountOf(*slot)}}},
                                   {"fcm", Json{{"legacyTokenPreview", nullptr}, {"devices", devices}}}});
  });
  service.on("POST", "/api/v1/notifications/test", [this](const RecordedRequest& request) {
    const std::optional<QString> slot = _auth.slotOfBearer(request);
    if (!slot) return FakeResponse::json(Json{{"detail", FakeAuthServer::kInvalidToken}}, 401);
    // A request without JSON becomes {} and so fails the type check below with 422.
    const Json body = request.json().value_or(Json::object());
    // The object check must come first, since `value` throws on any other kind of JSON.
    if (!body.is_object() || body.value("type", std::string()) != "chat_message")
      return FakeResponse::json(Json{{"detail", "type must be chat_message"}}, 422);
    // Counted once the request is accepted, even when the account has no open stream.
    ++_testPushes;
    // A message event of no chat: the client shows it as a notification and stores nothing.
    Json event{{"type", "chat_message"},
               {"message_id", toStd(QStringLiteral("test-push-%1").arg(QDateTime::currentMSecsSinceEpoch()))},
               {"title", body.value("title", std::string("Tamrix test"))},
               {"body", body.value("body", std::string())}};
    _sse.pushToAccounts(std::set<QString>{*slot}, event);
    // Tells how many streams are open now, not how many clients read the event; with 0 of them
    // "ok" is still true.
    return FakeResponse::json(Json{{"ok", true}, {"delivered_streams", _sse.openStreamCountOf(*slot)}});
  });
}

}  // namespace tamrix::testing
