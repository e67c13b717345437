/*
 * Builds the login page or the account access page for the router and wires it up. Each page is a
 * screen over a controller, and the controller talks to the app through a holder object that
 * carries its ports. Requests to navigate leave the controller as signals and reach the router on
 * a later turn of the event loop. The order of creation is fixed: holder first, then controller,
 * then screen, and last the holder is handed to the screen, which then owns it.
 */
#include "screens/account_pages.h"

#include "core/frame_scheduler.h"
#include "features/accounts/account_access_controller.h"
#include "features/accounts/auth_provider_account_ports.h"
#include "features/accounts/login_controller.h"
#include "router/router.h"
#include "screens/account_access_screen.h"
#include "screens/login_screen.h"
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
  AccountPagePorts(AccountPageServices& services, QObject* parent)
      : QObject(parent),
        ports(services.auth, services.profiles, services.clock),
        deviceLink(services.api, services.secureStorage, services.tokens, services.preferences) {}
  AuthProviderAccountPorts ports;
  DeviceLinkService deviceLink;
};

}  // namespace

// Gives null for any other screen kind, before anything is allocated, so a caller has to be ready
// for null.
QWidget* createAccountPage(const PageSpec& page, QWidget* parent, AccountPageServices& services) {
  if (page.screen != ScreenKind::login && page.screen != ScreenKind::accountAccess) return nullptr;
  Router* router = &services.router;
  // Navigation is queued so that a page never replaces itself inside its own signal.
  auto go = [router](const QString& location) {
    // The location is captured by value because the signal's argument is gone by the time the
    // queued call runs. With the router as context, Qt drops the call if the router is destroyed
    // first.
    QMetaObject::invokeMethod(
        router, [router, location] { router->go(location); }, Qt::QueuedConnection);
  };
  auto push = [router](const QString& location) {
    QMetaObject::invokeMethod(
        router, [router, location] { router->push(location); }, Qt::QueuedConnection);
  };

  // Starts without a parent, since the screen that will own it needs the controller, and the
  // controller needs these ports.
  auto* holder = new AccountPagePorts(services, nullptr);
  if (page.screen == ScreenKind::accountAccess) {
    const AccountAccessPageArgs* args = page.argsAs<AccountAccessPageArgs>();
    // Without arguments the controller gets no reason.
    auto* controller = new AccountAccessController(
        {holder->ports, services.clock,
         [](std::function<void()> run) { FrameScheduler::instance().addPostFrameCallback(std::move(run)); }},
        args ? args->reason : std::nullopt);
    auto* screen = new AccountAccessScreen(controller, services.theme, parent);
    holder->setParent(screen);
    QObject::connect(controller, &AccountAccessController::navigateRequested, router, go);
    QObject::connect(controller, &AccountAccessController::pushRequested, router, push);
    QObject::connect(screen, &AccountAccessScreen::backRequested, router,
                     [router] { router->popOrGoLater(QStringLiteral("/login")); });
    return screen;
  }
  // The callback below outlives this call, so it captures the helper's address and not the
  // services reference. The helper has to live as long as the page.
  DeviceIdHelper* deviceIds = &services.deviceIds;
  auto* controller = new LoginController({services.api, holder->ports, holder->ports, holder->deviceLink,
                                          services.preferences, services.clock,
                                          [deviceIds]() -> QCoro::Task<QString> {
                                            // A lambda's captures live in the closure, not in the
                                            // coroutine frame. The captured pointer is read only
                                            // before the first suspension.
                                            const QString name = co_await deviceIds->getDeviceName();
                                            co_return name;
                                          },
                                          [](const QString& text) {
                                            if (QClipboard* clipboard = QGuiApplication::clipboard())
                                              clipboard->setText(text);
                                          },
                                          [](const QString& text) { AppNotificationService::success(text); }});
  auto* screen = new LoginScreen(controller, services.theme, services.servers, services.icons,
                                 QStringLiteral("v") + services.appVersion, parent);
  // A child added after the controller, so that it goes after it.
  holder->setParent(screen);
  QObject::connect(controller, &LoginController::navigateRequested, router, go);
  QObject::connect(controller, &LoginController::pushRequested, router, push);
  return screen;
}

}  // namespace tamrix
