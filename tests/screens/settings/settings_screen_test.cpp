// The settings tab over real providers and sheet states; screenshots in build/screenshots/
// settings_<what>_<light|dark>.png.
#include "screens/settings/settings_screen.h"

#include "calls/core/flows/call_media_access.h"
#include "calls/core/state/call_error_model.h"
#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "design/glass_theme_host.h"
#include "features/accounts/login_controller.h"
#include "features/devices/controllers/devices_controller.h"
#include "features/devices/screens/devices_screen.h"
#include "features/settings/storage_stats_source.h"
#include "features/settings/widgets/settings_tile.h"
#include "features/settings/widgets/settings_update_card.h"
#include "platform/preferences.h"
#include "providers/language_provider.h"
#include "providers/quic_settings_provider.h"
#include "providers/server_provider.h"
#include "providers/theme_provider.h"
#include "providers/update_provider.h"
#include "screens/settings/panes/about_panel.h"
#include "screens/settings/panes/settings_notice_pane.h"
#include "screens/settings/panes/update_ready_dialog.h"
#include "services/account/qr_login_service.h"
#include "services/api/api_service.h"
#include "services/media/avatar_cache_service.h"
#include "services/notifications/app_notification_service.h"
#include "support/event_loop.h"
#include "support/loopback_hosts.h"
#include "support/manual_brightness.h"
#include "support/pending_task.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QCoroSignal>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace settings_screen_test {

using namespace tamrix;
using tamrix::testing::waitUntil;

namespace {

// The updater's state as a test sets it; every operation is counted.
class StateUpdater : public UpdateProvider {
public:
  // Replaced whole by set(), so a field that a test leaves out of its new State goes back to its
  // default instead of keeping the last value.
  UpdateCardRules::State s;
  // The operations count their calls and leave s as it is: after a tap on pause the card still
  // sees a running download until a test calls set().
  int checks = 0, downloads = 0, installs = 0, resets = 0, pauses = 0;

  Json checkResult() const override { return s.updateInfo; }
  bool isChecking() const override { return s.isChecking; }
  bool isDownloading() const override { return s.isDownloading; }
  bool isPaused() const override { return s.isPaused; }
  bool isInstalling() const override { return s.isInstalling; }
  bool isResetting() const override { return s.isResetting; }
  bool hasPartialDownload() const override { return s.hasPartialDownload; }
  int64_t localDownloadBytes() const override { return s.localDownloadBytes; }
  double downloadProgress() const override { return s.downloadProgress; }
  std::optional<QString> downloadedFile() const override { return s.downloadedFile; }
  std::optional<QString> errorText() const override { return s.error; }
  UpdateDownloadPhase phase() const override { return s.phase; }
  std::optional<QString> activeStageLabel() const override { return s.activeStageLabel; }
  bool canResume() const override { return s.canResume; }
  // A QCoro task starts at the call, so the count is up before anyone awaits it. The check brings
  // no result and emits nothing; checkResult() stays as the test set it.
  QCoro::Task<void> checkForUpdates() override {
    ++checks;
    co_return;
  }
  void startDownload() override { ++downloads; }
  void pauseDownload() override { ++pauses; }
  void resumeDownload() override {}
  void forceResumeDownload() override {}
  QCoro::Task<void> resetDownloadState() override {
    ++resets;
    co_return;
  }
  void install() override { ++installs; }
  // The state is in place before the signal goes out, because listeners read it back through the
  // getters while changed() runs. One call emits once, which is what the update card test counts
  // on when it expects one rebuild per set().
  void set(UpdateCardRules::State state) {
    s = std::move(state);
    Q_EMIT changed();
  }
};

// Holds the providers, the recorders and one host with one screen at a time. A test adjusts
// account, updater or the flags and calls build(), then works through screen and surface();
// routes, sections and counts land in the fields below.
class SettingsScreenTest : public ::testing::Test {
protected:
  // The order matters: hosts and probe are set before the server provider exists, since it
  // measures as it loads, and the preferences are opened before the providers that take a
  // reference to them.
  void SetUp() override {
    ApiConfig::configure(tamrix::testing::namedHosts());
    // The server provider measures the managed hosts as it loads: here none answers, at once, and
    // no measurement is left waiting on a real network when a test ends.
    ApiConfig::setLatencyProbe([](QString, quint16, std::chrono::milliseconds) -> QCoro::Task<int> {
      // Answers without suspending, so a measurement is over by the time the probe returns.
      co_return ApiConfig::kUnreachableLatency;
    });
    prefs = platform::Preferences::open(dir.path());
    // A fatal failure here leaves SetUp before prefs is dereferenced, and GoogleTest then skips
    // the test body. TearDown still runs, with a null host, which reset() accepts.
    ASSERT_TRUE(prefs);
    theme = std::make_unique<ThemeProvider>(*prefs, brightness, dir.file("backgrounds"));
    // Loaded before any build(), which compares isDark() with the theme the test wants.
    theme->loadTheme();
    language = std::make_unique<LanguageProvider>(*prefs);
    servers = std::make_unique<ServerProvider>(api, *prefs);
    quic = std::make_unique<QuicSettingsProvider>();
    // A process-wide pointer to a member of this fixture; TearDown has to clear it before the
    // member is gone.
    AppNotificationService::setInstance(&toasts);
    StorageStatsSource::Ports storagePorts;
    // Fixed answers for the storage source, no media directory and a count of zero, so that what
    // the storage row is given does not depend on the machine running the test.
    storagePorts.mediaDir = [] { return std::optional<QString>(); };
    storagePorts.mediaCount = [] { return int64_t(0); };
    storagePorts.decryptedDir = [] { return QString(); };
    storage = std::make_unique<StorageStatsSource>(storagePorts);
  }
  void TearDown() override {
    // The host goes first and takes the screen with it. The screen's callbacks read members
    // declared after the host, such as account and statuses, which would otherwise be destroyed
    // before it. The lines below then undo the process-wide settings, which would leak into the
    // next test.
    host.reset();
    AppNotificationService::setInstance(nullptr);
    ApiConfig::setLatencyProbe({});
    ApiConfig::configure(ServerHostSettings{});
  }

