// The accounts settings over a real saved-accounts store; screenshots in build/screenshots/
// settings_accounts_<state>_<light|dark>.png.
#include "screens/settings/settings_accounts_screen.h"

#include "core/clock.h"
#include "core/one_shot_latch.h"
#include "design/glass_theme_host.h"
#include "features/accounts/saved_accounts.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "platform/active_slot_host.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "screens/settings/backup_dialogs.h"
#include "services/account/active_slot.h"
#include "services/account/token_manager.h"
#include "services/backup/backup_service.h"
#include "services/backup/cloud_backup_service.h"
#include "services/crypto/key_cache_scope.h"
#include "services/notifications/app_notification_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_cloud_backup_server.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

namespace settings_accounts_screen_test {

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::runTask;
using tamrix::testing::saveScreenshot;
using tamrix::testing::scaled;
using tamrix::testing::waitUntil;

namespace {

// A switch that runs until the test ends it.
class HeldSwitch final : public SavedAccounts {
public:
  // Empty on purpose: the accounts under test are kept by AccountProfilesService, and this class
  // stands in for the switching alone.
  QCoro::Task<QList<AccountProfileMeta>> getActiveAccounts() override { co_return QList<AccountProfileMeta>{}; }
  QCoro::Task<bool> switchToAccount(QString slotId) override {
    // Noted before the first suspension, so a test can read it straight after the tap, without
    // waiting.
    started << slotId;
    auto latch = std::make_shared<OneShotLatch<bool>>();
    // The coroutine keeps its own reference, so a test may reset pending, or a later switch may
    // replace it, without destroying the latch being waited on.
    pending = latch;
    co_await latch->wait();
    // The value passed to release() becomes the result of the switch: false plays a failed one,
    // true a successful one.
    co_return latch->outcome();
  }
  QStringList started;
  std::shared_ptr<OneShotLatch<bool>> pending;
};

// Profiles, tokens and storage are real, over an in-memory secure store and a temporary directory.
// Switching, signing out, frames and navigation are replaced by members that record or hold them,
// so a test decides when such a step goes on.
class SettingsAccountsScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    tokens = std::make_unique<TokenManager>(storage, *prefs);
    activeSlot = std::make_unique<ActiveSlot>(*prefs, storage, host);
    // Takes the services above by reference, so they are created first, and the member order
    // destroys them after it.
    profiles = std::make_unique<AccountProfilesService>(*prefs, storage, *tokens, *activeSlot, keyScope, clock);
    // The toast callbacks in build() go through static functions, which reach this object only
    // once it is installed as the instance.
    AppNotificationService::setInstance(&toasts);
    // Every toast in the order shown; the test clock never ends one, so each is read as it comes.
    QObject::connect(&toasts, &AppNotificationService::changed, [this] {
      // The signal may come more than once for the same toast, so a message equal to the last one
      // is not added: X, X gives one entry, while X, Y, X gives three.
      if (toasts.current() && (shownToasts.isEmpty() || shownToasts.last() != toasts.current()->message))
        shownToasts << toasts.current()->message;
    });
  }
  void TearDown() override {
    // The window's screen and its callbacks use the fixture's members, so it goes before they are
    // destroyed.
    window.reset();
    AppNotificationService::setInstance(nullptr);
  }
  // An account as the session saves it: installed with its keys, then recorded.
  void save(const QString& slot, const char* name, const char* state = "active") {
    // Each call overwrites the same four entries, so the account saved last is the one whose keys
    // are installed.
    const QString service = SecureStorageService::kServiceName;
    store.poke(service, "ed25519_private_key", "priv-" + slot);
    store.poke(service, "ed25519_public_key", "pub-" + slot);
    store.poke(service, "user_slot_id", slot);
    store.poke(service, "rsa_private_key_v1", "rsa-" + slot);
    ASSERT_TRUE(
        runTask(profiles->upsertCurrentAccount(slot, Json{{"slot_id", slot.toStdString()}, {"display_name", name}},
                                               QStringLiteral("tok-") + slot, std::nullopt, QString(state))));
  }
  void saveFour() {
    save("CC33CC", "Личный", "logged_out");
    save("DD44DD", "Старый", "revoked");
    save("BB22BB", "Работа");
    // Saved last, so that its keys are the installed ones, matching the slot in current.
    save("AA11AA", "Иван Петров");
  }
  // The screen as the page factory builds it, in a window of its own.
  void build(bool dark, bool embedded, bool waitLoaded = true) {
    window.reset();
    // Without motion the dialogs and menus are drawn fully as soon as they open.
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    window = std::make_unique<GlassThemeHost>(style);
    window->resize(560, 1100);
    // The controller needs its way to ask before the screen exists. The shared pointer starts out
    // null, is filled once the screen is built, and turns null by itself if the screen is deleted.
    auto anchor = std::make_shared<QPointer<QWidget>>();
    SettingsAccountsController::Deps deps{*profiles,
                                          switcher,
                                          clock,
                                          [this] { return current; },
                                          [anchor](SettingsAccountsQuestion question) {
                                            // Reads the anchor when a question is asked, not when
                                            // the callback is made, and so finds the screen
                                            // assigned further down.
                                            return SettingsAccountsScreen::ask(*anchor, std::move(question));
                                          },
                                          [](const QString& text) { AppNotificationService::success(text); },
                                          [](const QString& text) { AppNotificationService::error(text); },
                                          [](const QString& text) { AppNotificationService::warning(text); },
                                          [](const QString& text) { AppNotificationService::loading(text); },
                                          [] { AppNotificationService::dismiss(); },
                                          [] { return std::optional<Json>(); },
                                          [] { return std::optional<QString>(); },
                                          [this]() -> QCoro::Task<void> {
                                            // Signing out is only counted here; no session ends
                                            // and the saved accounts stay.
                                            ++logouts;
                                            co_return;
                                          },
                                          [this](std::function<void()> run) { framed.push_back(std::move(run)); }};
    auto* controller = new SettingsAccountsController(std::move(deps));
    // The backup ports are handed over here, so a test that needs them has to fill backupPorts
    // before calling build().
    screen = new SettingsAccountsScreen(controller, {embedded, [this] { ++backs; }, backupPorts}, window.get());
    *anchor = screen;
    // Navigating and pushing are recorded apart, because the embedded screen uses the one and the
    // standalone screen the other for the same rows.
    QObject::connect(controller, &SettingsAccountsController::navigateRequested,
                     [this](const QString& location) { navigated << location; });
    QObject::connect(controller, &SettingsAccountsController::pushRequested,
                     [this](const QString& location, const Json&) { pushed << location; });
    // Once set, the flag stays set, so even a spinner that came and went between two checks is
    // noticed.
    QObject::connect(controller, &SettingsAccountsController::changed,
                     [this] { spinnerShown = spinnerShown || screen->controller()->state().loading; });
    screen->setGeometry(window->rect());
    window->show();
    // With waitLoaded false the caller gets the screen while its first read is still running, and
    // does the waiting itself.
    if (waitLoaded) {
      ASSERT_TRUE(waitUntil([&] { return !controller->state().loading; }));
      QCoreApplication::processEvents();
    }
    // Forgets the spinner of the first load, so that the flag speaks of later reloads only.
    spinnerShown = false;
  }
  template <typename T = QWidget>
  T* find(const QString& name) const {
    // Searches the whole window, so widgets in overlays outside the screen are found as well;
    // hidden ones are passed over.
    for (T* w : window->findChildren<T*>(name))
      if (w->isVisibleTo(window.get())) return w;
    return nullptr;
  }
  // Null when no row for the slot is on show, which tests use to wait for a row to come or go.
  QWidget* tile(const QString& slot) const { return find(QStringLiteral("account_") + slot); }
  QString subtitle(const QString& slot) const { return tile(slot)->findChild<QLabel*>("accountSubtitle")->text(); }
  // The open question dialog's title and text, empty when none is open.
  QWidget* question() const {
    // Returns the dialog widget, or null. An overlay that is closing may still be a child of the
    // window, so it is skipped; otherwise a dismissed question would pass for the next one.
    for (GlassOverlay* overlay : window->findChildren<GlassOverlay*>())
      if (!overlay->isClosing())
        if (QWidget* dialog = overlay->findChild<QWidget*>("accountsQuestion")) return dialog;
    return nullptr;
  }
  void answer(bool confirm) {
    QWidget* dialog = question();
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(confirm ? "questionConfirm" : "questionCancel"),
                      Qt::LeftButton);
  }
  // Opens the row's menu by its button and picks the entry by its visible label. A label that is
  // not there fails the test with its name.
  void menuItem(const QString& slot, const QString& label) {
    QTest::mouseClick(tile(slot)->findChild<QAbstractButton*>("accountMenu"), Qt::LeftButton);
    QPointer<GlassOverlay> menu = screen->accountMenu();
    ASSERT_TRUE(menu);
    // The return leaves the helper after the first match, so the failure below is reached only
    // when no entry fits.
    for (QAbstractButton* row : menu->findChildren<QAbstractButton*>())
      if (row->text() == label) return QTest::mouseClick(row, Qt::LeftButton);
    FAIL() << "no menu item " << label.toStdString();
  }
  void shot(const char* name, bool dark) {
    QCoreApplication::processEvents();
    // An empty result means that no picture was saved. The name is put together from both parts:
    // shot("list", true) gives settings_accounts_list_dark.
    EXPECT_FALSE(
        saveScreenshot(window.get(), QStringLiteral("settings_accounts_%1_%2").arg(name, dark ? "dark" : "light"))
            .isEmpty());
  }
  void drawFrame() {
    // Taken out before running, because a callback may queue another one; that one then waits for
    // the next drawFrame().
    auto runs = std::move(framed);
    framed.clear();
    for (auto& run : runs) run();
  }

  tamrix::testing::TempDir dir;
  ManualClock clock;
  // Runs on the manual clock, so a toast stays current until a test dismisses it.
  AppNotificationService toasts{clock};
  std::unique_ptr<platform::Preferences> prefs;
  platform::MemorySecureStore store;
  SecureStorageService storage{store};
  platform::HostChannel host;
  // Shares one channel with activeSlot, which SetUp builds on the same host.
  platform::ActiveSlotHost native{host};
  std::unique_ptr<TokenManager> tokens;
  std::unique_ptr<ActiveSlot> activeSlot;
  KeyCacheScope keyScope;
  std::unique_ptr<AccountProfilesService> profiles;
  HeldSwitch switcher;
  // In lower case although the account is saved as AA11AA: the tests treat that row as the current
  // account, so the comparison has to ignore case.
  std::optional<QString> current = QStringLiteral("aa11aa");
  std::unique_ptr<GlassThemeHost> window;
  SettingsAccountsScreen* screen = nullptr;
  int logouts = 0;
  int backs = 0;
  bool spinnerShown = false;
  QStringList navigated, pushed, shownToasts;
  std::vector<std::function<void()>> framed;
  // Left empty here, so the backup row has nothing to work with; SettingsAccountsBackupTest fills
  // it in its SetUp.
  BackupFlowController::Ports backupPorts;
};

