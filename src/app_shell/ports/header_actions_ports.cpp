/*
 * Builds a header controller whose ports read the session, connection, theme and router at the
 * moment of use. Most sources are held through QPointer, so a port called after its source is
 * destroyed falls back to an empty value, a default or no action. The profiles service, the clock
 * and the local cache are held as plain pointers and must outlive the controller. Changes flow the
 * other way, through signals connected to notifyChanged.
 */
#include "app_shell/ports/header_actions_ports.h"

#include "features/accounts/auth_provider_account_ports.h"
#include "providers/connectivity_provider.h"
#include "providers/session/auth_provider.h"
#include "providers/theme_provider.h"
#include "router/router.h"
#include "services/account/account_profiles_service.h"
#include "services/api/api_service.h"
#include "services/storage/local_cache_service.h"

#include <QPointer>

namespace tamrix {

HeaderActionsController* HeaderActionsPorts::make(const Sources& sources, std::function<bool()> isSplit) {
  QPointer<AuthProvider> auth(&sources.auth);
  QPointer<ConnectivityProvider> connectivity(&sources.connectivity);
  QPointer<ThemeProvider> theme(sources.theme);
  QPointer<Router> router(&sources.router);
  AccountProfilesService* profiles = &sources.profiles;
  LocalCacheService* cache = sources.localCache;
  QPointer<ApiService> api(&sources.api);
  Clock* clock = &sources.clock;
  HeaderActionsController::Ports ports;
  ports.currentUser = [auth]() -> std::optional<Json> { return auth ? auth->currentUser() : std::nullopt; };
  ports.slotId = [auth]() -> std::optional<QString> { return auth ? auth->userId() : std::nullopt; };
  ports.cachedAvatarUrl = [cache](const QString& slot) -> std::optional<QString> {
    return cache ? cache->getAvatarUrl(slot) : std::nullopt;
  };
  ports.apiBaseUrl = [api]() { return api ? api->baseUrl() : QString(); };
  // Without a connectivity source the state reads as connecting, and without a theme the next port
  // reports dark.
  ports.status = [connectivity]() { return connectivity ? connectivity->status() : AppConnectionStatus::connecting; };
  ports.isDark = [theme]() { return theme ? theme->isDark() : true; };
  ports.toggleTheme = [theme]() {
    if (theme) theme->toggleTheme();
  };
  ports.isSplitLayout = std::move(isSplit);
  // Navigation is queued: a choice never replaces the page inside its own menu's signal.
  ports.go = [router](const QString& location) {
    if (!router) return;
    // Both the router and the location are captured by value because the lambda runs from the
    // event loop, after this call has returned. With the router as context object, Qt drops the
    // queued call if the router is destroyed first.
    QMetaObject::invokeMethod(
        router,
        [router, location] {
          if (router) router->go(location);
        },
        Qt::QueuedConnection);
  };
  ports.push = [router](const QString& location, const Json& extra) {
    if (!router) return;
    QMetaObject::invokeMethod(
        router,
        [router, location, extra] {
          if (router) router->push(location, extra);
        },
        Qt::QueuedConnection);
  };
  // In this and the coroutine lambdas below, captures live in the closure, not in the coroutine
  // frame. They are read only before the first suspension, so a task still runs correctly if the
  // closure is destroyed while it waits; a captured name used after co_await would break that.
  ports.logout = [auth]() -> QCoro::Task<void> {
    if (auth) co_await auth->logout();
  };
  ports.getAccounts = [profiles]() -> QCoro::Task<QList<AccountProfileMeta>> {
    QList<AccountProfileMeta> accounts = co_await profiles->getAccounts();
    co_return accounts;
  };
  ports.switchToAccount = [auth, profiles, clock](QString slot) -> QCoro::Task<bool> {
    if (!auth) co_return false;
    // The switcher is owned by the coroutine frame, so it stays alive until the awaited switch has
    // finished.
    auto switcher = std::make_shared<AuthProviderAccountPorts>(*auth, *profiles, *clock);
    const bool switched = co_await switcher->switchToAccount(slot);
    co_return switched;
  };
  ports.upsertCurrentAccount = [auth, profiles](QString slot) -> QCoro::Task<void> {
    if (!auth) co_return;
    // User and token are read with no suspension between them, so both describe the session at the
    // same moment.
    const std::optional<Json> user = auth->currentUser();
    const std::optional<QString> token = auth->token();
    co_await profiles->upsertCurrentAccount(slot, user, token);
  };
  // No parent is passed, so the caller has to take ownership of the returned controller.
  auto* controller = new HeaderActionsController(std::move(ports));
  // The controller is the receiver of these connections, so Qt removes them when it is deleted.
  QObject::connect(&sources.auth, &AuthProvider::changed, controller, &HeaderActionsController::notifyChanged);
  QObject::connect(&sources.connectivity, &ConnectivityState::changed, controller,
                   &HeaderActionsController::notifyChanged);
  if (sources.theme)
    QObject::connect(sources.theme, &ThemeProvider::changed, controller, &HeaderActionsController::notifyChanged);
  return controller;
}

}  // namespace tamrix
