// The settings list's backup sheet with its dialogs over a real backup folder and the loopback
// service's cloud routes, the interface sheet and the language sheet; screenshots in
// build/screenshots/sheets_<what>_<light|dark>.png.
#include "config/api_config.h"
#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/settings/chat_background_picker.h"
#include "features/settings/interface_settings_controller.h"
#include "features/settings/widgets/settings_tile.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "providers/app_icon_provider.h"
#include "providers/interface_settings_provider.h"
#include "providers/language_provider.h"
#include "providers/theme_provider.h"
#include "screens/settings/backup_dialogs.h"
#include "screens/settings/interface_sheet.h"
#include "screens/settings/settings_screen.h"
#include "services/account/token_manager.h"
#include "services/backup/backup_service.h"
#include "services/backup/cloud_backup_service.h"
#include "services/media/avatar_cache_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_cloud_backup_server.h"
#include "support/fake_service.h"
#include "support/manual_brightness.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"
#include "support/toast_recorder.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace settings_sheets_test {

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;
using Dialog = BackupFlowController::Dialog;

namespace {

// The two passwords differ, so a flow that used one where the other belongs would fail: kPassword
// seals the backup, kCloudPassword signs in to the cloud. Both are longer than the eight
// characters the create dialog asks for.
const QString kPassword = QStringLiteral("backup pass 1");
const QString kCloudPassword = QStringLiteral("cloud pass 1");

// Answers the image request without a file chooser. The answer is not used up: `next` is handed
// out on each call until a test changes it, and an unset `next` reads as a cancelled choice.
class HandedFiles : public ChatBackgroundPicker {
public:
  std::optional<QString> next;
  int asked = 0;
  std::optional<QString> pickImage() override {
    ++asked;
    return next;
  }
};

class SettingsSheetsTest : public ::testing::Test {
protected:
  // The order matters: the account must exist before a token can be issued for its slot, and both
  // are stored before a screen is built. The theme is made here rather than in its declaration, so
  // services() may be called only after this has run.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    auth.install(service);
    cloudServer.install(service);
    slot = auth.addAccount(QByteArray(32, '\x07'));
    runTask(tokens.saveToken(auth.issueAccessToken(slot)));
    for (const char* key : {"ed25519_private_key", "ed25519_public_key", "rsa_private_key_v1"})
      runTask(storage.write(key, QString(key) + "-value"));
    runTask(storage.write("user_slot_id", slot));
    theme = std::make_unique<ThemeProvider>(*prefs, brightness, dir.file("chat_backgrounds"));
    theme->loadTheme();
  }
  // The screen is a child of the host and its callbacks write to `calls`, `pushed` and the other
  // lists. Those are declared after `host` and would be destroyed before it, so the widgets are
  // taken down here while the lists still exist.
  void TearDown() override { host.reset(); }

  // Called from the initializer of `backups`, while the fixture is still being constructed. `dir`
  // already exists then, but `picked` and `shared` do not, so the lambdas capture `this` and touch
  // those two when they are called, not here.
  BackupService::Options backupOptions() {
    BackupService::Options options;
    options.backupsDir = dir.file("backups");
    options.appVersion = "1.5.5";
    options.share = [this](const QString& path) {
      shared << path;
      return true;
    };
    options.pick = [this]() -> QCoro::Task<std::optional<QString>> {
      // A copy is returned, so `picked` keeps its path for the next request: the local restore
      // test opens the restore dialog twice on one path.
      std::optional<QString> out = picked;
      co_return out;
    };
    return options;
  }