TEST_F(SettingsAccountsScreenTest, EachAccountStateInBothThemesAndAChangeElsewhereWithoutTheSpinner) {
  saveFour();
  for (const bool dark : {true, false}) {
    // Does not wait for the load, because the state before the first read is what is checked and
    // pictured next.
    build(dark, false, false);
    // Before the first read only the spinner shows.
    ASSERT_TRUE(screen->controller()->state().loading);
    EXPECT_TRUE(find<QProgressBar>("accountsLoading"));
    EXPECT_FALSE(find("addAccount"));
    EXPECT_FALSE(
        saveScreenshot(window.get(), dark ? "settings_accounts_loading_dark" : "settings_accounts_loading_light")
            .isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !screen->controller()->state().loading; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(find<QProgressBar>("accountsLoading"));
    ASSERT_TRUE(screen->frame()->appBar());
    EXPECT_EQ(subtitle("AA11AA"), "AA11AA");
    EXPECT_EQ(subtitle("BB22BB"), "BB22BB");
    // An active account shows its slot alone; a logged-out one adds the hint to sign in, a revoked
    // one just the word.
    EXPECT_EQ(subtitle("CC33CC"), "CC33CC • Вышел — нажмите для входа");
    EXPECT_EQ(subtitle("DD44DD"), "DD44DD • Отозван");
    for (const char* row : {"link_backup", "link_e2e", "link_call_security", "link_device_link", "link_my_devices"})
      EXPECT_TRUE(find(row)) << row;
    EXPECT_TRUE(find("logoutCurrent"));
    shot("list", dark);

    // Each question and the rename dialog over the list, each put away again without effect.
    QTest::mouseClick(tile("CC33CC"), Qt::LeftButton);
    // The question is asked from a coroutine, so it may open after the tap has returned.
    ASSERT_TRUE(waitUntil([&] { return question() != nullptr; }));
    shot("sign_in_again", dark);
    answer(false);
    menuItem("DD44DD", "Переименовать");
    ASSERT_TRUE(screen->renameDialog());
    shot("rename", dark);
    QTest::mouseClick(screen->renameDialog()->findChild<QAbstractButton*>("renameCancel"), Qt::LeftButton);
    menuItem("BB22BB", "Удалить локальный профиль");
    ASSERT_TRUE(waitUntil([&] { return question() != nullptr; }));
    shot("remove", dark);
    answer(false);
    QTest::mouseClick(find<QAbstractButton>("logoutCurrent"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return question() != nullptr; }));
    shot("sign_out", dark);
    answer(false);
    // A switch that runs, then fails.
    QTest::mouseClick(tile("BB22BB"), Qt::LeftButton);
    // Set as soon as the tap is handled, since the switch runs up to its latch at once; the
    // picture below shows it still running.
    ASSERT_TRUE(switcher.pending);
    shot("switching", dark);
    // Ends the switch as failed, which must lead to the error toast and to no navigation.
    switcher.pending->release(false);
    ASSERT_TRUE(waitUntil(
        [&] { return shownToasts.contains("Не удалось переключить аккаунт. Проверьте сеть и попробуйте ещё раз."); }));
    // Dismissed before the list is cleared: a toast that is still current would be recorded again
    // at the next signal, and would hold back those waiting behind it.
    toasts.dismissCurrent();
    shownToasts.clear();
    EXPECT_EQ(switcher.started, QStringList{"BB22BB"});
    switcher.started.clear();
    // Emptied for the second theme, so that the check for a pending switch can't be met by the
    // latch of the first.
    switcher.pending.reset();
    // After three cancelled questions, a cancelled rename and a failed switch, nobody is signed
    // out, nothing has navigated and all four accounts remain.
    EXPECT_EQ(logouts, 0);
    EXPECT_TRUE(navigated.isEmpty());
    EXPECT_EQ(runTask(profiles->getAccounts()).size(), 4);
  }
  // Saved through the service and not through the screen, so the row can appear only if the list
  // follows changes made elsewhere.
  save("EE55EE", "Новый");
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return tile("EE55EE") != nullptr;
  }));
  // The list was read again while the old rows stayed on show: no change since the last build
  // reported loading.
  EXPECT_FALSE(spinnerShown);
}

