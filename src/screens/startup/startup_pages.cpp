#include "screens/startup/startup_pages.h"

#include "features/onboarding/onboarding_wizard_controller.h"
#include "features/splash/splash_check_controller.h"
#include "router/router.h"
#include "screens/settings/backup_dialogs.h"
#include "screens/startup/onboarding_wizard_screen.h"
#include "screens/startup/splash_screen.h"
#include "services/notifications/app_notification_service.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace tamrix {

QWidget* createStartupPage(const PageSpec& page, QWidget* parent, StartupPageServices& services) {
  Router* router = &services.router;
  // The router outlives its pages; navigation is queued so that a page never replaces itself
  // inside its own signal.
  auto go = [router](const QString& location) {
    QMetaObject::invokeMethod(
        router, [router, location] { router->go(location); }, Qt::QueuedConnection);
  };

  if (page.screen == ScreenKind::splash) {
    const SplashPageArgs* args = page.argsAs<SplashPageArgs>();
    auto* controller = new SplashCheckController({services.session,
                                                  services.servers,
                                                  services.accounts,
                                                  services.health,
                                                  services.clock,
                                                  {},
                                                  services.appVersion},
                                                 args && args->accountSwitch);
    auto* screen = new SplashScreen(controller, services.theme, services.icons, parent);
    // The stored list shown ahead of the check is asked for after the splash's frame by a check the
    // router holds by then, with nothing of the page on the stack: it is shown at once. Through the
    // queue, whatever the frame had let in (the answers to the start's first requests) ran before it.
    QObject::connect(controller, &SplashCheckController::navigateRequested, router,
                     [controller, router, go](const QString& location) {
                       if (controller->isHomeShownAhead() && location == QLatin1String("/"))
                         router->go(location);
                       else
                         go(location);
                     });
    // A signed-in start shows the list while the check goes on: the check outlives this page
    // under the router, and goes once it has ended.
    QObject::connect(controller, &SplashCheckController::continuesBehindHome, router,
                     [controller, router] { controller->setParent(router); });
    QObject::connect(controller, &SplashCheckController::finished, controller, &QObject::deleteLater);
    return screen;
  }

  if (page.screen == ScreenKind::onboardingWizard) {
    const OnboardingPageArgs* args = page.argsAs<OnboardingPageArgs>();
    auto* controller = new OnboardingWizardController(
        {services.accountCreator, services.language, services.preferences, services.clock,
         [](const QString& text) {
           if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
         },
         [](const QString& text) { AppNotificationService::success(text); }},
        args && args->isAddingAccount);
    auto* screen = new OnboardingWizardScreen(controller, services.theme, services.clock, services.icons, parent);
    QObject::connect(controller, &OnboardingWizardController::navigateRequested, router, go);
    // "У меня уже есть аккаунт": the choice of a QR link, a backup file or the cloud.
    auto* restores = new BackupFlowController(BackupFlowController::Wording::onboarding, services.backup, screen);
    new BackupDialogs(restores, screen);
    QObject::connect(screen, &OnboardingWizardScreen::existingAccountRequested, restores,
                     &BackupFlowController::startExistingAccount);
    QObject::connect(controller, &OnboardingWizardController::cancelRequested, router,
                     [router] { router->popOrGoLater(QStringLiteral("/")); });
    return screen;
  }
  return nullptr;
}

}  // namespace tamrix