  // Hands out pointers to the fixture's own members, with no ownership, so a screen must be gone
  // before the fixture is. What the screen does outward ends up in string lists that the tests
  // compare.
  SettingsScreen::Services services() {
    SettingsScreen::Services s;
    s.avatars = &avatars;
    s.language = &language;
    s.theme = theme.get();
    s.push = [this](const QString& route) { pushed << route; };
    s.go = [this](const QString& route) { went << route; };
    s.account = [this] {
      SettingsScreen::Account a;
      a.slotId = slot;
      return a;
    };
    s.backup.backup = &backups;
    s.backup.cloud = &cloud;
    s.backup.slotId = [this]() -> std::optional<QString> { return slot; };
    // This callback, the session restart and `go` below append to one list, so a test can check
    // their order as well as their presence.
    s.backup.clearLocalKeyCache = [this] { calls << "clearLocalKeyCache"; };
    // The body runs to its end without suspending, so the captured `this` is read while the lambda
    // object is still there. A co_await added before that use would make the coroutine depend on
    // how long the lambda lives.
    s.backup.restartSessionKeepingKeys = [this](bool clearPersistedTokens) -> QCoro::Task<void> {
      // The flag is written into the text: the plain name stands for true. A test that expects the
      // plain name thereby also checks that clearing the persisted tokens was asked for.
      calls << (clearPersistedTokens ? "restartSessionKeepingKeys" : "restartSessionKeepingKeys keeping tokens");
      co_return;
    };
    s.backup.go = [this](const QString& location) { calls << "go " + location; };
    // Agrees at once and notes the file name, so a test can tell that the question came up and for
    // which file.
    s.backup.confirmDelete = [this](QString fileName) -> QCoro::Task<bool> {
      calls << "confirm delete " + fileName;
      co_return true;
    };
    s.interfaceSettings = &interfaceSettings;
    s.icons = &icons;
    s.backgroundPicker = &files;
    s.clock = &clock;
    return s;
  }