TEST_F(SettingsAccountsScreenTest, OnlyOtherAccountsSwitchALoggedOutOneAfterTheQuestion) {
  saveFour();
  build(true, false);
  QTest::mouseClick(tile("AA11AA"), Qt::LeftButton);  // the current one
  QTest::mouseClick(tile("DD44DD"), Qt::LeftButton);  // revoked
  QCoreApplication::processEvents();
  // Neither the current nor the revoked row asks or switches; a revoked account can't be entered
  // by a tap.
  EXPECT_FALSE(question());
  EXPECT_TRUE(switcher.started.isEmpty());

  QTest::mouseClick(tile("CC33CC"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return question() != nullptr; }));
  EXPECT_EQ(question()->findChild<QLabel*>("questionText")->text(),
            "Аккаунт CC33CC был ранее завершён на этом устройстве. Сейчас можно войти повторно без QR — ключи и "
            "токены сохранены локально.");
  answer(false);
  QCoreApplication::processEvents();
  EXPECT_TRUE(switcher.started.isEmpty());

  // An active account switches at once; meanwhile adding and further taps are off.
  QTest::mouseClick(tile("BB22BB"), Qt::LeftButton);
  // Checked without a wait: unlike the logged-out account, this one goes straight to the switch.
  EXPECT_EQ(switcher.started, QStringList{"BB22BB"});
  EXPECT_FALSE(question());
  QCoreApplication::processEvents();
  ASSERT_TRUE(find<QAbstractButton>("addAccount"));
  EXPECT_FALSE(find<QAbstractButton>("addAccount")->isEnabled());
  EXPECT_EQ(shownToasts, QStringList{"Переключаю аккаунт..."});
  QTest::mouseClick(tile("CC33CC"), Qt::LeftButton);
  QCoreApplication::processEvents();
  // This same row brought up the question above; while a switch is running the tap is ignored.
  EXPECT_FALSE(question());
  switcher.pending->release(true);
  ASSERT_TRUE(waitUntil([&] { return shownToasts.contains("Аккаунт переключен: BB22BB"); }));
  // Success is announced first, but the navigation waits in framed until a frame is drawn;
  // drawFrame() then lets it through.
  EXPECT_TRUE(navigated.isEmpty());
  drawFrame();
  EXPECT_EQ(navigated, QStringList{"/splash?source=account-switch"});
  // Still one: the tap made during the switch was dropped and not kept for later.
  EXPECT_EQ(switcher.started.size(), 1);
}