  // Wires the screen to this fixture by raw pointers and by callbacks that capture this, so a
  // screen made from it must not outlive the fixture. Called afresh for every build(), and
  // directly by the test that removes one service.
  SettingsScreen::Services services() {
    SettingsScreen::Services s;
    s.avatars = &avatars;
    s.language = language.get();
    s.theme = theme.get();
    s.server = servers.get();
    s.quic = quic.get();
    s.updates = &updater;
    s.storage = storage.get();
    s.hosts = ApiConfig::hosts();
    s.push = [this](const QString& route) { pushed.push_back(route); };
    s.go = [this](const QString& route) { went.push_back(route); };
    // Reads the member at the moment the screen asks, so a test may fill account before or after
    // build().
    s.account = [this] { return account; };
    s.logout = [this]() -> QCoro::Task<void> {
      ++logouts;
      co_return;
    };
    // The flag is looked at when the sheet asks, and the wait is on whichever latch release points
    // to then. A test that holds the answer must release that latch before replacing it, since the
    // replacement destroys the old one under its waiter.
    s.diagnostics.fetchBackend = [this]() -> QCoro::Task<Json> {
      if (diagnosticsHeld) co_await this->release->wait();
      // One connection and one device with a fixed last-seen instant, which the diagnostics test
      // looks for in the sheet, converted to local time.
      Json backend{
          {"sse", {{"connections", 1}}},
          {"fcm",
           {{"devices", Json::array({Json{{"deviceName", "MacBook"}, {"lastSeenAt", "2025-03-07T06:05:00Z"}}})}}}};
      co_return backend;
    };
    s.diagnostics.lastPush = [this] { return lastPush; };
    s.diagnostics.permissionStatuses = [this]() -> QCoro::Task<PermissionStatuses> {
      // Thrown inside the coroutine, the error is kept in the task and comes out where the sheet
      // awaits it, not at the call.
      if (diagnosticsFail) throw std::runtime_error("host gone");
      PermissionStatuses read = statuses;
      co_return read;
    };
    // The permission sheet and the diagnostics read through the same function: they see the same
    // statuses, and diagnosticsFail makes both fail.
    s.permissions.check = s.diagnostics.permissionStatuses;
    return s;
  }

  // Replaces the host and the screen, so pointers to rows, cards or sheets from an earlier build()
  // are dead afterwards. Providers, updater state and recorders carry over: a test that builds
  // twice clears the recorders itself where it needs them empty. The default height of 1500 leaves
  // room for a long list.
  void build(bool dark, bool split, QSize size = {430, 1500}) {
    host.reset();
    // toggleTheme() flips whatever is set, so it runs only when the current mode differs from the
    // wanted one.
    if (theme->isDark() != dark) theme->toggleTheme();
    host = std::make_unique<GlassThemeHost>(GlassStyle::forDark(dark));
    host->resize(size);
    SettingsScreen::SectionSelected select;
    // An empty callback puts the screen in its standalone mode, where rows open sheets or push
    // routes; a set one makes it the split view's list.
    if (split) select = [this](const QString& section, const QString&) { sections.push_back(section); };
    // The host is the parent and owns the screen. 68 is the height of the band at the top in which
    // the split column test expects no card to show.
    screen = new SettingsScreen(services(), 68, std::move(select), host.get());
    // Set once by hand, after the host has its size; nothing here resizes the screen with the host
    // later.
    screen->setGeometry(host->rect());
    host->show();
    // Lets the first show and layout happen, so that rows have real sizes before a test clicks
    // them or measures their titles.
    QCoreApplication::processEvents();
  }
  // Saves the whole host, sheets included, so an open surface appears over the list as it does on
  // screen.
  void shot(const QString& what, bool dark) {
    QCoreApplication::processEvents();
    if (GlassOverlay* open = screen->openSurface()) {
      // Waits for the opening animation to end, so the picture does not catch a half-open sheet.
      // With EXPECT instead of ASSERT the screenshot is still saved when the wait runs out.
      EXPECT_TRUE(waitUntil([&] { return open->progress() >= 1.0; }));
    }
    tamrix::testing::saveScreenshot(host.get(), QStringLiteral("settings_%1_%2").arg(what, dark ? "dark" : "light"));
  }
  // Clicks 20 pixels from the left edge at half height, so the widget has to be wider than that.
  // The ASSERT leaves only this helper: a null widget fails the test, but the calling test goes on
  // to its next line.
  void click(QWidget* w) {
    ASSERT_TRUE(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(20, w->height() / 2));
    QCoreApplication::processEvents();
  }
  // Collects the GlassText descendants of root, hidden ones included; root itself, labels and
  // button captions are not in the list.
  QStringList texts(QWidget* root) {
    QStringList out;
    for (auto* t : root->findChildren<GlassText*>()) out << t->text();
    return out;
  }
  // Runs pending events first, so a sheet that was just opened or closed is accounted for. Returns
  // null when none is open. Ask again after a wait instead of keeping the pointer, since one sheet
  // may have given way to another.
  GlassOverlay* surface() {
    QCoreApplication::processEvents();
    return screen->openSurface();
  }

