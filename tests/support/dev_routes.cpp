#include "support/dev_routes.h"

#include "support/fake_auth_server.h"
#include "support/fake_avatar_host.h"
#include "support/fake_bot_server.h"
#include "support/fake_call_feedback_server.h"
#include "support/fake_call_history_server.h"
#include "support/fake_call_keys_server.h"
#include "support/fake_call_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_client_log_sink.h"
#include "support/fake_cloud_backup_server.h"
#include "support/fake_contacts_server.h"
#include "support/fake_device_link_server.h"
#include "support/fake_file_server.h"
#include "support/fake_mini_apps_server.h"
#include "support/fake_notes_server.h"
#include "support/fake_notification_diagnostics.h"
#include "support/fake_profile_server.h"
#include "support/fake_qr_session_server.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_service.h"
#include "support/fake_session_events.h"
#include "support/fake_sse_endpoint.h"
#include "support/fake_task_server.h"

#include <QObject>

namespace tamrix::testing {
namespace {

// Keeps the sign-in and chat state of the service for as long as the service runs.
class AuthServerHolder : public QObject {
public:
  AuthServerHolder(FakeRealtimeEndpoint* realtime, FakeSseEndpoint* sse, QObject* parent)
      : QObject(parent), chats(server, realtime), sessionEvents(server, *sse, *realtime), diagnostics(server, *sse) {}
  FakeAuthServer server;
  FakeChatServer chats;
  FakeSessionEvents sessionEvents;
  FakeContactsServer contacts{server};
  FakeFileServer files{server};
  FakeQrSessionServer qrSessions{server};
  FakeCloudBackupServer cloudBackups{server};
  FakeDeviceLinkServer deviceLinks{server};
  FakeTaskServer tasks{server, chats};
  FakeNotesServer notes{server, chats};
  FakeMiniAppsServer miniApps{server};
  FakeBotServer bots{server, chats};
  FakeCallKeysServer callKeys{server};
  FakeProfileServer profiles{server, files};
  FakeCallState callState;
  FakeCallServer calls{server, chats, callState};
  FakeCallHistoryServer callHistory{server};
  FakeCallFeedbackServer callFeedback{server};
  FakeNotificationDiagnostics diagnostics;
};

// The accounts' own profiles and avatar galleries, their slot deletion and their last visits;
// gallery pictures are downloadable by every account, as avatars are.
void installProfileRoutes(AuthServerHolder& holder, FakeService& service, FakeRealtimeEndpoint& realtime) {
  holder.profiles.install(service);
  holder.profiles.followPresence(realtime);
  holder.files.setCarriesFile(
      [chats = &holder.chats, profiles = &holder.profiles](const QString& slot, const QString& id) {
        return profiles->isAvatarFile(id) || chats->memberOfChatCarrying(slot, id);
      });
}

}  // namespace

DevRoutes installDevRoutes(FakeService& service) {
  service.on("GET", "/health", [](const RecordedRequest&) { return FakeResponse::json(Json{{"status", "ok"}}); });
  service.on("GET", "/api/v1/health", [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"status", "ok"}});
  });

  // The notification stream: a comment at once, then the stream stays open.
  auto* sse = new FakeSseEndpoint(service);
  sse->setPlans({FakeSseEndpoint::streaming({": connected\n\n"})});
  // Server-pushed policies with nothing to change.
  service.onJson("GET", "/api/v1/client-config/network-policy",
                 Json{{"policy", Json{{"policyVersion", 1}, {"ttlSec", 3600}}}});
  service.onJson("GET", "/api/v1/client-config/runtime-control",
                 Json{{"policy", Json{{"policyVersion", 1}, {"ttlSec", 3600}}}, {"pendingActions", Json::array()}});
  // The realtime WebSocket at /ws: welcomes every token and answers pings.
  auto* realtime = new FakeRealtimeEndpoint(service, &service);

  // The sign-in endpoints, with the state of registered devices and sessions, and the chats of
  // those accounts (stored messages reach the members over the realtime endpoint).
  auto* holder = new AuthServerHolder(realtime, sse, &service);
  holder->server.install(service);
  // Revoked sessions hear of it; sign-outs unregister their push token; development requests
  // queue runtime actions (acknowledgements kept) and announcements.
  holder->sessionEvents.install(service);
  holder->chats.install(service);
  // Each account's tasks chat, the tasks and their cards, their comments, and the pushes of both.
  holder->tasks.setRealtime(realtime);
  holder->tasks.install(service);
  // Each account's notes chat and its preferences document.
  holder->notes.install(service);
  // The mini app catalog with each account's installs, launches and the app host it runs on.
  holder->miniApps.install(service);
  // Each account's bots with their tokens, chats, webhooks, QR flows and the Bot API itself.
  holder->bots.install(service);
  // Each account's notification stream carries that account's messages of others.
  holder->chats.setSse(sse);
  // The service's view of the caller's push channels, and a test push to its own stream.
  holder->diagnostics.install(service);
  // Telegram channel previews: no channel is known, so preview cards show the local fallback.
  service.onJson("POST", "/api/v1/chat/telegram/resolve", Json{{"candidates", Json::array()}});
  // Bot button callbacks, kept among the recorded requests.
  service.onJson("POST", "/api/v1/bot-callbacks/send", Json{{"ok", true}});
  // QR sign-in sessions, approved by a signed-in account.
  holder->qrSessions.install(service);
  // Each account's cloud backups behind its cloud password.
  holder->cloudBackups.install(service);
  // Device-link pairings between a new device and a signed-in one.
  holder->deviceLinks.install(service);
  // The accounts' device lists and the call key bundles they publish.
  holder->callKeys.install(service);
  // The calls of those chats, their tokens and joins, and the call signaling relay; installed
  // after the chats, so the incoming and rejoinable lists come from the calls' state.
  holder->calls.install(service);
  // Invites, ends, cancels and answers on another device reach the members as calls change.
  holder->calls.setPushes(sse, realtime);
  holder->callKeys.setMayUseCall(
      [calls = &holder->calls](const QString& callId, const QString& slot) { return calls->mayUseCall(callId, slot); });
  holder->calls.announceKeyBundles(holder->callKeys);
  holder->chats.setPresencePushes(true);
  // Each account's call history, shared by its devices; more specific than the call routes.
  holder->callHistory.install(service);
  // The ratings of finished calls.
  holder->callFeedback.install(service);
  // The call server's snapshot batches share the feedback's prefix.
  holder->callFeedback.otherCallRoutes = [calls = &holder->calls](const RecordedRequest& request) {
    return calls->handleCallsRoute(request);
  };
  // The accounts' contact lists.
  holder->contacts.install(service);
  holder->contacts.setRealtime(realtime);
  // Uploaded files of those accounts, downloadable by the members of chats that carry them.
  holder->files.install(service);
  holder->files.setCarriesFile([chats = &holder->chats](const QString& slot, const QString& id) {
    return chats->memberOfChatCarrying(slot, id);
  });
  installProfileRoutes(*holder, service, *realtime);

  // Client logs and device heartbeats, kept as they arrive.
  DevRoutes routes;
  routes.clientLogs = new FakeClientLogSink(service, &service);
  routes.chats = &holder->chats;
  routes.files = &holder->files;
  routes.auth = &holder->server;
  routes.contacts = &holder->contacts;
  routes.sessionEvents = &holder->sessionEvents;
  routes.tasks = &holder->tasks;
  routes.callKeys = &holder->callKeys;
  routes.profiles = &holder->profiles;
  routes.calls = &holder->calls;
  routes.notes = &holder->notes;
  routes.diagnostics = &holder->diagnostics;
  routes.miniApps = &holder->miniApps;
  routes.bots = &holder->bots;
  // Stored avatars answer GET and HEAD with validators from their bytes.
  routes.avatars = &holder->chats.avatars();
  return routes;
}

namespace {

class AvatarHostHolder : public QObject {
public:
  using QObject::QObject;
  FakeAvatarHost host;
};

}  // namespace

FakeAvatarHost* installForeignAvatarRoutes(FakeService& service) {
  auto* holder = new AvatarHostHolder(&service);
  holder->host.install(service);
  return &holder->host;
}

}  // namespace tamrix::testing