TEST_F(SettingsAccountsScreenTest, TheMenuRenamesAndRemovesButNeverTheCurrentAccount) {
  saveFour();
  build(false, true);
  menuItem("AA11AA", "Удалить локальный профиль");
  QCoreApplication::processEvents();
  // Removing the current account is refused by a toast, before any question is asked.
  EXPECT_FALSE(question());
  EXPECT_EQ(shownToasts, QStringList{"Нельзя удалить активный аккаунт. Сначала переключитесь или выйдите."});
  // The clock does not end a toast, so it is dismissed here to let the next one become current and
  // be recorded.
  toasts.dismissCurrent();

  // A blank name is refused by the store; the menu of a revoked account still renames.
  menuItem("DD44DD", "Переименовать");
  QPointer<GlassOverlay> rename = screen->renameDialog();
  ASSERT_TRUE(rename);
  auto* field = rename->findChild<GlassTextField*>("accountNewName");
  EXPECT_EQ(field->text(), "Старый");
  // Three spaces: the dialog lets them through to the save, and the refusal comes back as the
  // toast below.
  field->setText("   ");
  QTest::mouseClick(rename->findChild<QAbstractButton*>("renameSave"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return shownToasts.contains("Не удалось переименовать аккаунт"); }));
  toasts.dismissCurrent();
  menuItem("DD44DD", "Переименовать");
  // The first dialog is done with, so the pointer is taken again from the newly opened one.
  rename = screen->renameDialog();
  ASSERT_TRUE(rename);
  // The spaces around the name are removed on saving, so the row is expected to read "Архив"
  // without them.
  rename->findChild<GlassTextField*>("accountNewName")->setText(" Архив ");
  QTest::mouseClick(rename->findChild<QAbstractButton*>("renameSave"), Qt::LeftButton);
  // Looks the row up on each try, because the list may be rebuilt after the rename and an earlier
  // pointer would be stale.
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return tile("DD44DD") && tile("DD44DD")->findChild<QLabel*>("accountName")->text() == "Архив";
  }));
  EXPECT_TRUE(shownToasts.contains("Название обновлено"));
  toasts.dismissCurrent();

  // "Отмена" keeps the profile, "Удалить" removes it from the list and the store.
  menuItem("BB22BB", "Удалить локальный профиль");
  ASSERT_TRUE(waitUntil([&] { return question() != nullptr; }));
  EXPECT_EQ(question()->findChild<QLabel*>("questionText")->text(),
            "Профиль BB22BB будет удалён только локально на этом устройстве.");
  answer(false);
  QCoreApplication::processEvents();
  EXPECT_TRUE(tile("BB22BB"));
  menuItem("BB22BB", "Удалить локальный профиль");
  ASSERT_TRUE(waitUntil([&] { return question() != nullptr; }));
  answer(true);
  // Waits for the toast, the end of the reload and the missing row together, since these need not
  // happen at the same moment.
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return shownToasts.contains("Профиль удалён") && !screen->controller()->state().loading && !tile("BB22BB");
  }));
  // Four were saved and one was removed, so three are left in the store too, not just on the
  // screen.
  EXPECT_EQ(runTask(profiles->getAccounts()).size(), 3);
}