  // Starts over with a new window. The old host goes first and takes its screen with it, so the
  // theme is switched while no screen is listening; `screen` is a plain pointer into the host and
  // is replaced here. With `split` the screen gets a section callback; without it the callback
  // stays empty and the screen has to push routes.
  void build(bool dark, bool split = false, QSize size = {430, 900}) {
    host.reset();
    if (theme->isDark() != dark) theme->toggleTheme();
    host = std::make_unique<GlassThemeHost>(GlassStyle::forDark(dark));
    host->resize(size);
    SettingsScreen::SectionSelected select;
    if (split) select = [this](const QString& section, const QString&) { sections << section; };
    screen = new SettingsScreen(services(), 68, std::move(select), host.get());
    screen->setGeometry(host->rect());
    host->show();
    QCoreApplication::processEvents();
  }
  // The overlay of the sheets, as opposed to dialog() below, which gives the backup dialogs'
  // overlay. Pending events run first, so the answer reflects what the last action queued. It may
  // be null, which is why the waiting conditions test it before using it.
  GlassOverlay* surface() {
    QCoreApplication::processEvents();
    return screen->openSurface();
  }
  GlassOverlay* dialog() {
    QCoreApplication::processEvents();
    return screen->backupDialogs()->overlay();
  }
  BackupFlowController& flow() { return *screen->backupFlow(); }
  // Waits for the overlay's opening to reach 1.0, so that the picture doesn't catch it half way.
  // The wait lets the event loop run, so the busy states are photographed with saveScreenshot
  // directly: the work could finish during the wait.
  void shot(GlassOverlay* overlay, const QString& what, bool dark) {
    if (overlay) {
      EXPECT_TRUE(waitUntil([&] { return overlay->progress() >= 1.0; }));
    }
    tamrix::testing::saveScreenshot(host.get(), QStringLiteral("sheets_%1_%2").arg(what, dark ? "dark" : "light"));
  }
  // Clicks the middle of the widget and lets the queued consequences happen. A null widget is
  // recorded as a failure, but ASSERT_TRUE leaves just this helper: the test itself goes on.
  void click(QWidget* w) {
    ASSERT_TRUE(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    QCoreApplication::processEvents();
  }
  // Finds a child by object name and passes a null overlay on as null, so click(in(...)) reports a
  // missing dialog as a failed assertion. Calls made directly on the result need the child to
  // exist.
  template <typename T = QAbstractButton>
  T* in(GlassOverlay* overlay, const char* name) {
    return overlay ? overlay->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }
  // The dialog's fields in order, filled with `values`.
  void type(GlassOverlay* overlay, const QStringList& values) {
    ASSERT_TRUE(overlay);
    const QList<GlassTextField*> fields = overlay->findChildren<GlassTextField*>();
    // Fewer values than fields are accepted: the first ones are filled and the rest keep their
    // text. More values than fields would index past the list, hence the check.
    ASSERT_GE(fields.size(), values.size());
    for (int i = 0; i < values.size(); ++i) fields[i]->setText(values[i]);
  }
  QStringList texts(QWidget* root) {
    QStringList out;
    for (auto* t : root->findChildren<GlassText*>()) out << t->text();
    return out;
  }
  // A backup's seal derives its key from the password: some seconds in the sanitized build.
  bool waitDialog(Dialog d) {
    // The dialog kind alone is not enough for the next step, which touches widgets: the work must
    // also have ended and the overlay must exist. The result is a bool, so the caller decides with
    // ASSERT_TRUE whether to go on.
    return waitUntil([&] { return flow().dialog() == d && !flow().busy() && dialog(); }, tamrix::testing::scaled(5s));
  }

  // Declaration order is construction order here. `dir` comes first because the preferences,
  // backups and downloads take paths from it, `auth` precedes the cloud server that refers to it,
  // and `storage` and `prefs` precede the objects built on them.
  tamrix::testing::TempDir dir;
  tamrix::testing::FakeService service;
  tamrix::testing::FakeAuthServer auth;
  tamrix::testing::FakeCloudBackupServer cloudServer{auth};
  QString slot;
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  std::unique_ptr<platform::Preferences> prefs = platform::Preferences::open(dir.file("prefs"));
  TokenManager tokens{storage, *prefs};
  BackupService backups{storage, backupOptions()};
  // The address is asked for through a lambda because the service is started in SetUp, after this
  // member has been built.
  CloudBackupService cloud{tokens, {[this] { return service.baseUrl() + "/api/v1"; }, dir.file("downloads")}};
  ManualClock clock{QDateTime::fromMSecsSinceEpoch(1'750'000'000'000, Qt::UTC)};
  tamrix::testing::ToastRecorder toasts{clock};
  tamrix::testing::ManualBrightness brightness;
  AvatarCacheService avatars;
  std::unique_ptr<ThemeProvider> theme;
  LanguageProvider language{*prefs};
  InterfaceSettingsProvider interfaceSettings{*prefs};
  AppIconProvider icons{*prefs};
  HandedFiles files;
  std::unique_ptr<GlassThemeHost> host;
  SettingsScreen* screen = nullptr;
  std::optional<QString> picked;
  QStringList shared, calls, pushed, went, sections;
};

// One backup file goes through its whole life in each theme: created, shared, restored, listed and
// deleted. The stages build on each other, so `path` from the first is what the restore picks and
// what the deletion must remove.
TEST_F(SettingsSheetsTest, TheAccountSheetsBackupRowOpensTheSheetAndItsLocalDialogsRunTheirFlows) {
  for (const bool dark : {false, true}) {
    // The fixture lives through both passes. Without an empty folder and an empty call list, the
    // checks for one row and for three calls could count what the pass before left behind.
    QDir(dir.file("backups")).removeRecursively();
    calls.clear();
    build(dark);
    screen->showAccountSheet();
    SettingsTile* backupRow = nullptr;
    for (auto* tile : surface()->findChildren<SettingsTile*>())
      if (tile->look().title == QStringLiteral("Резервное копирование")) backupRow = tile;
    click(backupRow);
    // The surface may still be the account sheet just after the click, so the wait looks for a
    // child of the backup sheet, not merely for an open surface.
    ASSERT_TRUE(waitUntil([&] { return surface() && surface()->findChild<QWidget*>("backup_sheet"); }));
    shot(surface(), "backup_sheet", dark);

    click(in(surface(), "backup_create"));
    ASSERT_TRUE(waitDialog(Dialog::create));
    shot(dialog(), "create", dark);
    // Seven characters, one below the minimum of eight, and the same in both fields, so that
    // length is the one reason to refuse. The dialog stays open and the same fields are filled
    // again below.
    type(dialog(), {"1234567", "1234567"});
    click(in(dialog(), "backup_main"));
    EXPECT_EQ(dialog()->findChildren<GlassTextField*>()[0]->errorText(), QStringLiteral("Минимум 8 символов"));
    shot(dialog(), "create_refused", dark);
    type(dialog(), {kPassword, kPassword});
    click(in(dialog(), "backup_main"));
    // Read straight after the click, while the seal is still being made. Cancel must be off for
    // that time, and the picture is taken without waiting.
    ASSERT_TRUE(flow().busy());
    EXPECT_FALSE(in(dialog(), "backup_cancel")->isEnabled());
    tamrix::testing::saveScreenshot(host.get(), QStringLiteral("sheets_create_busy_%1").arg(dark ? "dark" : "light"));
    ASSERT_TRUE(waitDialog(Dialog::created));
    shot(dialog(), "created", dark);
    // Taken before the main button is clicked, since that click shares the file and closes the
    // dialog.
    const QString path = flow().created().path;
    EXPECT_TRUE(texts(dialog()).contains(QFileInfo(path).fileName()));
    click(in(dialog(), "backup_main"));
    // `shared` keeps growing over both themes, so the last entry is compared. With nothing shared
    // the index is -1 and value() gives an empty string, which fails the comparison instead of
    // crashing.
    EXPECT_EQ(shared.value(shared.size() - 1), path);
    EXPECT_FALSE(dialog());

    // The file just made is what the restore will be handed by the `pick` option.
    picked = path;
    screen->showBackupSheet();
    click(in(surface(), "backup_restore"));
    ASSERT_TRUE(waitDialog(Dialog::restore));
    // A tap outside keeps it; Escape cancels it.
    QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(flow().dialog(), Dialog::restore);
    QTest::keyClick(dialog(), Qt::Key_Escape);
    EXPECT_EQ(flow().dialog(), Dialog::none);
    screen->showBackupSheet();
    click(in(surface(), "backup_restore"));
    ASSERT_TRUE(waitDialog(Dialog::restore));
    shot(dialog(), "restore", dark);
    click(in(dialog(), "backup_main"));
    EXPECT_EQ(flow().dialog(), Dialog::restore) << "an empty password does nothing";
    type(dialog(), {kPassword});
    click(in(dialog(), "backup_main"));
    tamrix::testing::saveScreenshot(host.get(), QStringLiteral("sheets_restore_busy_%1").arg(dark ? "dark" : "light"));
    ASSERT_TRUE(waitDialog(Dialog::restart));
    shot(dialog(), "restart", dark);
    click(in(dialog(), "backup_main"));
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 3; }));
    // The order is part of the check: the key cache is cleared before the session restarts, and
    // the move to /splash comes last.
    EXPECT_EQ(calls, QStringList({"clearLocalKeyCache", "restartSessionKeepingKeys", "go /splash"}));

    screen->showBackupSheet();
    click(in(surface(), "backup_list"));
    ASSERT_TRUE(waitDialog(Dialog::list));
    EXPECT_EQ(dialog()->findChildren<QWidget*>("backup_row").size(), 1);
    shot(dialog(), "list", dark);
    // The row's menu: a popover whose "Удалить" deletes once the person agreed.
    in(dialog(), "backup_menu")->setFocus();
    // The menu is opened with Return instead of a click, which covers the keyboard way to it.
    QTest::keyClick(in(dialog(), "backup_menu"), Qt::Key_Return);
    QAbstractButton* remove = nullptr;
    GlassOverlay* popover = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      // The popover is an overlay of its own and not a child of the dialog, so the search goes
      // through the overlays under the host and remembers both the button and the overlay that
      // holds it.
      for (auto* o : host->findChildren<GlassOverlay*>())
        if (auto* b = o->findChild<QAbstractButton*>("backup_delete")) remove = b, popover = o;
      return remove != nullptr;
    }));
    shot(popover, "list_menu", dark);
    click(remove);
    // The list stays open after the deletion and redraws itself, so the wait is for its empty
    // state. After that the confirmation must be in `calls` and the file gone from the disk.
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->findChild<QWidget*>("backup_empty"); }));
    EXPECT_EQ(calls.last(), "confirm delete " + QFileInfo(path).fileName());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(texts(dialog()).contains(QStringLiteral("Нет сохранённых резервных копий")));
    shot(dialog(), "list_empty", dark);
    // A tap outside closes the list.
    dialog()->close();
    EXPECT_TRUE(waitUntil([&] { return flow().dialog() == Dialog::none; }));
  }
}

