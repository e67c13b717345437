#include "core/clock.h"
#include "features/onboarding/onboarding_account_creator.h"
#include "features/onboarding/onboarding_wizard_controller.h"
#include "features/splash/http_health_probe.h"
#include "features/splash/splash_check_controller.h"
#include "features/splash/splash_fakes.h"
#include "platform/preferences.h"
#include "providers/language_provider.h"
#include "providers/theme_provider.h"
#include "router/router.h"
#include "router/widgets/app_page_host.h"
#include "router/widgets/page_transition_layer.h"
#include "screens/shell/main_window.h"
#include "screens/startup/onboarding_wizard_screen.h"
#include "screens/startup/splash_screen.h"
#include "screens/startup/startup_pages.h"
#include "support/event_loop.h"
#include "support/fake_router_auth.h"
#include "support/fake_service.h"
#include "support/manual_brightness.h"
#include "support/temp_dir.h"
#include "widgets/theme/theme_animator.h"

#include <gtest/gtest.h>

using namespace tamrix;
using namespace tamrix::testing::splash;
using tamrix::testing::FakeRouterAuth;
using tamrix::testing::waitUntil;

namespace {

class NoRegistration : public OnboardingAccountCreator {
public:
  QCoro::Task<bool> registerWithKeys() override { co_return false; }
  QCoro::Task<bool> loginWithSignature() override { co_return false; }
  std::optional<QString> slotId() const override { return std::nullopt; }
};

class StartupPagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    servers.base = service.baseUrl();
    prefs = platform::Preferences::open(dir.path());
    theme = std::make_unique<ThemeProvider>(*prefs, desktop, dir.path());
    theme->loadTheme();
    animator = std::make_unique<ThemeAnimator>(*theme);
    language = std::make_unique<LanguageProvider>(*prefs);
    auth.set(FakeRouterAuth::signedIn());
    window.resize(600, 800);
  }

  tamrix::testing::TempDir dir;
  tamrix::testing::ManualBrightness desktop{Brightness::dark};
  tamrix::testing::FakeService service;
  ManualClock clock;
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<ThemeProvider> theme;
  std::unique_ptr<ThemeAnimator> animator;
  std::unique_ptr<LanguageProvider> language;
  ScriptedSession session{clock};
  LoopbackServers servers;
  SavedAccounts accounts{clock};
  HttpHealthProbe probe{clock};
  NoRegistration registration;
  FakeRouterAuth auth;
  MainWindow window;
};

TEST_F(StartupPagesTest, SplashRouteRunsTheCheckAndLeavesForItsDestination) {
  session.tokenValue = QStringLiteral("tok");
  session.currentUser = true;
  session.authenticated = true;
  session.setupDone = true;
  Router router(auth, "/splash?source=account-switch");
  StartupPageServices services{router, *animator,    clock,     session, servers, accounts,
                               probe,  registration, *language, *prefs,  nullptr, QStringLiteral("1.5.5")};
  AppPageHost host(router, window.pages(), [&services](const PageSpec& page, QWidget* parent) {
    return createStartupPage(page, parent, services);
  });
  auto* splash = qobject_cast<SplashScreen*>(host.currentPage());
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(splash->controller().isAccountSwitch());
  window.show();
  ASSERT_TRUE(waitUntil([&] { return router.location() == QStringLiteral("/"); }));
  EXPECT_EQ(session.switchMarks, 1);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(StartupPagesTest, OnboardingInAddingModeLeavesByPopping) {
  Router router(auth, "/");
  StartupPageServices services{router, *animator,    clock,     session, servers, accounts,
                               probe,  registration, *language, *prefs,  nullptr, QStringLiteral("1.5.5")};
  AppPageHost host(router, window.pages(), [&services](const PageSpec& page, QWidget* parent) {
    return createStartupPage(page, parent, services);
  });
  router.push("/onboarding", Json{{"isAddingAccount", true}});
  host.finishTransition();
  auto* wizard = qobject_cast<OnboardingWizardScreen*>(host.currentPage());
  ASSERT_NE(wizard, nullptr);
  EXPECT_TRUE(wizard->controller().isAddingAccount());
  wizard->controller().cancelAdding();
  ASSERT_TRUE(waitUntil([&] { return router.entries().size() == 1; }));

  router.go("/onboarding", Json{{"isAddingAccount", "yes"}});  // only a map entry equal to true counts
  host.finishTransition();
  wizard = qobject_cast<OnboardingWizardScreen*>(host.currentPage());
  ASSERT_NE(wizard, nullptr);
  EXPECT_FALSE(wizard->controller().isAddingAccount());
}

}  // namespace