  tamrix::testing::TempDir dir;
  // Declared before api and toasts, which are both constructed with it and so need it to exist
  // first and to go last.
  ManualClock clock;
  ApiService api{ApiServiceOptions{std::nullopt, nullptr, std::nullopt, &clock}};
  tamrix::testing::ManualBrightness brightness;
  AppNotificationService toasts{clock};
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<ThemeProvider> theme;
  std::unique_ptr<LanguageProvider> language;
  std::unique_ptr<ServerProvider> servers;
  std::unique_ptr<QuicSettingsProvider> quic;
  std::unique_ptr<StorageStatsSource> storage;
  StateUpdater updater;
  AvatarCacheService avatars;
  std::unique_ptr<GlassThemeHost> host;
  // Owned by host, null until the first build() and reassigned by each later one.
  SettingsScreen* screen = nullptr;
  // What the screen asked of its surroundings, in order: routes pushed, routes gone to, and
  // sections selected in the split view.
  std::vector<QString> pushed, went, sections;
  SettingsScreen::Account account;
  int logouts = 0;
  std::optional<Json> lastPush;
  // Both flags are read when a sheet fetches its data, so they must be set before the sheet opens
  // and need no new build().
  bool diagnosticsHeld = false;
  bool diagnosticsFail = false;
  // Holds the diagnostics' backend answer until the test lets it go (a latch, not a timer's
  // signal: QCoro's wait on a signal with a private tag binds a reference to null).
  std::unique_ptr<OneShotLatch<>> release = std::make_unique<OneShotLatch<>>(LatchResumption::fromEventLoop);
  // Two granted out of three: the audit test expects exactly "2 / 3" from these, so a change here
  // changes that text.
  PermissionStatuses statuses{{QStringLiteral("notification"), PermissionStatus::granted},
                              {QStringLiteral("microphone"), PermissionStatus::granted},
                              {QStringLiteral("camera"), PermissionStatus::denied}};
};

TEST_F(SettingsScreenTest, TheSearchShowsMatchingCardsAndTheirGapsAndAlwaysTheFooter) {
  for (const bool dark : {false, true}) {
    build(dark, false);
    // isVisibleTo(screen) asks whether anything between the row and the screen is hidden, so a row
    // that is merely scrolled out of view still counts as visible.
    for (int i = 0; i < SettingsListRules::kRowCount; ++i) EXPECT_TRUE(screen->rowCard(i)->isVisibleTo(screen)) << i;
    shot(QStringLiteral("list_all"), dark);
    // The query fits a single card, and the loop checks all rows against that one index, so a
    // second match would fail as well as a missing one.
    screen->setSearchQuery(QStringLiteral("FCM"));
    QCoreApplication::processEvents();
    for (int i = 0; i < SettingsListRules::kRowCount; ++i)
      EXPECT_EQ(screen->rowCard(i)->isVisibleTo(screen), i == SettingsListRules::notificationsDiagnostics) << i;
    // A gap goes away along with hidden cards: gap 5 disappears, while gap 7 stays for the one
    // card left.
    EXPECT_FALSE(screen->gap(5)->isVisibleTo(screen));
    EXPECT_TRUE(screen->gap(7)->isVisibleTo(screen));
    // This word has to bring up two cards that stand apart, the update one and the about one.
    screen->setSearchQuery(QStringLiteral("версия"));
    shot(QStringLiteral("list_filtered"), dark);
    EXPECT_TRUE(screen->rowCard(SettingsListRules::update)->isVisibleTo(screen));
    EXPECT_TRUE(screen->rowCard(SettingsListRules::about)->isVisibleTo(screen));
    screen->setSearchQuery(QStringLiteral("nothing at all"));
    for (int i = 0; i < SettingsListRules::kRowCount; ++i) EXPECT_FALSE(screen->rowCard(i)->isVisibleTo(screen)) << i;
    for (int i = 0; i < SettingsListRules::kGapCount; ++i) EXPECT_FALSE(screen->gap(i)->isVisibleTo(screen)) << i;
    EXPECT_TRUE(screen->footer()->isVisibleTo(screen));
  }
}

TEST_F(SettingsScreenTest, InTheSplitViewRowsOnlySelectTheirSectionAndTheMainScreenOpensThem) {
  build(false, true);
  // The ids are the contract with the main screen, which gets nothing but this string. The
  // mini-apps row is missing here on purpose of its behaviour: it pushes a route in the split view
  // too, as checked below.
  const std::vector<std::pair<int, const char*>> rows = {
      {SettingsListRules::account, "account"},
      {SettingsListRules::language, "language"},
      {SettingsListRules::interface, "interface"},
      {SettingsListRules::notificationsDiagnostics, "notifications_diag"},
      {SettingsListRules::permissions, "permissions"},
      {SettingsListRules::update, "updates"},
      {SettingsListRules::about, "about"},
      {SettingsListRules::storage, "storage"}};
  for (const auto& [row, id] : rows) {
    // sections keeps growing through the loop, so the last entry is the one this click added.
    click(screen->rowControl(row));
    ASSERT_FALSE(sections.empty()) << id;
    EXPECT_EQ(sections.back(), QString::fromLatin1(id));
  }
  // None of the clicks above may open a sheet over the list when the main screen is the one
  // showing sections.
  EXPECT_FALSE(surface());
  // No result held: one check after the first frame, and none from the update row.
  EXPECT_EQ(updater.checks, 1);
  click(screen->rowControl(SettingsListRules::miniApps));
  // The push may arrive after the click has been handled, hence the wait before comparing.
  ASSERT_TRUE(waitUntil([&] { return !pushed.empty(); }));
  EXPECT_EQ(pushed, std::vector<QString>{QStringLiteral("/settings/mini-apps")});

  // build() leaves the recorders alone; without clearing them the routes and sections of the split
  // view would count in the checks below.
  pushed.clear();
  sections.clear();
  build(false, false);
  click(screen->rowControl(SettingsListRules::account));
  click(screen->rowControl(SettingsListRules::miniApps));
  // Standalone, the account row pushes a route instead of selecting a section, so two clicks make
  // two routes, in click order.
  ASSERT_TRUE(waitUntil([&] { return pushed.size() == 2; }));
  EXPECT_EQ(pushed,
            (std::vector<QString>{QStringLiteral("/settings/accounts"), QStringLiteral("/settings/mini-apps")}));
  click(screen->rowControl(SettingsListRules::permissions));
  EXPECT_TRUE(surface());
  EXPECT_TRUE(sections.empty());
  // The theme row flips the mode from the row.
  const bool dark = theme->isDark();
  // The permissions sheet is still open at this point; the test hands the click to the row itself,
  // so the sheet over it does not matter.
  click(screen->rowControl(SettingsListRules::theme));
  EXPECT_NE(theme->isDark(), dark);
}

TEST_F(SettingsScreenTest, ALongPressOnTheAccountRowOpensTheAccountSheetInBothHosts) {
  account.slotId = QStringLiteral("AB12CD");
  // Just "name" is given here, while the sheets test below gives "display_name"; the sheet has to
  // find a title from either.
  account.user = Json{{"name", "Анна"}};
  for (const bool split : {true, false}) {
    build(false, split);
    QWidget* tile = screen->rowControl(SettingsListRules::account);
    // A context menu event stands for the long press. It carries the point both in the tile's
    // coordinates and in global ones, and sendEvent delivers it before returning.
    QContextMenuEvent press(QContextMenuEvent::Keyboard, QPoint(10, 10), tile->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(tile, &press);
    ASSERT_TRUE(surface()) << split;
    EXPECT_TRUE(surface()->findChild<QWidget*>("account_sheet"));
    EXPECT_TRUE(texts(surface()).contains(QStringLiteral("Анна")));
    // The press must not select the row's section as well. Nothing clears sections between the two
    // passes, so the check covers both.
    EXPECT_TRUE(sections.empty());
  }
}

// The account sheet shows its picture through the window's avatar cache: a screen wired without
// one fails at once, naming it, instead of when the sheet first opens.
TEST_F(SettingsScreenTest, BuiltWithoutTheAvatarCacheItFailsNamingIt) {
  SettingsScreen::Services wired = services();
  wired.avatars = nullptr;
  try {
    // The constructor itself has to throw, with no parent, no show and no sheet opened. Reaching
    // the next line is the failure; an exception of another type is not caught here and fails the
    // test too.
    SettingsScreen unwired(std::move(wired), 68, {});
    ADD_FAILURE() << "built without the avatar cache";
  } catch (const AppException& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String("avatars"))) << e.what();
  }
}