// The cloud server keeps its state from the light pass to the dark one, and the test relies on it:
// the first pass sets the cloud password up, the second finds it already there.
TEST_F(SettingsSheetsTest, TheCloudDialogsSetUpUploadSignInPickAndAskForThePassword) {
  for (const bool dark : {false, true}) {
    toasts.take();
    build(dark);
    screen->showBackupSheet();
    click(in(surface(), "backup_cloud_create"));
    ASSERT_TRUE(waitDialog(Dialog::cloudCreate));
    // Asks the server instead of assuming by theme. Without a password record the dialog has five
    // fields: comment, backup password twice, cloud password twice. With one, the last two are
    // missing and three remain.
    const bool setUp = !cloudServer.passwordRecord(slot).isEmpty();
    EXPECT_EQ(dialog()->findChildren<GlassTextField*>().size(), setUp ? 3 : 5);
    EXPECT_TRUE(texts(dialog()).contains("slot_id: " + slot));
    shot(dialog(), "cloud_create", dark);
    if (setUp)
      type(dialog(), {"рабочий ноутбук", kPassword, kPassword});
    else
      type(dialog(), {"рабочий ноутбук", kPassword, kPassword, kCloudPassword, kCloudPassword});
    // The delayed answer keeps the flow busy long enough to be checked and photographed. It is set
    // back to 0 afterwards so that the later requests are not slowed.
    service.setAnswerDelay(400);
    click(in(dialog(), "backup_main"));
    ASSERT_TRUE(flow().busy());
    tamrix::testing::saveScreenshot(host.get(),
                                    QStringLiteral("sheets_cloud_create_busy_%1").arg(dark ? "dark" : "light"));
    // The backup is sealed before it goes up: its key is derived from the password.
    ASSERT_TRUE(waitUntil([&] { return flow().dialog() == Dialog::none; }, tamrix::testing::scaled(5s)));
    service.setAnswerDelay(0);
    EXPECT_EQ(toasts.take().value(0),
              QStringLiteral("☁️ Cloud backup сохранён: рабочий ноутбук"));

    // Two backups made a minute apart without a comment: their rows must still tell them apart.
    if (!dark) {
      // The names differ in one digit, minute 58 against 59, near their end, where a shortened
      // title would lose it. They are stored in the light pass alone; the server still has them in
      // the dark one, where two are expected again.
      for (const char* name : {"tamrix-backup-2026-12-31T22-58-53.tmxb", "tamrix-backup-2026-12-31T22-59-53.tmxb"}) {
        tamrix::testing::FakeCloudBackupServer::StoredBackup blank;
        // "tamrix-backup-" is 14 characters long and the time after it 19, so mid(14, 19) cuts out
        // exactly the time and gives each backup an id of its own.
        blank.id = QString::fromLatin1(name).mid(14, 19);
        blank.filename = QString::fromLatin1(name);
        // Two spaces: not an empty string, yet nothing to read. The row has to treat it as no
        // comment and show the file name, which the prefix check on the titles below depends on.
        blank.comment = QStringLiteral("  ");
        blank.bytes = QByteArray("sealed");
        blank.createdAt = QDateTime::currentDateTimeUtc();
        cloudServer.store(slot, blank);
      }
    }
    screen->showBackupSheet();
    click(in(surface(), "backup_cloud_restore"));
    ASSERT_TRUE(waitDialog(Dialog::cloudSignIn));
    EXPECT_EQ(dialog()->findChildren<GlassTextField*>()[0]->text(), slot) << "prefilled";
    shot(dialog(), "cloud_sign_in", dark);
    type(dialog(), {slot, "wrong password"});
    click(in(dialog(), "backup_main"));
    // A refused sign-in leaves the same dialog open, so there is no new dialog to wait for; the
    // end of the busy state marks the answer.
    ASSERT_TRUE(waitUntil([&] { return !flow().busy(); }));
    ASSERT_EQ(flow().dialog(), Dialog::cloudSignIn);
    EXPECT_EQ(dialog()->findChildren<GlassTextField*>().size(), 2) << "both inputs stay";
    EXPECT_TRUE(in(dialog(), "backup_main")->isEnabled());
    EXPECT_EQ(toasts.take(), QStringList{"❌ Неверный ID или пароль cloud backup"});
    type(dialog(), {slot, kCloudPassword});
    service.setAnswerDelay(400);
    click(in(dialog(), "backup_main"));
    tamrix::testing::saveScreenshot(host.get(),
                                    QStringLiteral("sheets_cloud_sign_in_busy_%1").arg(dark ? "dark" : "light"));
    ASSERT_TRUE(waitDialog(Dialog::cloudPicker));
    service.setAnswerDelay(0);
    shot(dialog(), "cloud_picker", dark);
    QList<SettingsTile*> rows = dialog()->findChildren<SettingsTile*>("cloud_row");
    ASSERT_FALSE(rows.isEmpty());
    QStringList blankTitles;
    SettingsTile* uploaded = nullptr;
    for (SettingsTile* row : rows) {
      // The rows are told apart by title: a file name means a blank comment, anything else is the
      // uploaded backup, titled by its comment. If several uploads are listed, the last one found
      // is used; each was sealed with kPassword, so any of them can be restored.
      if (row->look().title.startsWith(QStringLiteral("tamrix-backup-")))
        blankTitles << row->titleLines(row->width()).join(QLatin1Char('|'));
      else
        uploaded = row;
    }
    EXPECT_EQ(blankTitles.size(), 2);
    // Compares the lines as laid out at the row's real width, not the full titles. If both were
    // cut to the same text, the set would hold one entry against two in the list.
    EXPECT_EQ(QSet<QString>(blankTitles.begin(), blankTitles.end()).size(), blankTitles.size())
        << blankTitles.join(" / ").toStdString();
    click(uploaded);
    ASSERT_TRUE(waitDialog(Dialog::cloudPassword));
    shot(dialog(), "cloud_password", dark);
    click(in(dialog(), "backup_main"));
    EXPECT_EQ(toasts.take(), QStringList{"Введите пароль backup"});
    EXPECT_EQ(flow().dialog(), Dialog::cloudPassword);
    type(dialog(), {kPassword});
    click(in(dialog(), "backup_main"));
    ASSERT_TRUE(waitDialog(Dialog::restart));
    // "Later" closes the dialog without running any restart step. `calls` is not cleared between
    // the passes, so the check after the loop covers both.
    click(in(dialog(), "backup_later"));
    EXPECT_FALSE(dialog());
  }
  EXPECT_TRUE(calls.isEmpty()) << "\"Позже\" keeps the session";
}

