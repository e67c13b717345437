/*
 * Shows the splash and onboarding pages through a real Router and AppPageHost, as built by
 * createStartupPage, and checks where each one leads. The router's location picks the page, the
 * host builds it from a StartupPageServices bundle, and the page acts on the router or, for
 * restores, on the backup ports. Session, accounts and servers are scripted fakes whose fields a
 * test sets before the page is built. The restore test uses real backup services over a temporary
 * folder and fake cloud routes, but only records the final calls. Pages work through frames and
 * queued events, so results are awaited with waitUntil.
 */
#include "screens/startup/startup_pages.h"

#include "app_shell/screens/main_window.h"
#include "core/clock.h"
#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"
#include "features/onboarding/onboarding_account_creator.h"
#include "features/onboarding/onboarding_wizard_controller.h"
#include "features/settings/widgets/settings_tile.h"
#include "features/splash/http_health_probe.h"
#include "features/splash/splash_check_controller.h"
#include "features/splash/splash_fakes.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "providers/language_provider.h"
#include "providers/theme_provider.h"
#include "router/router.h"
#include "router/widgets/app_page_host.h"
#include "router/widgets/page_transition_layer.h"
#include "screens/settings/backup_dialogs.h"
#include "screens/startup/onboarding_wizard_screen.h"
#include "screens/startup/splash_screen.h"
#include "services/account/token_manager.h"
#include "services/backup/backup_service.h"
#include "services/backup/cloud_backup_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_cloud_backup_server.h"
#include "support/fake_router_auth.h"
#include "support/fake_service.h"
#include "support/manual_brightness.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/theme/theme_animator.h"

#include <QTest>

#include <gtest/gtest.h>

namespace startup_pages_test {

using namespace tamrix;
using namespace tamrix::testing::splash;
using tamrix::testing::FakeRouterAuth;
using tamrix::testing::waitUntil;

// The splash fake, not the account list of the same name the screens take.
using tamrix::testing::splash::SavedAccounts;

namespace {

// Fails each attempt at once and has no slot id; the tests here open the onboarding pages without
// creating an account.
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
    // Needs the service to be running already, since the splash's server list is pointed at its
    // address.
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
  // Declared last and therefore destroyed first, while the theme, animator and other objects its
  // pages refer to still exist. The routers and page hosts are locals of the tests and go even
  // earlier.
  MainWindow window;

  // A router at `location` whose startup pages the window shows, as the application builds them.
  struct StartupRoute {
    StartupRoute(StartupPagesTest& t, const char* location)
        : router(t.auth, location),
          services{router,        *t.animator,   t.clock, t.session, t.servers, t.accounts, t.probe,
                   t.registration, *t.language, *t.prefs, nullptr,   QStringLiteral("1.5.5")},
          host(router, t.window.pages(),
               [this](const PageSpec& page, QWidget* parent) { return createStartupPage(page, parent, services); }) {}
    // Null when the current page is of another type, so tests assert on it before use.
    SplashScreen* splash() { return qobject_cast<SplashScreen*>(host.currentPage()); }