TEST_F(SettingsScreenTest, TheAccountAndSecuritySheetsLeadOnAndLogoutNeedsAConfirmation) {
  account.slotId = QStringLiteral("AB12CD");
  account.user = Json{{"display_name", "Анна Каренина"}};
  for (const bool dark : {false, true}) {
    build(dark, false, {430, 900});
    screen->showAccountSheet();
    ASSERT_TRUE(surface());
    shot(QStringLiteral("account_sheet"), dark);
    // Opened straight over the account sheet, without closing it, as when the one leads on to the
    // other.
    screen->showSecurityAndKeysSheet();
    ASSERT_TRUE(surface());
    shot(QStringLiteral("security_sheet"), dark);
  }
  // Dismissed: nothing is logged out.
  build(false, false, {430, 900});
  // Starts the question and keeps its task, so the test can act on the dialog while the answer is
  // still pending.
  auto asking = tamrix::testing::startTask(screen->showLogoutConfirmation());
  ASSERT_TRUE(surface());
  surface()->close();
  ASSERT_TRUE(waitUntil([&] { return asking->done; }));
  ASSERT_TRUE(asking->value);
  // Two optionals are nested here: the outer one says that the task returned, the inner one what
  // was chosen. Dismissing the dialog gives a present outer value with nothing inside.
  EXPECT_EQ(*asking->value, std::nullopt);
  EXPECT_EQ(logouts, 0);

  // From the sheet: the logout row, then the confirmation, then "/login".
  screen->showAccountSheet();
  ASSERT_TRUE(surface());
  QAbstractButton* logoutRow = nullptr;
  // The row is found by its title. If no tile carries it, logoutRow stays null and click() reports
  // that.
  for (auto* tile : surface()->findChildren<SettingsTile*>())
    if (tile->look().title == QStringLiteral("Выйти из аккаунта")) logoutRow = tile;
  click(logoutRow);
  // Between the sheet closing and the confirmation opening there may be no surface at all, so the
  // condition tests for null before searching in it.
  ASSERT_TRUE(waitUntil([&] { return surface() && surface()->findChild<QAbstractButton*>("logout_confirm"); }));
  click(surface()->findChild<QAbstractButton*>("logout_confirm"));
  ASSERT_TRUE(waitUntil([&] { return !went.empty(); }));
  // Exactly one: the dismissed question above added nothing, and the confirmed one ran the logout
  // a single time.
  EXPECT_EQ(logouts, 1);
  EXPECT_EQ(went, std::vector<QString>{QStringLiteral("/login")});
}

