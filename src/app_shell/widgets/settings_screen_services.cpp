/*
 * Binds the settings tab and the storage figures to live services by filling structs of pointers
 * and closures. make() works in two stages: first what the process, the registry and the router
 * provide, then, if a session graph exists, the diagnostics, account and logout entries bound to
 * it. The closures read their service when called, so the screen sees current values and not a
 * copy from the time it was built. makeStorageStats() builds the separate source of storage
 * figures that the caller keeps and passes into make().
 */
#include "app_shell/widgets/settings_screen_services.h"

#include "app_shell/notification_channels.h"
#include "app_shell/notification_router/notification_service.h"
#include "app_shell/ports/permission_service_gateway.h"
#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "app_shell/service_registry.h"
#include "config/api_config.h"
#include "features/chat/chat_service.h"
#include "features/settings/account_sheet_rules.h"
#include "features/settings/storage_stats_source.h"
#include "platform/linux/linux_permissions_host.h"
#include "platform/preferences.h"
#include "providers/app_icon_provider.h"
#include "providers/interface_settings_provider.h"
#include "providers/language_provider.h"
#include "providers/quic_settings_provider.h"
#include "providers/server_provider.h"
#include "providers/session/auth_provider.h"
#include "providers/theme_provider.h"
#include "providers/update_provider.h"
#include "router/router.h"
#include "services/api/api_service.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/host/permission_service.h"
#include "services/media/media_cache_service.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/realtime/sse_notification_service.h"
#include "services/storage/local_cache_service.h"