TEST_F(SettingsAccountsScreenTest, SigningOutAsksFirstAndTheRowsNavigateByFrame) {
  save("AA11AA", "Иван Петров");
  // The same two rows lead to different places: embedded they navigate to a section within a tab,
  // standalone they push a page of their own.
  struct Case {
    bool embedded;
    QStringList navigated;
    QStringList pushed;
  } cases[] = {
      {true, {"/?tab=3&section=e2e", "/?tab=3&section=my_devices"}, {}},
      {false, {}, {"/settings/e2e", "/devices"}},
  };
  for (const Case& c : cases) {
    build(true, c.embedded);
    // The lists belong to the fixture and outlive a build, so what the previous case recorded has
    // to go.
    navigated.clear();
    pushed.clear();
    // The app bar is missing exactly when the screen is embedded; one comparison covers both
    // cases.
    EXPECT_EQ(screen->frame()->appBar() == nullptr, c.embedded);
    QTest::mouseClick(find<QAbstractButton>("link_backup"), Qt::LeftButton);  // nothing yet
    QTest::mouseClick(find<QAbstractButton>("link_e2e"), Qt::LeftButton);
    QTest::mouseClick(find<QAbstractButton>("link_my_devices"), Qt::LeftButton);
    // Two entries at most: the tap on the backup row must add neither a navigation nor a push.
    EXPECT_EQ(navigated, c.navigated) << c.embedded;
    EXPECT_EQ(pushed, c.pushed) << c.embedded;
    if (c.embedded) shot("embedded", true);
  }
  build(false, true);
  shot("embedded", false);

  QTest::mouseClick(find<QAbstractButton>("logoutCurrent"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return question() != nullptr; }));
  EXPECT_EQ(question()->findChild<QLabel*>("questionText")->text(),
            "Текущая сессия будет завершена на этом устройстве.");
  answer(false);
  QCoreApplication::processEvents();
  // Cancelling leaves the session alone; the sign-out below runs after a second question is
  // confirmed.
  EXPECT_EQ(logouts, 0);
  QTest::mouseClick(find<QAbstractButton>("logoutCurrent"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return question() != nullptr; }));
  answer(true);
  // Needs no drawFrame(): after signing out the navigation is not held for a frame, unlike the one
  // after an account switch.
  ASSERT_TRUE(waitUntil([&] { return !navigated.isEmpty(); }));
  EXPECT_EQ(logouts, 1);
  EXPECT_EQ(navigated, QStringList{"/splash"});

  pushed.clear();
  QTest::mouseClick(find<QAbstractButton>("addAccount"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !pushed.isEmpty(); }));
  // Adding an account pushes its page even though this build is embedded, where the link rows
  // navigate instead.
  EXPECT_EQ(pushed, QStringList{"/onboarding"});
}

}  // namespace