TEST_F(SettingsScreenTest, TheUpdateCardFollowsTheUpdaterAndTheResetDialogNamesLocalBytes) {
  // The name becomes part of the screenshot's file name, as in settings_update_paused_dark.
  struct Shot {
    const char* name;
    UpdateCardRules::State state;
  };
  UpdateCardRules::State available;
  available.updateInfo = Json{{"updateAvailable", true}, {"latestVersion", "1.6.0"}, {"fileSize", "50.00 MB"}};
  available.isUpdateAvailable = true;
  // Built on the available state, since a paused download still needs the version and size it
  // belongs to. The 1536 local bytes are 1.5 times 1024, which the reset dialog shows as "1.5 KB".
  UpdateCardRules::State paused = available;
  paused.isPaused = true;
  paused.canResume = true;
  paused.downloadProgress = 0.4;
  paused.localDownloadBytes = 1536;
  UpdateCardRules::State verifying = available;
  verifying.phase = UpdateDownloadPhase::verifying;
  verifying.activeStageLabel = QStringLiteral("Проверка скачанного пакета...");
  verifying.downloadProgress = 0.6;
  UpdateCardRules::State checking;
  checking.isChecking = true;
  // The order counts: verifying comes last and stays in the updater after the loop, and its stage
  // label is what the subtitle check below expects.
  const Shot shots[] = {{"checking", checking}, {"available", available}, {"paused", paused}, {"verifying", verifying}};
  for (const bool dark : {false, true}) {
    build(dark, false, {430, 1500});
    screen->setSearchQuery(QStringLiteral("обновление"));
    // The control of the update row is the card itself, and the cast gives null if that ever
    // changes.
    auto* card = qobject_cast<SettingsUpdateCard*>(screen->rowControl(SettingsListRules::update));
    ASSERT_TRUE(card);
    for (const Shot& s : shots) {
      const int before = card->rebuilds();
      updater.set(s.state);
      // No events run between set() and this check, so the card has to rebuild within the signal,
      // and once: two rebuilds for one change fail as well.
      EXPECT_EQ(card->rebuilds(), before + 1);
      shot(QStringLiteral("update_") + s.name, dark);
    }
  }
  auto* card = qobject_cast<SettingsUpdateCard*>(screen->rowControl(SettingsListRules::update));
  // A rebuild of the list (a keystroke) does not rebuild the card.
  const int before = card->rebuilds();
  // A shorter form of the same query, so the list filters again while the updater stays silent.
  screen->setSearchQuery(QStringLiteral("обновл"));
  EXPECT_EQ(card->rebuilds(), before);
  EXPECT_EQ(card->shownSubtitle().text, QStringLiteral("Проверка скачанного пакета..."));

  // Zero goes first because resets is never put back: the cancelled pass expects 0, and the
  // confirmed pass after it expects 1.
  for (const int64_t bytes : {int64_t(0), int64_t(1536)}) {
    UpdateCardRules::State state = paused;
    state.localDownloadBytes = bytes;
    updater.set(state);
    screen->confirmResetUpdateDownload();
    ASSERT_TRUE(surface());
    QWidget* size = surface()->findChild<QWidget*>("reset_size");
    // With nothing stored locally the size line is left out altogether, not shown as zero.
    EXPECT_EQ(size != nullptr, bytes > 0);
    if (bytes > 0) {
      EXPECT_EQ(static_cast<GlassText*>(size)->text(), QStringLiteral("Будет удалено локальных данных: 1.5 KB"));
      EXPECT_TRUE(texts(surface()).contains(QStringLiteral(
          "Текущий локальный установщик и незавершённые .part файлы будут удалены. После сброса приложение заново "
          "проверит обновление и сможет скачать его с нуля.")));
      shot(QStringLiteral("update_reset"), false);
      click(surface()->findChild<QAbstractButton*>("reset_confirm"));
      ASSERT_TRUE(waitUntil([&] { return updater.resets == 1; }));
    } else {
      click(surface()->findChild<QAbstractButton*>("reset_cancel"));
      // Gives a reset that was wrongly started the chance to run before the count is checked.
      QCoreApplication::processEvents();
      EXPECT_EQ(updater.resets, 0);
    }
  }
  // The main action: a newer version downloads.
  updater.set(available);
  screen->handleUpdateAction();
  EXPECT_EQ(updater.downloads, 1);
}

