/*
 * Builds the settings accounts, login and account access pages, each from a screen, a controller
 * and a holder of the ports that controller talks through. The holder comes first because the
 * controller is given its members, then the controller, then the screen that receives it; last,
 * the holder becomes a child of the screen. Controllers are not handed the router: they emit
 * navigation signals, which are connected here and run from the event loop. The services are
 * passed by reference and used long after these functions return, so they must outlive the pages.
 */
#include "app_shell/screens/account_pages.h"

#include "core/frame_scheduler.h"
#include "features/accounts/account_access_controller.h"
#include "features/accounts/auth_provider_account_ports.h"
#include "features/accounts/data/qr_session_api.h"
#include "features/accounts/login_controller.h"
#include "features/accounts/settings_accounts_controller.h"
#include "providers/session/auth_provider.h"
#include "router/router.h"
#include "screens/settings/settings_accounts_screen.h"
#include "screens/startup/account_access_screen.h"
#include "screens/startup/login_screen.h"
#include "services/account/device_id_helper.h"
#include "services/account/device_link_service.h"
#include "services/notifications/app_notification_service.h"

#include <QClipboard>
#include <QGuiApplication>

#include <memory>

namespace tamrix {
namespace {

// What a page's controller talks through, kept for as long as the page lives.
class AccountPagePorts : public QObject {
public:
  // Both factories pass a null parent, since the screen that will own the holder does not exist
  // yet. Until `setParent` runs, nothing else deletes it.
  AccountPagePorts(AccountPageServices& services, QObject* parent)
      : QObject(parent),
        ports(services.auth, services.profiles, services.clock),
        deviceLink(services.api, services.secureStorage, services.tokens, services.preferences),
        qrSessions(services.api) {}
  AuthProviderAccountPorts ports;
  DeviceLinkService deviceLink;
  QrSessionApi qrSessions;
};

// A free function taking the pointer by value, so the coroutine frame holds its own copy and does
// not depend on the lambda that started it. When the provider is already gone the task finishes
// without doing anything.
QCoro::Task<void> logoutOf(QPointer<AuthProvider> auth) {
  if (auth) co_await auth->logout();
}

}  // namespace

// The returned screen belongs to `parent`; with a null parent the caller must delete it.
QWidget* createSettingsAccountsScreen(AccountPageServices& services, bool embedded, std::function<void()> onBack,
                                      QWidget* parent) {
  Router* router = &services.router;
  auto* holder = new AccountPagePorts(services, nullptr);
  // The callbacks below may run after the provider is destroyed; the guarded pointer then turns
  // the answers into `nullopt` instead of a dangling read.
  QPointer<AuthProvider> auth(&services.auth);
  // The questions open over the screen's window, known once the screen exists.
  auto anchor = std::make_shared<QPointer<QWidget>>();
  // The values are matched by position, and the success, error, warning and loading callbacks have
  // the same signature, so swapping two of them would still compile. The question callback shares
  // `anchor` by its shared pointer, so it sees the screen assigned further down, and null again
  // once the screen is destroyed.
  SettingsAccountsController::Deps deps{
      services.profiles,
      holder->ports,
      services.clock,
      [auth]() -> std::optional<QString> { return auth ? auth->userId() : std::nullopt; },
      [anchor](SettingsAccountsQuestion question) { return SettingsAccountsScreen::ask(*anchor, std::move(question)); },
      [](const QString& text) { AppNotificationService::success(text); },
      [](const QString& text) { AppNotificationService::error(text); },
      [](const QString& text) { AppNotificationService::warning(text); },
      [](const QString& text) { AppNotificationService::loading(text); },
      [] { AppNotificationService::dismiss(); },
      [auth]() -> std::optional<Json> { return auth ? auth->currentUser() : std::nullopt; },
      [auth]() -> std::optional<QString> { return auth ? auth->token() : std::nullopt; },
      [auth] { return logoutOf(auth); },
      [](std::function<void()> run) { FrameScheduler::instance().addPostFrameCallback(std::move(run)); }};
  auto* controller = new SettingsAccountsController(std::move(deps));
  auto* screen = new SettingsAccountsScreen(controller, {embedded, std::move(onBack), services.backup}, parent);
  *anchor = screen;
  // A child added after the controller, so that it goes after it.
  holder->setParent(screen);
  // Navigation is queued so that the screen never replaces itself inside its own signal.
  QObject::connect(controller, &SettingsAccountsController::navigateRequested, router,
                   [router](const QString& location) {
                     // The location is captured by value because the signal's reference may be
                     // gone when the event runs. With the router as context object, Qt drops the
                     // call if the router is destroyed first.
                     QMetaObject::invokeMethod(
                         router, [router, location] { router->go(location); }, Qt::QueuedConnection);
                   });
  QObject::connect(controller, &SettingsAccountsController::pushRequested, router,
                   [router](const QString& location, const Json& extra) {
                     // `extra` is copied along with the location for the same reason.
                     QMetaObject::invokeMethod(
                         router, [router, location, extra] { router->push(location, extra); }, Qt::QueuedConnection);
                   });
  return screen;
}

// Returns null for other kinds of screen before anything is allocated, so the caller can tell that
// the page is not built here.
QWidget* createAccountPage(const PageSpec& page, QWidget* parent, AccountPageServices& services) {
  if (page.screen != ScreenKind::login && page.screen != ScreenKind::accountAccess) return nullptr;
  Router* router = &services.router;
  // Navigation is queued so that a page never replaces itself inside its own signal.
  auto go = [router](const QString& location) {
    // Only the router pointer is captured, so the helper can be copied into several connections
    // and used after this function returns.
    QMetaObject::invokeMethod(
        router, [router, location] { router->go(location); }, Qt::QueuedConnection);
  };
  auto push = [router](const QString& location) {
    QMetaObject::invokeMethod(
        router, [router, location] { router->push(location); }, Qt::QueuedConnection);
  };

  auto* holder = new AccountPagePorts(services, nullptr);
  if (page.screen == ScreenKind::accountAccess) {
    const AccountAccessPageArgs* args = page.argsAs<AccountAccessPageArgs>();
    // A page without arguments opens with no reason. The work handed to the frame scheduler is
    // moved on, not run on the spot.
    auto* controller = new AccountAccessController(
        {holder->ports, services.clock,
         [](std::function<void()> run) { FrameScheduler::instance().addPostFrameCallback(std::move(run)); }},
        args ? args->reason : std::nullopt);
    auto* screen = new AccountAccessScreen(controller, services.theme, parent);
    // Must follow the screen's constructor: QObject deletes children in the order they were added,
    // so the controller goes while its ports still exist.
    holder->setParent(screen);
    QObject::connect(controller, &AccountAccessController::navigateRequested, router, go);
    QObject::connect(controller, &AccountAccessController::pushRequested, router, push);
    // Back carries no location of its own, so it bypasses the two helpers and gives the router
    // `/login` to use.
    QObject::connect(screen, &AccountAccessScreen::backRequested, router,
                     [router] { router->popOrGoLater(QStringLiteral("/login")); });
    return screen;
  }
  // Only the login kind gets this far. Another kind admitted by the check at the top needs its own
  // branch above, or it would be given the login screen.
  DeviceIdHelper* deviceIds = &services.deviceIds;
  // `holder->ports` is passed twice because one object fills two separate dependencies of the
  // controller.
  auto* controller = new LoginController({holder->qrSessions, holder->ports, holder->ports, holder->deviceLink,
                                          services.preferences, services.clock,
                                          [deviceIds]() -> QCoro::Task<QString> {
                                            // The captured pointer is read before the first
                                            // suspension and only the local `name` after it, so
                                            // the lambda's captures are not needed once the wait
                                            // ends.
                                            const QString name = co_await deviceIds->getDeviceName();
                                            co_return name;
                                          },
                                          [](const QString& text) {
                                            if (QClipboard* clipboard = QGuiApplication::clipboard())
                                              clipboard->setText(text);
                                          },
                                          [](const QString& text) { AppNotificationService::success(text); }});
  // The version gets its prefix here, so `appVersion` must come without one: 1.2.0 is passed on as
  // v1.2.0.
  auto* screen = new LoginScreen(controller, services.theme, services.servers, services.icons,
                                 QStringLiteral("v") + services.appVersion, parent);
  // A child added after the controller, so that it goes after it.
  holder->setParent(screen);
  QObject::connect(controller, &LoginController::navigateRequested, router, go);
  // Unlike the settings screen's push, this one carries a location and no extra data.
  QObject::connect(controller, &LoginController::pushRequested, router, push);
  return screen;
}

}  // namespace tamrix