namespace {

// The backup tools of the row "Резервная копия аккаунта" over a real backup folder and the loopback
// service's cloud routes.
class SettingsAccountsBackupTest : public SettingsAccountsScreenTest {
protected:
  void SetUp() override {
    // The base comes first, because the token, the saved account and both backup services below
    // build on its tokens and storage.
    SettingsAccountsScreenTest::SetUp();
    ASSERT_TRUE(service.start());
    auth.install(service);
    cloudServer.install(service);
    // The server hands out the slot, and the same value is used for the token, the saved profile
    // and the port, so that all of them speak of one account.
    slot = auth.addAccount(QByteArray(32, '\x07'));
    // The cloud service is built on tokens, so a token issued by the fake server itself is stored
    // before anything is requested.
    runTask(tokens->saveToken(auth.issueAccessToken(slot)));
    save(slot, "Иван Петров");
    BackupService::Options options;
    options.backupsDir = dir.file("backups");
    options.appVersion = "1.5.5";
    // Reports success without opening anything, so that sharing does not stop a test.
    options.share = [](const QString&) { return true; };
    // Stands in for the file chooser: it returns what picked holds at the time of the call, and an
    // empty value means nothing was chosen.
    options.pick = [this]() -> QCoro::Task<std::optional<QString>> {
      std::optional<QString> out = picked;
      co_return out;
    };
    backups = std::make_unique<BackupService>(storage, options);
    // The address is asked for through a function, and the downloads go to the test's own
    // directory.
    cloud = std::make_unique<CloudBackupService>(
        *tokens, CloudBackupService::Options{[this] { return service.baseUrl() + "/api/v1"; }, dir.file("downloads")});
    // Plain pointers: the fixture owns both services, and TearDown destroys the window before
    // them.
    backupPorts.backup = backups.get();
    backupPorts.cloud = cloud.get();
    backupPorts.slotId = [this]() -> std::optional<QString> { return slot; };
    // This port and the two below only write down their call, so a test can check the order of the
    // restart steps.
    backupPorts.clearLocalKeyCache = [this] { calls << "clearLocalKeyCache"; };
    backupPorts.restartSessionKeepingKeys = [this](bool clearPersistedTokens) -> QCoro::Task<void> {
      // The text tells the two forms of restart apart: the longer one means that the persisted
      // tokens were to be kept.
      calls << (clearPersistedTokens ? "restartSessionKeepingKeys" : "restartSessionKeepingKeys keeping tokens");
      co_return;
    };
    backupPorts.go = [this](const QString& location) { calls << "go " + location; };
  }
  // Processes events before looking, and may return null when no backup dialog is open.
  GlassOverlay* dialog() {
    QCoreApplication::processEvents();
    return screen->backupDialogs()->overlay();
  }
  // Belongs to the current screen, so it is fetched anew on each use and not kept across a
  // build().
  BackupFlowController& flow() { return *screen->backupFlow(); }
  // A backup's seal derives its key from the password: some seconds in the sanitized build.
  bool waitDialog(BackupFlowController::Dialog d) {
    // The step alone is not enough: the flow may still be busy, or the overlay not yet there, and
    // both would disturb the typing that follows.
    return waitUntil([&] { return flow().dialog() == d && !flow().busy() && dialog(); }, scaled(5s));
  }
  void type(const QStringList& values) {
    // Fills the fields in the order in which they are found, so the values have to be given in
    // that order; fields beyond the last value keep their text.
    const QList<GlassTextField*> fields = dialog()->findChildren<GlassTextField*>();
    ASSERT_GE(fields.size(), values.size());
    for (int i = 0; i < values.size(); ++i) fields[i]->setText(values[i]);
  }
  void press(const char* name) {
    // The dialog may already be gone; the missing button is then reported by name instead of
    // crashing.
    auto* button = dialog() ? dialog()->findChild<QAbstractButton*>(QString::fromLatin1(name)) : nullptr;
    ASSERT_TRUE(button) << name;
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  // Goes the way a user does: opens the tools from the backup row, waits until the named tool is
  // there and presses it.
  void tool(const char* name) {
    QTest::mouseClick(find<QAbstractButton>("link_backup"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return screen->backupTools() && screen->backupTools()->findChild<QWidget*>(name); }));
    QTest::mouseClick(screen->backupTools()->findChild<QAbstractButton*>(QString::fromLatin1(name)), Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  // The last toast, every waiting one shown in turn.
  QString lastToast() {
    while (toasts.current()) toasts.dismissCurrent();
    // Dismissing sends the signal that adds each waiting toast to shownToasts, so the newest one
    // is last. An empty list gives index -1, for which value() returns an empty string.
    return shownToasts.value(shownToasts.size() - 1);
  }
  QStringList texts() {
    QStringList out;
    for (auto* t : dialog()->findChildren<GlassText*>()) out << t->text();
    return out;
  }

  tamrix::testing::FakeService service;
  tamrix::testing::FakeAuthServer auth;
  tamrix::testing::FakeCloudBackupServer cloudServer{auth};
  QString slot;
  // Members of the derived class are destroyed before those of the base, so both services go
  // before the storage and tokens they use.
  std::unique_ptr<BackupService> backups;
  std::unique_ptr<CloudBackupService> cloud;
  std::optional<QString> picked;
  QStringList calls;
};

using Dialog = BackupFlowController::Dialog;

TEST_F(SettingsAccountsBackupTest, TheBackupToolsCreateRestoreAndRestartInTheirOwnWording) {
  for (const bool dark : {false, true}) {
    // Both passes share one directory, so the backup of the light pass is removed before the dark
    // one begins.
    QDir(dir.file("backups")).removeRecursively();
    calls.clear();
    shownToasts.clear();
    build(dark, false);
    QTest::mouseClick(find<QAbstractButton>("link_backup"), Qt::LeftButton);
    // Waits until the sheet has reached its full progress, so that the picture doesn't catch it
    // half open.
    ASSERT_TRUE(waitUntil([&] { return screen->backupTools() && screen->backupTools()->progress() >= 1.0; }));
    shot("backup_tools", dark);
    screen->backupTools()->close();

    tool("tools_create");
    ASSERT_TRUE(waitDialog(Dialog::create));
    shot("backup_create", dark);
    // Seven characters, one short of the minimum of 8: the refusal leaves the dialog open and its
    // fields ready for new values.
    type({"1234567", "1234567"});
    press("backup_main");
    EXPECT_EQ(lastToast(), "Пароль должен быть минимум 8 символов");
    // Exactly 8 characters, the shortest password that is accepted; setText() replaces the earlier
    // values.
    type({"12345678", "12345678"});
    press("backup_main");
    // Taken right after the press without a wait, to catch the dialog while the backup is being
    // made.
    shot("backup_create_busy", dark);
    ASSERT_TRUE(waitDialog(Dialog::created));
    // The dialog names the file without its directory, so only the last part of the path is
    // compared.
    EXPECT_TRUE(texts().contains("Файл: " + QFileInfo(flow().created().path).fileName()));
    shot("backup_created", dark);
    // This file is what the chooser will return, so the restore below opens the backup just made.
    picked = flow().created().path;
    press("backup_close");

    tool("tools_restore");
    ASSERT_TRUE(waitDialog(Dialog::restore));
    // Pressed with the field still empty: the restore is refused and the dialog stays open for the
    // real password.
    press("backup_main");
    EXPECT_EQ(lastToast(), "Введите пароль");
    shot("backup_restore", dark);
    type({"12345678"});
    press("backup_main");
    ASSERT_TRUE(waitDialog(Dialog::restart));
    EXPECT_TRUE(lastToast().startsWith("✅ Восстановлено: "));
    EXPECT_TRUE(texts().contains("Чтобы применить восстановленные ключи, перезапустите сессию сейчас."));
    shot("backup_restart", dark);
    press("backup_main");
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 3; }));
    // The order matters: the key cache is cleared first, the session is restarted without its
    // persisted tokens next, and only then does the app go to the start page.
    EXPECT_EQ(calls, QStringList({"clearLocalKeyCache", "restartSessionKeepingKeys", "go /splash"}));
  }
}