// Deletes the screen while the restart dialog is open. The dialog must close with it, and closing
// must not count as agreeing: no cache clearing, no session restart and no navigation.
TEST_F(SettingsSheetsTest, TheRestartDialogGoesWithTheScreenAndRunsNothing) {
  build(false);
  runTask(backups.createBackup(kPassword));
  picked = runTask(backups.listBackups()).value(0).path;
  flow().startRestore();
  ASSERT_TRUE(waitDialog(Dialog::restore));
  type(dialog(), {kPassword});
  click(in(dialog(), "backup_main"));
  ASSERT_TRUE(waitDialog(Dialog::restart));
  // The overlay may be destroyed at once or still be closing, and a QPointer turns null in the
  // first case, so the wait below can accept either.
  QPointer<GlassOverlay> open(dialog());
  delete screen;
  screen = nullptr;
  QCoreApplication::processEvents();
  EXPECT_TRUE(waitUntil([&] { return !open || open->isClosing(); }));
  EXPECT_TRUE(calls.isEmpty());
}

TEST_F(SettingsSheetsTest, TheInterfaceSheetScalesRoundsAndPicksABackgroundThroughTheInterfacePath) {
  // Wider than the 1920 pixels expected of the stored copy, so the import has to scale it down:
  // 1920 / 4000 is a factor of 0.48.
  QImage wide(4000, 1000, QImage::Format_RGB32);
  wide.fill(Qt::darkCyan);
  const QString source = dir.file("wide.png");
  ASSERT_TRUE(wide.save(source));
  for (const bool dark : {false, true}) {
    // The theme provider outlives each window, so a background left in it would break the checks
    // for an unset one.
    theme->clearChatBackground();
    build(dark, false, {430, 1400});
    click(screen->rowControl(SettingsListRules::interface));
    ASSERT_TRUE(surface());
    auto* sheet = surface()->findChild<InterfaceSheet*>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->scaleCaption(), QStringLiteral("100%"));
    EXPECT_EQ(sheet->cornerCaption(), QStringLiteral("Средние"));
    EXPECT_FALSE(sheet->showsBackground());
    EXPECT_FALSE(sheet->removeButton()->isVisibleTo(sheet));
    EXPECT_TRUE(texts(sheet).contains(QStringLiteral("Фон не установлен")));
    shot(surface(), "interface", dark);
    for (auto* area : surface()->findChildren<QScrollArea*>())
      if (area->widget() && area->widget()->isAncestorOf(sheet))
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    shot(surface(), "interface_icons", dark);

    // The keyboard moves the sliders in their steps; each step is saved at once.
    sheet->scaleSlider()->setFocus();
    QTest::keyClick(sheet->scaleSlider(), Qt::Key_Right);
    // One key press is one step: 1.00 + 0.05 = 1.05. The value is read from the theme, not from
    // the slider, which shows that the step was saved.
    EXPECT_NEAR(theme->config().uiScale, 1.05, 1e-9);
    EXPECT_EQ(sheet->scaleCaption(), QStringLiteral("105%"));
    sheet->scaleSlider()->setValue(0);
    EXPECT_EQ(sheet->scaleCaption(), QStringLiteral("70%"));
    sheet->scaleSlider()->setValue(InterfaceSheet::kScaleSteps);
    EXPECT_EQ(sheet->scaleCaption(), QStringLiteral("150%"));
    sheet->scaleSlider()->setValue(InterfaceSheet::scaleStep(1.0));
    // Slider steps with the caption each must give. They run out of order on purpose of coverage:
    // 0, 9, 12, 4, 16 changes the caption every time, so one that failed to update would show.
    const std::vector<std::pair<int, QString>> corners = {
        {0, "Квадратные"}, {9, "Средние"}, {12, "Скругленные"}, {4, "Слегка скругленные"}, {16, "Очень круглые"}};
    for (const auto& [step, label] : corners) {
      sheet->cornerSlider()->setValue(step);
      EXPECT_EQ(sheet->cornerCaption(), label) << step;
    }
    // Corners and, above, scale go back to where they began. Both are saved in the shared theme as
    // the sliders move, and the dark pass again expects 100% and the medium corner caption.
    sheet->cornerSlider()->setValue(InterfaceSheet::cornerStep(0.5));

    files.next = source;
    click(sheet->selectButton());
    const std::optional<QString> stored = theme->usableChatBackgroundPath();
    ASSERT_TRUE(stored);
    // The theme must point at a copy in its own folder and not at the picked file. Removing the
    // background later deletes that copy, and the source is needed again for the second pass.
    EXPECT_EQ(QFileInfo(*stored).absolutePath(), QFileInfo(dir.file("chat_backgrounds")).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(*stored).fileName().startsWith("chat_background_"));
    EXPECT_TRUE(QFileInfo(*stored).fileName().endsWith(".jpg"));
    EXPECT_EQ(QImageReader(*stored).size().width(), 1920);
    EXPECT_TRUE(sheet->showsBackground());
    EXPECT_TRUE(sheet->removeButton()->isVisibleTo(sheet));
    shot(surface(), "interface_background", dark);

    // A tile chooses its variant, which the tiles then mark; the program's icon follows it (the
    // follower's own test), and nothing says it could not.
    EXPECT_FALSE(texts(sheet).join('\n').contains(QStringLiteral("недоступна")));
    toasts.takeAll();
    click(sheet->iconTiles()[2]);
    EXPECT_EQ(icons.current(), AppIconType::mintIcon);
    EXPECT_EQ(toasts.takeAll(), QStringList{"Иконка приложения изменена"});
    // The mark moves with the choice: tile 2 carries the description and tile 0 has lost it. The
    // default icon is chosen again below, since the icon provider is shared by both passes.
    EXPECT_EQ(sheet->iconTiles()[2]->accessibleDescription(), QStringLiteral("Текущая иконка"));
    EXPECT_TRUE(sheet->iconTiles()[0]->accessibleDescription().isEmpty());
    click(sheet->iconTiles()[0]);
    EXPECT_EQ(icons.current(), AppIconType::defaultIcon);
    click(sheet->removeButton());
    EXPECT_FALSE(theme->usableChatBackgroundPath());
    EXPECT_FALSE(QFileInfo::exists(*stored));
  }

  // A stored picture whose file went: no picture and no "Убрать".
  files.next = source;
  build(false);
  screen->showInterfaceSheet();
  surface()->findChild<InterfaceSheet*>()->controller()->pickChatBackground(files);
  const QString gone = *theme->usableChatBackgroundPath();
  // The sheet is closed before the file is removed, so the one opened next has to find out for
  // itself that the stored path leads nowhere.
  surface()->close();
  ASSERT_TRUE(QFile::remove(gone));
  screen->showInterfaceSheet();
  auto* sheet = surface()->findChild<InterfaceSheet*>();
  EXPECT_FALSE(sheet->showsBackground());
  EXPECT_FALSE(sheet->removeButton()->isVisibleTo(sheet));

  click(sheet->allSettingsButton());
  ASSERT_TRUE(waitUntil([&] { return !pushed.isEmpty(); }));
  EXPECT_EQ(pushed, QStringList{"/settings/interface"});
  // The same button in the split layout: with a section callback it selects the section
  // "interface", where the narrow layout pushed a route.
  build(false, true);
  screen->showInterfaceSheet();
  click(surface()->findChild<InterfaceSheet*>()->allSettingsButton());
  EXPECT_EQ(sections, QStringList{"interface"});
}