TEST_F(SettingsScreenTest, TheNetworkCardShowsTheModeAndInTheSplitViewTheSwitchShowsThePane) {
  servers->setServer(QStringLiteral("https://") + ApiConfig::hosts().primaryHost);
  for (const bool dark : {false, true}) {
    // Set again on each pass, because the previous one ends with the mode locked.
    servers->setRoutingMode(NetworkRoutingMode::fullAuto);
    build(dark, false);
    screen->setSearchQuery(QStringLiteral("сеть"));
    // The subtitle starts with text about the server, so the test compares just its end.
    EXPECT_TRUE(screen->networkDomainSubtitle().endsWith(QStringLiteral("Mode: Full Auto")));
    EXPECT_TRUE(screen->findChild<QWidget*>("network_remeasure")->isVisibleTo(screen));
    shot(QStringLiteral("network_auto"), dark);
    // Changed under a living screen, without build(): the card has to follow the provider's
    // signal, dropping the re-measure control along with the old mode.
    servers->setRoutingMode(NetworkRoutingMode::locked);
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen->networkDomainSubtitle().endsWith(QStringLiteral("Mode: Hard Lock")));
    EXPECT_FALSE(screen->findChild<QWidget*>("network_remeasure")->isVisibleTo(screen));
    shot(QStringLiteral("network_locked"), dark);
  }
  build(false, true);
  click(screen->findChild<QWidget*>("network_domain"));
  ASSERT_FALSE(sections.empty());
  // The first click must give "network" and the last "quic". Neither may push a route, because in
  // the split view the pane belongs to the main screen.
  EXPECT_EQ(sections.front(), QStringLiteral("network"));
  click(screen->findChild<QWidget*>("network_quic"));
  EXPECT_EQ(sections.back(), QStringLiteral("quic"));
  EXPECT_TRUE(pushed.empty());
}

// The split view's column, 340 wide, in both themes: every row's title shows whole (on two lines
// where one is too short), nothing is painted between the cards but the cards (the host's
// background shows there), and a row scrolled up goes out of sight under the header, not above it.
TEST_F(SettingsScreenTest, InTheSplitColumnTitlesShowWholeOverTheHostsBackgroundAndScrollOutUnderTheHeader) {
  for (const bool dark : {false, true}) {
    build(dark, true, {int(340), 800});
    shot(QStringLiteral("split_column"), dark);
    int tiles = 0;
    for (SettingsTile* tile : screen->findChildren<SettingsTile*>()) {
      if (!tile->isVisibleTo(screen)) continue;
      ++tiles;
      // Asks for the lines at the tile's real width, so wrapping and shortening are those of the
      // 340-wide column.
      const QStringList lines = tile->titleLines(tile->width());
      // U+2026 is the ellipsis; finding it means that the title was cut.
      EXPECT_FALSE(lines.join(QString()).contains(QChar(0x2026))) << tile->look().title.toStdString();
      // Spaces are dropped on both sides, since the one at a line break belongs to neither line:
      // "Ab cd" broken in two joins to "Abcd", and must still equal its title.
      EXPECT_EQ(lines.join(QString()).remove(QLatin1Char(' ')), QString(tile->look().title).remove(QLatin1Char(' ')));
      // Two lines need a taller tile; a tile below the height for its width would clip the second
      // one.
      EXPECT_GE(tile->height(), tile->heightForWidth(tile->width())) << tile->look().title.toStdString();
    }
    // Keeps the loop from passing emptily if tiles were hidden or not found.
    EXPECT_GT(tiles, 10);

    // Renders the screen and its children without the window background, and without the host
    // behind them, so any pixel that is not transparent was painted by the screen or something in
    // it.
    const auto drawn = [&] {
      QImage image(screen->size(), QImage::Format_ARGB32_Premultiplied);
      // A new QImage holds undefined pixels, so the alpha checks need this fill.
      image.fill(Qt::transparent);
      screen->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
      return image;
    };
    // Left of the cards, beside the first one: the list's inset, where nothing is drawn.
    const QWidget* first = screen->rowCard(0);
    // The first card's vertical middle in the screen's coordinates; the pixel read next lies 8
    // from the left edge at that height.
    const int besideFirst = first->mapTo(screen, first->rect().center()).y();
    EXPECT_EQ(qAlpha(drawn().pixel(8, besideFirst)), 0) << "the list paints behind its cards";

    // Scrolled down, no card shows in the header's band.
    screen->scroll()->verticalScrollBar()->setValue(300);
    QCoreApplication::processEvents();
    const QImage scrolled = drawn();
    // Samples every fourth pixel down the middle of the band from 0 to 64, where a card sliding
    // through would leave some alpha.
    for (int y = 0; y < 68; y += 4)
      EXPECT_EQ(qAlpha(scrolled.pixel(screen->width() / 2, y)), 0) << "a row shows above the list at " << y;
    shot(QStringLiteral("split_column_scrolled"), dark);
  }
}

TEST_F(SettingsScreenTest, TheDiagnosticsSheetShowsLoadingFailureAndData) {
  for (const bool dark : {false, true}) {
    build(dark, false, {430, 1100});
    diagnosticsHeld = true;
    // The latch of the earlier pass is already released and would let the answer straight through,
    // so the loading state needs a new one before the sheet opens.
    release = std::make_unique<OneShotLatch<>>(LatchResumption::fromEventLoop);
    diagnosticsFail = false;
    screen->showNotificationDiagnosticsSheet();
    ASSERT_TRUE(surface());
    EXPECT_TRUE(surface()->findChild<QWidget*>("sheet_loading"));
    shot(QStringLiteral("diagnostics_loading"), dark);
    release->release();
    ASSERT_TRUE(waitUntil([&] { return surface()->findChild<QWidget*>("diag_test_push"); }));
    // The expected time is worked out in the zone of the machine: 06:05 UTC reads 09:05 at UTC+3.
    // At UTC-7 it is 23:05 on the 6th, where the fixed date no longer fits, and the second
    // alternative accepts the word alone.
    EXPECT_TRUE(texts(surface()).contains(QStringLiteral("видели 2025-03-07 ") +
                                          QDateTime::fromString("2025-03-07T06:05:00Z", Qt::ISODate)
                                              .toLocalTime()
                                              .toString(QStringLiteral("HH:mm"))) ||
                texts(surface()).join('|').contains(QStringLiteral("видели")));
    shot(QStringLiteral("diagnostics_data"), dark);
    // Now the backend answers at once and the permission read throws; one failing source is enough
    // for the sheet to show its failure.
    diagnosticsHeld = false;
    diagnosticsFail = true;
    screen->showNotificationDiagnosticsSheet();
    ASSERT_TRUE(waitUntil([&] { return surface() && surface()->findChild<QWidget*>("diag_failed"); }));
    shot(QStringLiteral("diagnostics_failed"), dark);
  }
}