namespace tamrix {

// The registry entries may come back null and are passed on as they are, so the screen has to
// check each provider before using it. The router, the event streams and the notification service
// sit behind QPointers; the other services are captured as raw pointers and must outlive the
// returned struct.
SettingsScreen::Services SettingsScreenServices::make(ServiceGraph* graph, ProcessServices& services,
                                                      ServiceRegistry& registry, Router& router,
                                                      StorageStatsSource* storage) {
  SettingsScreen::Services out;
  out.language = registry.read<LanguageProvider>();
  out.theme = registry.read<ThemeProvider>();
  out.server = registry.read<ServerProvider>();
  out.quic = registry.read<QuicSettingsProvider>();
  out.updates = registry.read<UpdateProvider>();
  out.interfaceSettings = registry.read<InterfaceSettingsProvider>();
  out.icons = registry.read<AppIconProvider>();
  out.storage = storage;
  out.avatars = &services.avatarCache();
  out.hosts = ApiConfig::hosts();
  QPointer<Router> nav(&router);
  out.push = [nav](const QString& route) {
    if (nav) nav->push(route);
  };
  out.go = [nav](const QString& route) {
    if (nav) nav->go(route);
  };
  PermissionService* permissions = &services.permissions();
  out.permissions.check = [permissions] { return permissions->checkAllPermissionStatuses(); };
  out.permissions.requestMissing = [permissions] { return permissions->requestMissingPermissionsForAudit(); };
  out.permissions.openSettings = [permissions] {
    return PermissionServiceGateway::openPrivacyPane(permissions, QStringLiteral("Microphone"));
  };
  // The diagnostics share the permission closures set just above, so these two lines have to stay
  // below them; placed earlier they would copy empty functions.
  out.diagnostics.permissionStatuses = out.permissions.check;
  out.diagnostics.openSettings = out.permissions.openSettings;
  platform::Preferences* prefs = &services.preferences();
  // A preference that was never written reads as false.
  out.diagnostics.forceSseForeground = [prefs] {
    return prefs->getBool(QStringLiteral("force_sse_foreground_v1")).value_or(false);
  };
  out.diagnostics.notificationServiceAnswers = []() -> QCoro::Task<bool> {
    co_return platform::LinuxPermissionsHost::hasNotificationService();
  };
  // Without a session the account, logout, rewire and realtime entries stay empty functions, so a
  // caller must test them before the call.
  if (!graph) return out;
  QPointer<SseNotificationService> events(&graph->notificationChannels().sse());
  out.diagnostics.sseConnected = [events] { return events && events->isConnected(); };
  QPointer<RealtimeChatService> realtime(&graph->chat().realtimeChatService());
  out.diagnostics.realtime = [realtime] {
    // A default state is returned once the realtime service is gone, so the diagnostics still get
    // an answer.
    NotificationDiagnosticsController::RealtimeState state;
    if (!realtime) return state;
    state.connected = realtime->isWebSocketConnected();
    state.connecting = realtime->isWebSocketConnecting();
    state.transport = realtime->currentTransportLabel();
    return state;
  };
  ApiService* api = &graph->api();
  // A coroutine lambda reads its captures from the closure object, not from its own frame. The
  // function stored in `out` therefore has to live until the task it returned has finished; the
  // same holds for the other capturing coroutines below.
  out.diagnostics.fetchBackend = [api]() -> QCoro::Task<Json> {
    Json answer = co_await api->get(QStringLiteral("/notifications/diagnostics"));
    co_return answer;
  };
  out.diagnostics.sendTest = [api](Json body) -> QCoro::Task<void> {
    co_await api->post(QStringLiteral("/notifications/test"), std::move(body));
  };
  // These two entries exist only with a notification service. Setting the foreground flag goes
  // through that service, while reading it above goes straight to the preferences and works
  // without a session.
  if (NotificationService* notifications = graph->notificationService()) {
    QPointer<NotificationService> router(notifications);
    out.diagnostics.lastPush = [router]() -> std::optional<Json> {
      return router ? router->readLastPushInfo() : std::nullopt;
    };
    out.diagnostics.setForceSseForeground = [router](bool on) -> QCoro::Task<void> {
      if (router) co_await router->setForceSseForeground(on);
    };
  }
  AuthProvider* auth = &graph->auth();
  LocalCacheService* cache = services.localCache();
  // Each call takes a fresh snapshot of the user, so a changed profile shows when the account is
  // read again. The avatar rule gets the local cache as a lookup that answers nothing when there
  // is no cache.
  out.account = [auth, cache] {
    SettingsScreen::Account account;
    account.slotId = auth->userId();
    account.user = auth->currentUser();
    account.avatarUrl = AccountSheetRules::avatarUrl(
        account.user, account.slotId,
        [cache](const QString& slot) { return cache ? cache->getAvatarUrl(slot) : std::nullopt; }, ApiConfig::publicBaseUrl());
    return account;
  };
  out.logout = [auth]() -> QCoro::Task<void> { co_await auth->logout(); };
  ChatService* chat = &graph->chat();
  NotificationService* notifications = graph->notificationService();
  // The order matters: the notification service gets the REST client before onAuthReady() may use
  // it, and the socket is reconnected last. onAuthReady() runs only for a signed-in session with a
  // user id. The socket is closed before it is opened, so the new connection does not reuse the
  // old one. An exception from onAuthReady() ends the task before the reconnect.
  out.rewireServices = [api, auth, chat, notifications]() -> QCoro::Task<void> {
    if (notifications) {
      notifications->setApiService(api);
      if (auth->isAuthenticated() && auth->userId()) co_await notifications->onAuthReady();
    }
    chat->disconnectWebSocket();
    chat->connectWebSocket();
  };
  return out;
}

// The media cache may be missing, and then there is no directory and the count is 0. The decrypted
// cache is taken by reference and expected to exist. The result belongs to `parent`, while the
// services behind the raw pointers must outlive it.
StorageStatsSource* SettingsScreenServices::makeStorageStats(ProcessServices& services, QObject* parent) {
  StorageStatsSource::Ports ports;
  MediaCacheService* media = services.mediaCache();
  ports.mediaDir = [media]() -> std::optional<QString> { return media ? media->cacheDir() : std::nullopt; };
  ports.mediaCount = [media]() -> int64_t { return media ? media->getCacheCount() : 0; };
  DecryptedMediaCacheService* decrypted = &services.decryptedMedia();
  ports.decryptedDir = [decrypted] { return decrypted->cacheDir(); };
  ports.pruneDecrypted = [decrypted]() -> QCoro::Task<void> { co_await decrypted->pruneExpired(); };
  return new StorageStatsSource(std::move(ports), parent);
}

}  // namespace tamrix