    // These three are initialised in this order: the services refer to the router, and the host's
    // factory reads the services as soon as it builds the first page, which happens within the
    // constructor. The factory also captures `this`, so a StartupRoute must stay where it was
    // made.
    Router router;
    StartupPageServices services;
    AppPageHost host;
  };
};

TEST_F(StartupPagesTest, SplashRouteRunsTheCheckAndLeavesForItsDestination) {
  // With token, user, sign-in and setup all in place the check has nothing left to fetch, which is
  // why the test ends by expecting no requests at the service.
  session.tokenValue = QStringLiteral("tok");
  session.currentUser = true;
  session.authenticated = true;
  session.setupDone = true;
  StartupRoute start(*this, "/splash?source=account-switch");
  SplashScreen* splash = start.splash();
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(splash->controller().isAccountSwitch());
  window.show();
  ASSERT_TRUE(waitUntil([&] { return start.router.location() == QStringLiteral("/"); }));
  // The switch is marked as finished exactly once, not once per step of the check.
  EXPECT_EQ(session.switchMarks, 1);
  EXPECT_TRUE(service.requests().empty());
}

// A signed-in start routes to its stored list in the splash's frame callback itself: work the frame
// let in before it (here a call queued from an earlier callback of that frame, as an answer to one
// of the start's requests would be) finds the list already there, not the splash.
TEST_F(StartupPagesTest, StoredListAheadOfTheCheckIsRoutedToWithinTheSplashFrame) {
  session.tokenValue = QStringLiteral("tok");
  session.currentUser = true;
  session.slot = QStringLiteral("AA11BB");
  session.keys = true;
  StartupRoute start(*this, "/splash");
  Router& router = start.router;
  SplashScreen* splash = start.splash();
  ASSERT_NE(splash, nullptr);
  std::optional<QString> seenByQueuedWork;
  // Connected before the window is shown, so the signal cannot pass unnoticed.
  QObject::connect(&splash->controller(), &SplashCheckController::continuesBehindHome, &router, [&] {
    // The queued call runs only after control returns to the event loop, when the current frame's
    // callbacks are over. If the splash put its navigation off to a later turn, this call could
    // still read "/splash".
    FrameScheduler::instance().addPostFrameCallback([&] {
      QMetaObject::invokeMethod(
          &router, [&] { seenByQueuedWork = router.location(); }, Qt::QueuedConnection);
    });
  });
  window.show();
  ASSERT_TRUE(waitUntil([&] { return seenByQueuedWork.has_value(); }));
  EXPECT_EQ(*seenByQueuedWork, QStringLiteral("/"));
  EXPECT_EQ(router.location(), QStringLiteral("/"));
}

TEST_F(StartupPagesTest, OnboardingInAddingModeLeavesByPopping) {
  // Starts at home so that the push makes two entries; cancelling must then bring the count back
  // to one.
  Router router(auth, "/");
  StartupPageServices services{router, *animator,    clock,     session, servers, accounts,
                               probe,  registration, *language, *prefs,  nullptr, QStringLiteral("1.5.5")};
  // The factory refers to `services`, which is declared before the host and so outlives it.
  AppPageHost host(router, window.pages(), [&services](const PageSpec& page, QWidget* parent) {
    return createStartupPage(page, parent, services);
  });
  router.push("/onboarding", Json{{"isAddingAccount", true}});
  // Ends the page transition at once, so that currentPage() below is the newly opened page.
  host.finishTransition();
  auto* wizard = qobject_cast<OnboardingWizardScreen*>(host.currentPage());
  ASSERT_NE(wizard, nullptr);
  EXPECT_TRUE(wizard->controller().isAddingAccount());
  wizard->controller().cancelAdding();
  ASSERT_TRUE(waitUntil([&] { return router.entries().size() == 1; }));

  router.go("/onboarding", Json{{"isAddingAccount", "yes"}});  // only a map entry equal to true counts
  host.finishTransition();
  // Looked up again, because go() has replaced the page the old pointer referred to.
  wizard = qobject_cast<OnboardingWizardScreen*>(host.currentPage());
  ASSERT_NE(wizard, nullptr);
  EXPECT_FALSE(wizard->controller().isAddingAccount());
}

// The welcome page's "У меня уже есть аккаунт": the choice, the file restore and the cloud path,
// over a real backup folder and the loopback cloud routes; screenshots in
// build/screenshots/onboarding_restore_<what>_<light|dark>.png.
TEST_F(StartupPagesTest, TheExistingAccountChoiceRestoresFromAFileOrTheCloudAndGoesToTheSplash) {
  tamrix::testing::FakeAuthServer cloudAuth;
  tamrix::testing::FakeCloudBackupServer cloudServer{cloudAuth};
  cloudAuth.install(service);
  cloudServer.install(service);
  const QString slot = cloudAuth.addAccount(QByteArray(32, '\x05'));
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  TokenManager tokens{storage, *prefs};
  // The backups made below are taken from this storage, so the keys and the slot id have to be
  // written first. Their contents are placeholders such as "rsa_private_key_v1-value".
  for (const char* key : {"ed25519_private_key", "ed25519_public_key", "rsa_private_key_v1"})
    tamrix::testing::runTask(storage.write(key, QString(key) + "-value"));
  // The same slot that the fake server knows and that the token is issued for. It also ends up
  // equal to the slot in the backup, which makes the later restore one of the same account.
  tamrix::testing::runTask(storage.write("user_slot_id", slot));
  tamrix::testing::runTask(tokens.saveToken(cloudAuth.issueAccessToken(slot)));
  std::optional<QString> picked;
  BackupService::Options options;
  options.backupsDir = dir.file("backups");
  options.pick = [&picked]() -> QCoro::Task<std::optional<QString>> {
    std::optional<QString> out = picked;  // a copy: the test picks the same file again
    co_return out;
  };
  BackupService backups{storage, options};
  CloudBackupService cloud{tokens, {[this] { return service.baseUrl() + "/api/v1"; }, dir.file("downloads")}};
  // Two different passwords are in play: this one protects the backup itself, while "cloud pass 1"
  // only opens the cloud access. The cloud path asks for both, one after the other.
  const QString password = QStringLiteral("backup pass 1");
  tamrix::testing::runTask(cloud.setupAccess("cloud pass 1"));
  const PreparedBackupPackage package =
      tamrix::testing::runTask(backups.createBackupPackage(password, QStringLiteral("ноутбук")));
  tamrix::testing::runTask(cloud.uploadPreparedBackup(package, QStringLiteral("ноутбук")));
  const BackupResult file = tamrix::testing::runTask(backups.createBackup(password));
  ASSERT_TRUE(file.success) << file.error.toStdString();
  // From here on the file picker answers with the backup just written.
  picked = file.path;

  QStringList calls;
  // The ports record what the flow asks for and do not carry it out. As `go` never navigates, the
  // wizard stays the current page and can be used again for the cloud path and for the second
  // theme.
  BackupFlowController::Ports ports;
  ports.backup = &backups;
  ports.cloud = &cloud;
  ports.clearLocalKeyCache = [&calls] { calls << "clearLocalKeyCache"; };
  ports.restartSessionKeepingKeys = [&calls](bool clearPersistedTokens) -> QCoro::Task<void> {
    // The flag is formatted as a number, so false is recorded as "restart clear=0".
    calls << QStringLiteral("restart clear=%1").arg(clearPersistedTokens);
    co_return;
  };
  ports.go = [&calls](const QString& location) { calls << "go " + location; };
  // The captured reference is used before the coroutine first suspends; after that it touches only
  // its own local.
  ports.installedSlot = [&storage]() -> QCoro::Task<std::optional<QString>> {
    std::optional<QString> read = co_await storage.read("user_slot_id");
    co_return read;
  };
  Router router(auth, "/");
  StartupPageServices services{router, *animator,    clock,     session, servers, accounts,
                               probe,  registration, *language, *prefs,  nullptr, QStringLiteral("1.5.5"),
                               ports};
  AppPageHost host(router, window.pages(), [&services](const PageSpec& page, QWidget* parent) {
    return createStartupPage(page, parent, services);
  });
  window.show();
  router.push("/onboarding");
  host.finishTransition();
  auto* wizard = qobject_cast<OnboardingWizardScreen*>(host.currentPage());
  ASSERT_NE(wizard, nullptr);
  auto* dialogs = wizard->findChild<BackupDialogs*>();
  ASSERT_TRUE(dialogs);
  BackupFlowController& flow = *dialogs->controller();
  // Pending events are processed first, so that a dialog opened or closed by the previous step is
  // already reflected. The result is null while no dialog is open.
  const auto overlay = [&] {
    QCoreApplication::processEvents();
    return dialogs->overlay();
  };
  const auto shot = [&](const char* what, bool dark) {
    if (GlassOverlay* open = overlay()) {
      // The overlay opens gradually; the picture is taken once it has fully appeared.
      EXPECT_TRUE(waitUntil([&] { return open->progress() >= 1.0; }));
    }
    tamrix::testing::saveScreenshot(&window,
                                    QStringLiteral("onboarding_restore_%1_%2").arg(what, dark ? "dark" : "light"));
  };
  const auto button = [&](const char* name) {
    return overlay() ? overlay()->findChild<QAbstractButton*>(QString::fromLatin1(name)) : nullptr;
  };
  const auto press = [&](const char* name) {
    QAbstractButton* b = button(name);
    // A failed ASSERT leaves only this lambda, not the test. The test then stops at its next wait,
    // because the expected dialog does not come up.
    ASSERT_TRUE(b) << name;
    QTest::mouseClick(b, Qt::LeftButton);
    QCoreApplication::processEvents();
  };
  const auto type = [&](const QStringList& values) {
    const QList<GlassTextField*> fields = overlay()->findChildren<GlassTextField*>();
    // Values go to the fields in the order findChildren returns them, and the shorter list sets
    // the limit. An overlay must be open, as it is dereferenced without a check.
    for (int i = 0; i < values.size() && i < fields.size(); ++i) fields[i]->setText(values[i]);
  };
  // A restore derives the backup's key from the password first, slow work that stretches with the
  // build; the test must not end while it runs.
  const std::chrono::milliseconds kRestoreWait = tamrix::testing::scaled(std::chrono::seconds(10));
  const auto idleIn = [&](BackupFlowController::Dialog d) {
    // All three are needed: the dialog may already have changed while work is still running, and a
    // click made then would come too early.
    return waitUntil([&] { return flow.dialog() == d && !flow.busy() && overlay(); });
  };
  for (const bool dark : {true, false}) {
    if (theme->isDark() != dark) theme->toggleTheme();
    // The window's glass style is set explicitly to match the theme chosen above, so both change
    // together for the screenshots.
    window.themeHost()->setGlassStyle(GlassStyle::forDark(dark));
    // The waits below count to three calls, so those left from the previous restore have to be
    // removed first.
    calls.clear();
    // Emitted directly, in place of a click on the welcome page's button.
    Q_EMIT wizard->existingAccountRequested();
    ASSERT_TRUE(idleIn(BackupFlowController::Dialog::choice));
    shot("choice", dark);
    press("choice_file");
    ASSERT_TRUE(idleIn(BackupFlowController::Dialog::restore));
    shot("file", dark);
    type({password});
    press("backup_main");
    // Three calls mark the end of a restore, with the navigation last. The longer limit covers
    // deriving the key.
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 3; }, kRestoreWait));
    EXPECT_EQ(calls, QStringList({"clearLocalKeyCache", "restart clear=0", "go /splash"}))
        << "the same account's backup keeps its stored tokens";

    calls.clear();
    Q_EMIT wizard->existingAccountRequested();
    ASSERT_TRUE(idleIn(BackupFlowController::Dialog::choice));
    press("choice_cloud");
    ASSERT_TRUE(idleIn(BackupFlowController::Dialog::cloudSignIn));
    shot("cloud_sign_in", dark);
    // The spaces around the slot are deliberate: the picker can only open if sign-in accepts an id
    // pasted with blanks around it.
    type({" " + slot + " ", "cloud pass 1"});
    press("backup_main");
    ASSERT_TRUE(idleIn(BackupFlowController::Dialog::cloudPicker));
    shot("cloud_picker", dark);
    // The first row is the package uploaded at the start of the test.
    QTest::mouseClick(overlay()->findChildren<SettingsTile*>("cloud_row").value(0), Qt::LeftButton);
    ASSERT_TRUE(idleIn(BackupFlowController::Dialog::cloudPassword));
    shot("cloud_password", dark);
    // Here the backup's own password is wanted, not the one used to sign in to the cloud.
    type({password});
    press("backup_main");
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 3; }, kRestoreWait));
    EXPECT_EQ(calls.value(2), QStringLiteral("go /splash"));
  }
}

}  // namespace

}  // namespace startup_pages_test