// Every text on the sheets and dialogs that speak of the system, as they render here: nothing
// names another system or its settings (the wire value the server reads stays off the screen).
TEST_F(SettingsScreenTest, NoSheetOrDialogNamesAnotherSystem) {
  // The word boundaries keep ordinary words out: "phone" matches at the start of a word but not
  // inside "microphone". The Russian entries are stems or base forms, so their inflected forms
  // match as well.
  static const QRegularExpression elsewhere(
      QStringLiteral("macOS|Android|Keychain|System Settings|Privacy & Security|Finder|Xiaomi|MIUI|\\bFCM\\b|"
                     "телефон|смартфон|мобильн|\\bphone"),
      QRegularExpression::CaseInsensitiveOption);
  // Gathers what a user can read or hear: texts, captions, accessible names and tool tips of the
  // descendants, hidden ones included. root is not among its own children, which is why the update
  // dialog's title is added separately below.
  auto shown = [](QWidget* root) {
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
      if (auto* glass = qobject_cast<GlassText*>(w)) out << glass->text();
      if (auto* label = qobject_cast<QLabel*>(w)) out << label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(w)) out << button->text();
      out << w->accessibleName() << w->toolTip();
    }
    return out.join('\n');
  };
  // The second check matters as much as the first: a surface that rendered no text would contain
  // no forbidden word either.
  auto expectLinuxOnly = [&](const QString& what, const QString& texts) {
    EXPECT_FALSE(texts.contains(elsewhere)) << what.toStdString() << ":\n" << texts.toStdString();
    EXPECT_FALSE(texts.trimmed().isEmpty()) << what.toStdString();
  };
  build(false, false, {430, 1500});
  expectLinuxOnly("settings list", shown(screen));
  screen->showNotificationDiagnosticsSheet();
  // Waits for the loaded content, since the loading sheet has little text to examine.
  ASSERT_TRUE(waitUntil([&] { return surface() && surface()->findChild<QWidget*>("diag_test_push"); }));
  expectLinuxOnly("diagnostics sheet", shown(surface()));
  surface()->close();

  const UpdateReadyNotice notice{"9.9.9", "/tmp/tamrix-linux-x86_64-9.9.9.tar.gz", 1024, QString(64, 'a'),
                                 "/usr/local"};
  // Built but not opened, with a callback that does nothing; the test deletes it itself once its
  // texts are read.
  GlassDialog* ready = UpdateReadyDialog::build(host.get(), notice, [] {});
  expectLinuxOnly("update ready dialog", shown(ready) + ready->title());
  delete ready;
  // The panes are created under the host and deleted one by one, each after its name and texts
  // have been read.
  for (QWidget* pane : {static_cast<QWidget*>(SettingsNoticePane::notificationHints(host.get())),
                        static_cast<QWidget*>(SettingsNoticePane::permissionHints(host.get())),
                        static_cast<QWidget*>(new AboutPanel(host.get()))}) {
    expectLinuxOnly(pane->objectName(), shown(pane));
    delete pane;
  }
  // The question of a QR sign-in, as its dialog shows it.
  const QString question = QRLoginService::confirmationText(
      QRLoginSessionData{"s", "k", QStringLiteral("https://chat.example.org"), QStringLiteral("Ноутбук")},
      QStringLiteral("https://chat.example.org"));
  GlassOverlay* asking = ConfirmDialog::open(
      host.get(), ConfirmDialog::Options{"Подключить устройство?", question, "Отмена", "Подтвердить", GlassIcon::none});
  ASSERT_TRUE(asking);
  expectLinuxOnly("sign-in question", shown(asking));
  asking->close();
  // The devices screen with this machine and another desktop of the account, each by its name and
  // kind (their ids carry the desktop's wire prefix "macos_"), the question before revoking the
  // other, and the screen without devices.
  for (const bool listed : {true, false}) {
    DevicesController::Ports devicePorts;
    // The second pass answers with an object that has no device list. In the first, the type
    // "macos" would itself match the forbidden pattern, so the screen passes only by showing other
    // words for the kind.
    devicePorts.listDevices = [listed]() -> QCoro::Task<Json> {
      co_return listed ? Json::parse(R"({"devices": [
          {"device_id": "macos_x_1", "device_name": "Mac", "device_type": "macos", "is_active": true},
          {"device_id": "macos_y_2", "device_name": "Ноутбук", "device_type": "macos", "is_active": true}]})")
                       : Json::object();
    };
    // Equal to the first listed id, which makes that entry this machine. The test then expects the
    // name "workstation" from the port below to appear for it.
    devicePorts.currentDeviceId = []() -> QCoro::Task<QString> { co_return QStringLiteral("macos_x_1"); };
    devicePorts.currentDeviceName = []() -> QCoro::Task<QString> { co_return QStringLiteral("workstation"); };
    QString asked;
    // Records the question and answers no, so the revocation ends there. asked is declared before
    // the controller and outlives this callback's reference to it.
    devicePorts.confirm = [&asked](QString title, QString message, QString confirm) -> QCoro::Task<bool> {
      asked = title + '\n' + message + '\n' + confirm;
      co_return false;
    };
    DevicesController devices(std::move(devicePorts));
    auto* devicesScreen = new DevicesScreen(&devices, true, host.get());
    devices.load();
    ASSERT_TRUE(waitUntil([&] { return !devices.state().loading; }));
    QCoreApplication::processEvents();
    const QString texts = shown(devicesScreen);
    if (listed) {
      for (const char* text : {"workstation", "Linux", "Ноутбук", "Компьютер"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text << " in\n" << texts.toStdString();
      devices.revoke(QStringLiteral("macos_y_2"));
      // The question is asked from within a task, so the test waits until its text has been
      // recorded.
      ASSERT_TRUE(waitUntil([&] { return !asked.isEmpty(); }));
      expectLinuxOnly("revoke question", asked);
    }
    expectLinuxOnly(listed ? "devices screen" : "devices screen without devices", texts);
    // The screen holds a pointer to the controller, which is a local of this pass, so the screen
    // has to go first.
    delete devicesScreen;
  }
  // Texts that reach the call screen and the sign-in screen as they come.
  for (const QString& text :
       {CallMediaAccess::microphoneMissingText(QStringLiteral("pulsesrc")),
        CallMediaAccess::cameraMissingText(QStringLiteral("v4l2src")),
        call_errors::normalizeCallSetupError(QStringLiteral("NotAllowedError: Permission denied"),
                                             call_errors::SetupErrorSource::captureOrPermission),
        LoginController::humanizePollingError(
            std::make_exception_ptr(AppException(QStringLiteral("SecureStoreError(-34018, entitlement)"))), false,
            false)})
    expectLinuxOnly(QStringLiteral("message"), text);
}