TEST_F(SettingsSheetsTest, TheLanguageSheetListsSevenLanguagesAndTheCurrentOneStoresNothing) {
  for (const bool dark : {false, true}) {
    build(dark);
    click(screen->rowControl(SettingsListRules::language));
    ASSERT_TRUE(surface());
    // The rows are found by the "language_" prefix of their object names, so their count and order
    // are checked without listing the codes.
    const QList<QAbstractButton*> rows = surface()->findChildren<QAbstractButton*>(QRegularExpression("^language_"));
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[0]->accessibleName(), QStringLiteral("Русский"));
    EXPECT_EQ(rows[6]->accessibleName(), QStringLiteral("العربية"));
    EXPECT_TRUE(rows[1]->focusPolicy() & Qt::TabFocus);
    shot(surface(), "language", dark);
  }
  // The sheet from the dark pass is still open here. Choosing the current language may destroy it
  // or leave it closing, and the QPointer covers both.
  QPointer<GlassOverlay> sheet(surface());
  click(surface()->findChild<QAbstractButton*>("language_ru"));
  EXPECT_TRUE(waitUntil([&] { return !sheet || sheet->isClosing(); }));
  EXPECT_FALSE(prefs->getString("app_language")) << "the current language stores nothing";

  screen->showLanguageSheet();
  QAbstractButton* english = surface()->findChild<QAbstractButton*>("language_en");
  english->setFocus();
  QTest::keyClick(english, Qt::Key_Return);
  // Another language does get stored: its code, the provider's current value and the flag that a
  // language was selected are each checked.
  ASSERT_TRUE(waitUntil([&] { return prefs->getString("app_language") == QStringLiteral("en"); }));
  EXPECT_EQ(language.currentLanguage(), AppLanguage::en);
  EXPECT_EQ(prefs->getBool("language_selected"), true);
}

}  // namespace

}  // namespace settings_sheets_test