TEST_F(SettingsAccountsBackupTest, TheCloudToolsSaveSignInAndPick) {
  for (const bool dark : {false, true}) {
    shownToasts.clear();
    build(dark, false);
    tool("tools_cloud_create");
    ASSERT_TRUE(waitDialog(Dialog::cloudCreate));
    shot("backup_cloud_create", dark);
    // The cloud password is set up once. The fake server outlives both passes, so the second may
    // find it in place and offer three fields instead of five.
    if (flow().needsCloudSetup())
      type({"", "backup pass", "backup pass", "cloud pass", "cloud pass"});
    else
      type({"", "backup pass", "backup pass"});
    press("backup_main");
    // The backup is sealed before it goes up: its key is derived from the password.
    ASSERT_TRUE(waitUntil([&] { return flow().dialog() == Dialog::none; }, scaled(5s)));
    EXPECT_TRUE(lastToast().startsWith("☁️ Cloud backup сохранён: tamrix-backup-"));

    tool("tools_cloud_restore");
    ASSERT_TRUE(waitDialog(Dialog::cloudSignIn));
    shot("backup_cloud_sign_in", dark);
    // Three spaces count as an empty slot, so the sign-in is refused although the password is
    // filled in.
    type({"   ", "cloud pass"});
    press("backup_main");
    EXPECT_EQ(lastToast(), "Введите slot_id и cloud password");
    // The spaces around the slot are ignored, and the sign-in goes on to the list of backups.
    type({" " + slot + " ", "cloud pass"});
    press("backup_main");
    ASSERT_TRUE(waitDialog(Dialog::cloudPicker));
    shot("backup_cloud_picker", dark);
    // Takes the first row, however many there are; the second pass may also list the backup saved
    // by the first.
    QTest::mouseClick(dialog()->findChildren<QAbstractButton*>("cloud_row").value(0), Qt::LeftButton);
    ASSERT_TRUE(waitDialog(Dialog::cloudPassword));
    EXPECT_TRUE(texts().contains("Backup скачан — введите пароль для расшифровки"));
    shot("backup_cloud_password", dark);
    press("backup_main");
    EXPECT_EQ(lastToast(), "Введите пароль backup");
    // Cancelling at the last password ends the flow: no dialog is left, not even the list it came
    // from.
    press("backup_cancel");
    EXPECT_FALSE(dialog());
  }
}

}  // namespace

}  // namespace settings_accounts_screen_test