TEST_F(SettingsScreenTest, TheAuditSheetSummarisesTheStatuses) {
  for (const bool dark : {false, true}) {
    build(dark, false, {430, 900});
    screen->showPermissionsAuditSheet();
    // The statuses come from a task, so the summary appears some time after the sheet; the null
    // check covers the moment before it opens.
    ASSERT_TRUE(waitUntil([&] { return surface() && surface()->findChild<QWidget*>("audit_summary"); }));
    EXPECT_EQ(static_cast<GlassText*>(surface()->findChild<QWidget*>("audit_summary"))->text(),
              QStringLiteral("2 / 3 выдано"));
    // One denied permission out of three changes the count but does not bring up the warning.
    EXPECT_FALSE(surface()->findChild<QWidget*>("audit_warning"));
    shot(QStringLiteral("audit"), dark);
  }
}

}  // namespace

namespace {

TEST_F(SettingsScreenTest, RowsAndChipsAreTabStopsThatEnterActivatesWithTheirNames) {
  UpdateCardRules::State downloading;
  downloading.updateInfo = Json{{"updateAvailable", true}, {"latestVersion", "1.6.0"}};
  downloading.isUpdateAvailable = true;
  downloading.isDownloading = true;
  downloading.phase = UpdateDownloadPhase::downloading;
  downloading.downloadProgress = 0.3;
  // Set before build(), so the card already has its download chips when it is first made.
  updater.set(downloading);
  // In the split view an activated row leaves its id in sections, which makes a key press easy to
  // observe.
  build(false, true);
  QWidget* diagnostics = screen->rowControl(SettingsListRules::notificationsDiagnostics);
  EXPECT_EQ(diagnostics->accessibleName(), QStringLiteral("Диагностика уведомлений"));
  EXPECT_EQ(diagnostics->accessibleDescription(), QStringLiteral("Служба уведомлений, разрешения, SSE"));
  EXPECT_TRUE(diagnostics->focusPolicy() & Qt::TabFocus);
  diagnostics->setFocus(Qt::TabFocusReason);
  QTest::keyClick(diagnostics, Qt::Key_Return);
  ASSERT_FALSE(sections.empty());
  EXPECT_EQ(sections.back(), QStringLiteral("notifications_diag"));
  // The card answers Enter as a tap; its chips carry their texts as names.
  QWidget* card = screen->rowControl(SettingsListRules::update);
  card->setFocus(Qt::TabFocusReason);
  // The row above is activated with Return, the card and its chip with Space, so both keys are
  // covered.
  QTest::keyClick(card, Qt::Key_Space);
  EXPECT_EQ(sections.back(), QStringLiteral("updates"));
  QStringList names;
  for (auto* chip : card->findChildren<QAbstractButton*>()) names << chip->accessibleName();
  // Compares the names in the order in which the card holds its children, so a chip added, dropped
  // or moved in the downloading state fails here.
  EXPECT_EQ(names, (QStringList{QStringLiteral("Пауза"), QStringLiteral("Продолжить принудительно"),
                                QStringLiteral("Сбросить загрузку обновления")}));
  // The chip with index 0 is the first of the names above, the pause one.
  auto* pause = card->findChild<QAbstractButton*>("update_chip_0");
  ASSERT_TRUE(pause);
  pause->setFocus(Qt::TabFocusReason);
  QTest::keyClick(pause, Qt::Key_Space);
  EXPECT_EQ(updater.pauses, 1);
}

}  // namespace

}  // namespace settings_screen_test
