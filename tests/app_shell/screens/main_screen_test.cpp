/*
 * Drives a real MainScreen inside a GlassThemeHost, 480×860 for the narrow layout and 1280×800 for
 * the split one, and checks what it shows, routes and stores. The fixture's open() wires the
 * screen's ports to recorders held by the fixture, so a test acts through clicks, setPageSpec() or
 * a provider and then reads what was recorded. Recorders and services outlive each screen, so a
 * test that opens several screens clears a recorder first or compares with an earlier count. Time
 * comes from a ManualClock, while results that arrive through the event loop are awaited with
 * waitUntil(). Several tests repeat their checks in the dark and the light theme.
 */
#include "app_shell/screens/main_screen.h"

#include "app_shell/screens/desktop_split_view.h"
#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/accounts/widgets/header_actions.h"
#include "platform/preferences.h"
#include "providers/chat_folder_provider.h"
#include "providers/language_provider.h"
#include "providers/service_announcement_provider.h"
#include "providers/theme_provider.h"
#include "screens/settings/panes/about_panel.h"
#include "screens/settings/panes/device_link_pane.h"
#include "screens/settings/panes/language_pane.h"
#include "screens/settings/panes/settings_notice_pane.h"
#include "screens/settings/panes/storage_pane.h"
#include "screens/settings/panes/update_files_pane.h"
#include "services/host/parallax_provider.h"
#include "services/media/avatar_cache_service.h"
#include "services/notifications/app_notification_service.h"
#include "services/search/recent_input_history_service.h"
#include "support/event_loop.h"
#include "support/manual_brightness.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/app_bar/derureru_nav_bar.h"
#include "widgets/app_bar/searchable_glass_app_bar.h"
#include "widgets/call_history_filter_toggle.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/notifications/service_announcement_banner.h"
#include "widgets/theme/glass_theme_follower.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::saveScreenshot;
using tamrix::testing::waitUntil;

// Gathers glass texts first and button texts second, so the order is not the order on screen. The
// search goes through all descendants, hidden ones included, but leaves out root itself: a text
// found here exists, yet need not be visible.
QStringList textsIn(const QWidget* root) {
  QStringList texts;
  for (const GlassText* t : root->findChildren<GlassText*>()) texts << t->text();
  for (const QAbstractButton* b : root->findChildren<QAbstractButton*>()) texts << b->text();
  return texts;
}

// Matches a case-sensitive part of a text, so a label with an icon or a longer sentence around the
// needle still counts. An empty list gives false.
bool anyContains(const QStringList& texts, const QString& needle) {
  return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(needle); });
}

// The chat service's contact request stream, as the screen subscribes to it.
class Requests : public QObject {
  Q_OBJECT
public:
  // The receiver lives in the same thread, so its handler has run by the time push() returns. That
  // lets the contact test look for the sheet on the very next line.
  void push(const Json& event) { Q_EMIT request(event); }
Q_SIGNALS:
  void request(const tamrix::Json& event);
};

// Gives a spec for the main screen with only the tab and the section chosen. The tab is passed on
// unchecked, which lets a test ask for one out of range, and a test that needs a chat id or title
// edits the args afterwards.
PageSpec mainPage(int64_t tab, std::optional<QString> section = std::nullopt) {
  PageSpec page;
  page.screen = ScreenKind::main;
  page.pageKey = QStringLiteral("main_screen");
  MainScreenArgs args;
  args.tab = tab;
  args.section = section;
  page.args = args;
  return page;
}

// Owns the window and all that the screen borrows by pointer or captures through the lambdas. The
// window has to go before those members do, which TearDown() sees to.
class MainScreenTest : public ::testing::Test {
protected:
  // Makes the fixture's toasts the global instance, so that a toast raised inside a pane can be
  // read from the toasts member.
  void SetUp() override { AppNotificationService::setInstance(&toasts); }
  void TearDown() override {
    // Takes the screen along, since adding it to the host's layout made it the host's child. A
    // test that never called open() leaves host null, and deleting null does nothing.
    delete host;
    // Cleared once no widget of the window is left, and before toasts itself is destroyed.
    AppNotificationService::setInstance(nullptr);
  }

  // Replaces the window by a new one with a new screen, which the host owns; pointers into the
  // previous screen are dead afterwards. The optional services announcements and parallax, and the
  // reduceMotion flag, are read during this call, so a test sets them before it.
  MainScreen* open(const PageSpec& page, QSize size, bool dark = true) {
    delete host;
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = reduceMotion;
    // Kept for the header menu's isDark port, which asks for the theme later than this call.
    darkTheme = dark;
    host = new GlassThemeHost(style);
    host->resize(size);
    // A layout built with a widget as its parent installs itself there, so host->layout() below
    // returns this one and the host frees it. With no margins the screen fills the host, and the
    // size passed in is the screen's own.
    new QVBoxLayout(host);
    host->layout()->setContentsMargins(0, 0, 0, 0);
    MainScreen::Services services;
    services.clock = &clock;
    services.folders = &folders;
    services.searchHistory = searchHistory.get();
    // Records the wish and switches nothing. A test plays the router's answer itself by calling
    // setPageSpec().
    services.ports.goToTab = [this](int index) { routed.push_back(index); };
    services.ports.markMissedViewed = [this] { ++missedViewed; };
    // Finishes without suspending. The counter is also the contact test's sign that the steps
    // after the first frame have run.
    services.ports.refreshUnread = [this]() -> QCoro::Task<void> {
      ++refreshes;
      co_return;
    };
    // Ties the connection to the context object, so it ends when that object is destroyed. As
    // requests_ outlives the screens, a handler without this tie could still be called for a
    // screen that open() has replaced.
    services.subscribeContactRequests = [this](QObject* context, std::function<void(const Json&)> onEvent) {
        return QObject::connect(&requests_, &Requests::request, context, std::move(onEvent));
    };
    // Each factory is called with the parent for its pane. The id "bogus" is left unregistered on
    // purpose: the split test expects the general settings text for it.
    services.sections.add(QStringLiteral("about"), [](QWidget* parent) { return new AboutPanel(parent); });
    services.sections.add(QStringLiteral("updates"), [this](QWidget* parent) {
      return new UpdateFilesPane(nullptr, updatesFolder, parent);
    });
    services.sections.add(QStringLiteral("language"),
                          [this](QWidget* parent) { return new LanguagePane(languages.get(), parent); });
    services.sections.add(QStringLiteral("device_link"), [this](QWidget* parent) {
      return new DeviceLinkPane([this](const QString& location) { pushedRoutes.push_back(location); }, parent);
    });
    services.sections.add(QStringLiteral("notifications_diag"),
                          [](QWidget* parent) { return SettingsNoticePane::notificationHints(parent); });
    services.sections.add(QStringLiteral("permissions"),
                          [](QWidget* parent) { return SettingsNoticePane::permissionHints(parent); });
    // Only the temporary folder is supplied, so the clear-cache test can judge the outcome by a
    // file it placed there.
    services.sections.add(QStringLiteral("storage"), [this](QWidget* parent) {
      return new StoragePane(StoragePane::Services{nullptr, nullptr, tempFolder, {}}, parent);
    });
    services.avatars = &avatars;
    // The screen supplies isSplit, on which the profile's route depends. Both go and push land in
    // headerRoutes, and the "push " prefix keeps them apart: "push /profile" is a page pushed on
    // top, "/?tab=3&section=profile" a plain change of location.
    services.headerActions = [this](std::function<bool()> isSplit) {
      HeaderActionsController::Ports ports;
      ports.isSplitLayout = std::move(isSplit);
      ports.isDark = [this] { return darkTheme; };
      ports.go = [this](const QString& location) { headerRoutes.push_back(location); };
      ports.push = [this](const QString& location, const Json&) { headerRoutes.push_back(QStringLiteral("push ") + location); };
      return new HeaderActionsController(std::move(ports));
    };
    // Null unless the test created the provider before open(); the same holds for parallax below.
    services.announcements = announcements.get();
    services.parallax = parallax.get();
    // Read anew at each call, so a test can flip the flag while the screen is open, unlike the
    // pointers above.
    services.parallaxSetting = [this] { return parallaxSetting; };
    // Returns true as a browser that took the link would, and opens nothing.
    services.openUrl = [this](const QUrl& url) {
      opened.push_back(url.toString());
      return true;
    };
    screen = new MainScreen(page, std::move(services));
    host->layout()->addWidget(screen);
    host->show();
    return screen;
  }

  // Declaration order matters from here on: the toasts and avatars are built from the clock, the
  // paths from dir, and the language and search services from their preferences. Destruction runs
  // the other way round, so each user goes before what it uses.
  ManualClock clock;
  AppNotificationService toasts{clock};
  AvatarCacheService avatars{QString(), clock};
  ChatFolderProvider folders;
  Requests requests_;
  tamrix::testing::TempDir dir;
  // Neither this folder nor tempFolder is made here; a test that needs files in one creates it
  // first.
  QString updatesFolder = dir.path() + QStringLiteral("/updates");
  QString tempFolder = dir.path() + QStringLiteral("/tmp");
  GlassThemeHost* host = nullptr;
  // Owned by host and replaced by each open(), so it must not be used after the host is deleted.
  MainScreen* screen = nullptr;
  std::vector<int> routed;
  std::vector<QString> headerRoutes;
  std::vector<QString> opened;
  std::vector<QString> pushedRoutes;
  bool darkTheme = true;
  // On by default, so that screens hold still; the parallax test turns it off before opening.
  bool reduceMotion = true;
  std::unique_ptr<ParallaxProvider> parallax;
  bool parallaxSetting = true;
  int missedViewed = 0;
  // Each preferences store gets a folder of its own under dir, so the language, the search
  // history, the announcements and the theme don't share one.
  std::unique_ptr<platform::Preferences> languagePrefs = platform::Preferences::open(dir.path() + QStringLiteral("/lang"));
  std::unique_ptr<LanguageProvider> languages = std::make_unique<LanguageProvider>(*languagePrefs);
  // Stays null except in the banner test. It is declared before announcements, which refers to it
  // and so has to be destroyed first.
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<ServiceAnnouncementProvider> announcements;
  // Never reset between screens: compare it with a value taken before open().
  int refreshes = 0;
  std::unique_ptr<platform::Preferences> historyPrefs =
      platform::Preferences::open(dir.path() + QStringLiteral("/history"));
  std::unique_ptr<RecentInputHistoryService> searchHistory = std::make_unique<RecentInputHistoryService>(*historyPrefs);
};

TEST_F(MainScreenTest, NarrowWindowBuildsTabsOnFirstVisitAndTheBarRoutes) {
  for (bool dark : {true, false}) {
    // The recorder survives open(), so the dark pass's click would otherwise still be in it for
    // the light pass.
    routed.clear();
    open(mainPage(7), {480, 860}, dark);
    EXPECT_FALSE(screen->isSplit());
    // The spec asked for tab 7, but the tabs run from 0 to 3; the screen is expected to land on
    // the last one.
    EXPECT_EQ(screen->controller().activeTab(), 3);
    EXPECT_TRUE(screen->navBar()->isVisible());
    EXPECT_EQ(screen->headerHeight(), 68);
    // Tabs not yet visited have no content at all: after opening on tab 3 the pointers for 0, 1
    // and 2 are null.
    for (int tab = 0; tab < 4; ++tab) EXPECT_EQ(screen->tabContent(tab) != nullptr, tab == 3) << tab;
    // The active tab on the bar does nothing; another tab goes through the router.
    QTest::mouseClick(screen->navBar(), Qt::LeftButton, {}, screen->navBar()->slotRect(3).center().toPoint());
    EXPECT_TRUE(routed.empty());
    QTest::mouseClick(screen->navBar(), Qt::LeftButton, {}, screen->navBar()->slotRect(1).center().toPoint());
    EXPECT_EQ(routed, std::vector<int>{1});
    // The click was only recorded, so the bar still needs the new page spec before it shows tab 1
    // as current.
    screen->setPageSpec(mainPage(1));
    EXPECT_EQ(screen->navBar()->currentIndex(), 1);
    EXPECT_TRUE(screen->tabContent(1));
    EXPECT_TRUE(screen->tabContent(1)->isVisibleTo(screen));
    // The tab left behind keeps its content and is merely hidden. isVisibleTo() asks about the
    // widget relative to the screen, whatever the state of the window around it.
    EXPECT_FALSE(screen->tabContent(3)->isVisibleTo(screen));
    EXPECT_FALSE(saveScreenshot(host, dark ? "main_narrow_dark" : "main_narrow_light").isEmpty());
  }
}

TEST_F(MainScreenTest, SplitWindowShowsPillsAndSettingsSections) {
  for (bool dark : {true, false}) {
    const QString theme = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    // The folders provider is shared by both passes, so the second would start with the folders of
    // the first and the check without folders would fail.
    folders.setFoldersData({}, false);
    open(mainPage(0), {1280, 800}, dark);
    ASSERT_TRUE(screen->isSplit());
    ASSERT_TRUE(screen->splitView());
    EXPECT_FALSE(screen->navBar()->isVisible());
    EXPECT_EQ(screen->splitView()->masterPane(0)->width(), 340);
    EXPECT_TRUE(screen->header()->findChild<QWidget*>(QStringLiteral("tab_pills")));
    EXPECT_TRUE(anyContains(textsIn(screen->splitView()->detailContent()), QStringLiteral("Выберите чат")));
    EXPECT_FALSE(saveScreenshot(host, QStringLiteral("main_split") + theme).isEmpty());

    // The active chats pill opens the folders menu only when folders exist.
    auto* chats = screen->header()->findChild<AppButton*>(QStringLiteral("tab_pill_0"));
    ASSERT_TRUE(chats);
    // With no folders the click must leave the menu unopened.
    chats->click();
    EXPECT_FALSE(screen->foldersMenu());
    // The second folder has a text id and no name; the "Папка" looked for below is the label it
    // gets instead.
    folders.setFoldersData({Json{{"id", 7}, {"name", "Работа"}}, Json{{"id", "8"}}}, true);
    // Looked up again because a folder change may rebuild the header, which would leave the
    // earlier pointer dangling.
    chats = screen->header()->findChild<AppButton*>(QStringLiteral("tab_pill_0"));
    chats->click();
    ASSERT_TRUE(screen->foldersMenu());
    const QStringList items = textsIn(screen->foldersMenu());
    for (const char* item : {"Все", "Работа", "Папка", "Архив", "Создать папку"})
      EXPECT_TRUE(anyContains(items, QString::fromUtf8(item))) << item;
    EXPECT_FALSE(saveScreenshot(host->window(), QStringLiteral("folders_menu") + theme).isEmpty());
    if (auto* overlay = host->findChild<GlassOverlay*>()) overlay->close();

    // The current choice is highlighted; a folder id of "7.0" reads as 7.
    auto highlighted = [&] {
      // Reads whichever menu is open now, so it can be used again after each openFoldersMenu().
      QStringList marked;
      for (const QAbstractButton* row : screen->foldersMenu()->findChildren<QAbstractButton*>())
        if (row->isChecked()) marked << row->text();
      return marked;
    };
    EXPECT_EQ(highlighted(), QStringList{QStringLiteral("Все")});
    folders.setFoldersData({Json{{"id", 7}, {"name", "Работа"}}, Json{{"id", "7.0"}, {"name", "Копия"}}, Json{{"id", "8"}}}, true);
    // Both 7 and "7.0" match this choice, so two rows are marked, in the order of the folders.
    folders.setFolder(7);
    screen->openFoldersMenu(screen->header());
    ASSERT_TRUE(screen->foldersMenu());
    EXPECT_EQ(highlighted(), (QStringList{QStringLiteral("Работа"), QStringLiteral("Копия")}));
    if (auto* overlay = host->findChild<GlassOverlay*>()) overlay->close();
    // No id together with true selects the archive; no id alone, as at the end of this block,
    // selects all chats again.
    folders.setFolder(std::nullopt, true);
    screen->openFoldersMenu(screen->header());
    EXPECT_EQ(highlighted(), QStringList{QStringLiteral("Архив")});
    if (auto* overlay = host->findChild<GlassOverlay*>()) overlay->close();
    // Puts the choice back to all chats, which the second theme's pass expects to find marked.
    folders.setFolder(std::nullopt);

    // The title has to equal one whole text of the pane, while shows may be a part of one.
    struct Section {
      const char* id;
      const char* title;
      const char* shows;
    };
    // Written anew in each pass, since the pane's delete button removes the file at the end of the
    // pass.
    QDir().mkpath(updatesFolder);
    QFile old(updatesFolder + QStringLiteral("/tamrix-linux-x86_64-1.4.0.tar.gz"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("installer");
    old.close();
    const Section sections[] = {
        {"bogus", "Настройки", "Выберите пункт слева для управления этим разделом."},
        {"about", "О приложении", "История изменений"},
        {"updates", "Проверить обновления", "Скачан ранее"},
        {"storage", "Хранилище", "Очистить кэш"},
        {"language", "Язык", "🇷🇺  Русский"},
        {"device_link", "Подключить устройство", "Подключение второго устройства через QR-код."},
        {"notifications_diag", "Диагностика уведомлений", "Звуки уведомлений"},
        {"permissions", "Проверка разрешений", "Для обнаружения устройств"},
    };
    for (const Section& section : sections) {
      screen->setPageSpec(mainPage(3, QString::fromLatin1(section.id)));
      // Fetched after each change of section, as the pane of the section before may be gone.
      QWidget* detail = screen->splitView()->detailContent();
      ASSERT_TRUE(detail) << section.id;
      const QStringList texts = textsIn(detail);
      EXPECT_TRUE(texts.contains(QString::fromUtf8(section.title))) << section.id;
      EXPECT_TRUE(anyContains(texts, QString::fromUtf8(section.shows))) << section.id << " " << texts.join("|").toStdString() << " " << detail->objectName().toStdString();
      QCoreApplication::processEvents();  // the new pane's layout settles before it is drawn
      EXPECT_FALSE(saveScreenshot(host, QStringLiteral("split_") + QLatin1String(section.id) + theme).isEmpty());
    }
    // The old installer without an updater: only its delete button.
    screen->setPageSpec(mainPage(3, QStringLiteral("updates")));
    auto* action = screen->splitView()->detailContent()->findChild<AppButton*>(QStringLiteral("artifact_action"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), QStringLiteral("Удалить локальный файл"));
    action->click();
    // The file has to be gone as soon as click() returns; the pane's empty-list text may come
    // later, hence the wait below.
    EXPECT_FALSE(QFile::exists(updatesFolder + QStringLiteral("/tamrix-linux-x86_64-1.4.0.tar.gz")));
    ASSERT_TRUE(waitUntil([&] {
      return anyContains(textsIn(screen->splitView()->detailContent()), QStringLiteral("Локальных файлов обновлений пока нет."));
    }));
  }
}

TEST_F(MainScreenTest, ChatIdFromOutsideSwitchesToChatsAndOpensTheConversation) {
  // Starts on tab 2 while the next spec names tab 3, so ending on tab 0 can only come from the
  // chat id, which outranks the tab asked for.
  open(mainPage(2), {1280, 800});
  PageSpec page = mainPage(3);
  // A reference into the page's variant, so the edits reach the spec passed below. std::get would
  // throw if the variant held other args, but mainPage() always stores MainScreenArgs.
  auto& args = std::get<MainScreenArgs>(page.args);
  args.chatId = 42;
  args.title = QStringLiteral("Чат");
  screen->setPageSpec(page);
  EXPECT_EQ(screen->controller().activeTab(), 0);
  EXPECT_EQ(screen->splitView()->controller().selectedChatId(), 42);
  EXPECT_EQ(screen->splitView()->detailContent()->objectName(), QStringLiteral("conversation"));
}

TEST_F(MainScreenTest, TheHeaderCarriesTheAccountMenuAndItsProfileFollowsTheLayout) {
  // Narrow: the profile is a page of its own; split: the settings tab's profile section.
  const std::pair<QSize, QString> layouts[] = {{{480, 860}, QStringLiteral("push /profile")},
                                               {{1280, 800}, QStringLiteral("/?tab=3&section=profile")}};
  for (const auto& [size, route] : layouts) {
    // Emptied for each layout, because the comparison below expects exactly one route.
    headerRoutes.clear();
    open(mainPage(1), size);
    HeaderActions* actions = screen->headerActions();
    ASSERT_TRUE(actions);
    EXPECT_TRUE(actions->isVisibleTo(screen->header()));
    // The header's rebuilds (a tab change) keep the same controls.
    screen->setPageSpec(mainPage(2));
    // Compares pointers: the controls must be the same object after the rebuild, not equal new
    // ones, so a menu or state they hold is not lost.
    EXPECT_EQ(screen->headerActions(), actions);
    EXPECT_TRUE(actions->isVisibleTo(screen->header()));
    actions->controller().choose(HeaderMenuAction::profile);
    EXPECT_EQ(headerRoutes, std::vector<QString>{route}) << size.width();
  }
}

TEST_F(MainScreenTest, TheAnnouncementBannerSitsBelowTheHeaderUntilClosed) {
  prefs = platform::Preferences::open(dir.path() + QStringLiteral("/prefs"));
  ASSERT_TRUE(prefs);
  // Has to exist before open(), which passes on the bare pointer. One provider serves both passes.
  announcements = std::make_unique<ServiceAnnouncementProvider>(*prefs);
  for (bool dark : {true, false}) {
    opened.clear();
    open(mainPage(0), {1280, 800}, dark);
    ServiceAnnouncementBanner* banner = screen->announcementBanner();
    ASSERT_TRUE(banner);
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(banner->height(), 0);

    // The title is a number and there is no body text, so the checks below expect "42" and the
    // built-in sentence about calls.
    announcements->showAnnouncement(Json{{"title", 42}, {"downloadUrl", "https://tamrix.example/get"}});
    ASSERT_TRUE(banner->isVisible());
    // The header is 68 high, so the banner begins right where it ends.
    EXPECT_EQ(banner->geometry().top(), 68);
    EXPECT_EQ(banner->width(), screen->width());
    EXPECT_GT(banner->height(), 0);
    const QStringList texts = textsIn(banner);
    for (const char* text : {"42", "Для работы звонков необходимо обновить приложение.", "🌐 Сайт"})
      EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    QCoreApplication::processEvents();
    EXPECT_FALSE(saveScreenshot(host, dark ? "banner_dark" : "banner_light").isEmpty());
    banner->siteButton()->click();
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("https://tamrix.example/get")});

    // Only web links go to the browser.
    announcements->showAnnouncement(Json{{"downloadUrl", "file:///etc/passwd"}});
    banner->siteButton()->click();
    // Still the one link from before: the click on a file: address added nothing.
    EXPECT_EQ(opened.size(), 1u);

    banner->closeButton()->click();
    EXPECT_TRUE(announcements->dismissed());
    EXPECT_FALSE(banner->isVisible());
    // A closed banner gives its space back rather than only turning invisible.
    EXPECT_EQ(banner->height(), 0);
    // A new announcement shows again with its own content.
    announcements->showAnnouncement(Json{{"title", "Второе"}});
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(textsIn(banner).contains(QStringLiteral("Второе")));
    // Leaves the shared provider dismissed, so the next pass's screen opens with a hidden banner,
    // as its first checks demand.
    announcements->dismiss();
  }
}

TEST_F(MainScreenTest, ThePanesActOnTheirSections) {
  open(mainPage(3, QStringLiteral("language")), {1280, 800});
  auto* pane = screen->splitView()->detailContent()->findChild<LanguagePane*>();
  ASSERT_TRUE(pane);
  EXPECT_TRUE(pane->row(AppLanguage::ru)->isChecked());
  // The mark follows the provider, not the click.
  pane->row(AppLanguage::de)->click();
  ASSERT_TRUE(waitUntil([&] { return languages->currentLanguage() == AppLanguage::de; }));
  EXPECT_TRUE(pane->row(AppLanguage::de)->isChecked());
  EXPECT_FALSE(pane->row(AppLanguage::ru)->isChecked());
  pane->row(AppLanguage::ru)->click();
  ASSERT_TRUE(waitUntil([&] { return languages->currentLanguage() == AppLanguage::ru; }));
  EXPECT_TRUE(pane->row(AppLanguage::ru)->isChecked());

  screen->setPageSpec(mainPage(3, QStringLiteral("device_link")));
  QWidget* detail = screen->splitView()->detailContent();
  detail->findChild<QAbstractButton*>(QStringLiteral("device_link_scan"))->click();
  detail->findChild<QAbstractButton*>(QStringLiteral("device_link_new"))->click();
  // Opening the pages is left to the port, and the order shows which button asked for which.
  EXPECT_EQ(pushedRoutes, (std::vector<QString>{QStringLiteral("/device-link/scan"), QStringLiteral("/device-link/new")}));

  // The media library card shows the library in the pane, at full width.
  screen->setPageSpec(mainPage(3, QStringLiteral("storage")));
  auto* storage = screen->splitView()->detailContent()->findChild<StoragePane*>();
  ASSERT_TRUE(storage);
  auto* library = storage->findChild<GlassCard*>(QStringLiteral("media_library_card"));
  ASSERT_TRUE(library);
  library->pressHost();
  // No factory is registered here for media_library, so the result is judged by the section id and
  // by the name of the detail widget, not by a pane's content.
  EXPECT_EQ(screen->splitView()->controller().settingsSection(), QStringLiteral("media_library"));
  EXPECT_EQ(screen->splitView()->detailContent()->objectName(), QStringLiteral("section_media_library"));
}

TEST_F(MainScreenTest, TheNarrowCallsTitleCarriesTheMissedOnlySwitch) {
  open(mainPage(1), {480, 860});
  // Searches the header at each use, because a rebuild may replace the switch and a kept pointer
  // would then dangle.
  auto toggle = [&] { return screen->header()->findChild<CallHistoryFilterToggle*>(); };
  ASSERT_TRUE(toggle());
  EXPECT_FALSE(toggle()->missedOnly());
  EXPECT_EQ(toggle()->toolTip(), QStringLiteral("Только пропущенные"));
  // Stands for the calls list reporting its count; the title's switch must pick it up.
  screen->controller().reportMissedCount(3);
  ASSERT_TRUE(toggle());
  EXPECT_EQ(toggle()->missedCount(), 3);
  EXPECT_FALSE(saveScreenshot(host, "main_narrow_calls_filter").isEmpty());
  toggle()->click();
  ASSERT_TRUE(waitUntil([&] { return screen->controller().missedOnly(); }));
  // Switching it on marks the missed calls viewed.
  EXPECT_EQ(missedViewed, 1);
  ASSERT_TRUE(toggle());
  EXPECT_TRUE(toggle()->missedOnly());
  EXPECT_EQ(toggle()->toolTip(), QStringLiteral("Показать все звонки"));
  toggle()->click();
  ASSERT_TRUE(waitUntil([&] { return !screen->controller().missedOnly(); }));
  // Switching the filter off does not mark the calls viewed a second time.
  EXPECT_EQ(missedViewed, 1);
  // Typing a search rebuilds the header with the switch left out each time: none is kept.
  screen->header()->openSearch();
  for (const char* text : {"a", "an", "ann"}) screen->header()->typeText(QString::fromLatin1(text));
  // Widgets given to deleteLater() stay listed until their deferred delete runs. Without this
  // flush, switches already discarded would be counted below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const auto all = QApplication::allWidgets();
  // allWidgets() covers the whole application, hidden and parentless widgets included, so a switch
  // left behind by a rebuild shows up even outside the header.
  EXPECT_LE(std::count_if(all.begin(), all.end(),
                          [](QWidget* w) { return qobject_cast<CallHistoryFilterToggle*>(w) != nullptr; }),
            1);
  screen->header()->closeSearch();
  // Other tabs, and the split layout, have none.
  screen->setPageSpec(mainPage(2));
  EXPECT_FALSE(toggle());
  open(mainPage(1), {1280, 800});
  EXPECT_FALSE(toggle());
}

TEST_F(MainScreenTest, TheHeaderSearchRemembersItsQueriesPerTabAndOffersThemAgain) {
  open(mainPage(0), {480, 860});
  SearchableGlassAppBar* bar = screen->header();
  bar->openSearch();
  bar->typeText(QStringLiteral("  отчёт "));
  bar->closeSearch();
  // Closing the search stores the query, with the spaces around it trimmed: "  отчёт " becomes
  // "отчёт".
  EXPECT_EQ(searchHistory->entries(screen->controller().historyKey()), QStringList{QStringLiteral("отчёт")});
  bar->openSearch();
  bar->showSearchHistory();
  EXPECT_TRUE(host->findChild<QWidget*>(QStringLiteral("search_history_panel")));
  bar->closeSearch();
  // Another tab keeps its own.
  screen->setPageSpec(mainPage(2));
  bar->openSearch();
  bar->typeText(QStringLiteral("Анна"));
  bar->closeSearch();
  EXPECT_EQ(searchHistory->entries(screen->controller().historyKey()), QStringList{QStringLiteral("Анна")});
  // The key carries the tab's index, so tab 0 can be read while tab 2 is active. Its list must not
  // have gained the other tab's query.
  EXPECT_EQ(searchHistory->entries(QStringLiteral("main_tab_search_0")), QStringList{QStringLiteral("отчёт")});
}

TEST_F(MainScreenTest, TheHeaderAndTheBarFollowThePointerWhileParallaxIsOn) {
  parallax = std::make_unique<ParallaxProvider>(clock);
  reduceMotion = false;
  open(mainPage(0), {480, 860});
  ASSERT_TRUE(screen->parallaxOn());
  EXPECT_TRUE(parallax->enabled());
  EXPECT_EQ(screen->header()->pos(), QPoint(0, 0));
  // Kept as the base for the shift, and to see later that the bar returns to this very place.
  const QPoint barRest = screen->navBar()->pos();
  // The pointer rests at the bottom-right corner, over a widget that tracks no pointer.
  QWidget* under = screen->tabContent(0);
  ASSERT_TRUE(under);
  // The last pixel inside the host, as coordinates run from 0 to size minus one.
  const QPoint corner(host->width() - 1, host->height() - 1);
  QImage frame(host->size(), QImage::Format_ARGB32_Premultiplied);
  // Draws the whole window into an image, so the frame counts don't depend on when the platform
  // delivers paint events.
  auto paint = [&] {
    QPainter p(&frame);
    host->render(&p);
  };
  // The first paint builds the header's frame, so the count taken next already includes it and any
  // later growth is a real rebuild.
  paint();
  const int headerFrames = screen->header()->frameRebuildCount();
  for (int i = 0; i < 40 && screen->header()->pos().x() < 2; ++i) {
    // Moves time on by one publishing interval per step, so the provider can pass on a new
    // position. The limit of 40 steps turns a header that never moves into a failed check instead
    // of an endless loop.
    clock.advance(std::chrono::milliseconds(ParallaxProvider::kPublishEveryMs));
    // The event goes straight to the tab's content, so the corner is converted to that widget's
    // coordinates, while the global position stays the corner itself.
    const QPointF local = under->mapFrom(host, corner);
    QMouseEvent move(QEvent::MouseMove, local, host->mapToGlobal(QPointF(corner)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(under, &move);
    paint();
  }
  // The header moved as a whole: its frame was painted once, then copied on every step.
  EXPECT_EQ(screen->header()->frameRebuildCount(), headerFrames);
  // Right and down, never past factor x shift (0.5 x 8 for the header, 0.4 x 6 for the bar).
  EXPECT_GE(screen->header()->pos().x(), 2);
  EXPECT_GE(screen->header()->pos().y(), 2);
  // The header's limit is 0.5 × 8 = 4 pixels.
  EXPECT_LE(screen->header()->pos().x(), 4);
  EXPECT_GT(screen->navBar()->pos().x(), barRest.x());
  // The bar's limit is 0.4 × 6 = 2.4, which in whole pixels can't exceed 3.
  EXPECT_LE(screen->navBar()->pos().x(), barRest.x() + 3);
  // A new look paints the frame again.
  host->setGlassStyle(GlassStyle::forDark(!glassStyleOf(host).dark));
  // The rebuild happens while painting, so the count is read only after this.
  paint();
  EXPECT_EQ(screen->header()->frameRebuildCount(), headerFrames + 1);

  // The setting turned off: the next rebuild switches parallax off and puts both back.
  parallaxSetting = false;
  screen->setPageSpec(mainPage(1));
  EXPECT_FALSE(screen->parallaxOn());
  EXPECT_FALSE(parallax->enabled());
  EXPECT_EQ(screen->header()->pos(), QPoint(0, 0));
  EXPECT_EQ(screen->navBar()->pos(), barRest);
}

TEST_F(MainScreenTest, ContactRequestSheetShowsTheNameAsText) {
  for (bool dark : {true, false}) {
    // The light pass inherits the dark pass's count, so only growth beyond it proves that this
    // screen did its refresh.
    const int before = refreshes;
    open(mainPage(0), {480, 860}, dark);
    // The subscription comes after the first frame, with the forced unread refresh.
    ASSERT_TRUE(waitUntil([&] { return refreshes > before; }));
    // The name comes from another person and contains markup; the prompt must show the tags as
    // typed, not render bold text.
    requests_.push(Json{{"from_slot_id", "AB12CD"}, {"from_name", "<b>x</b>"}});
    ASSERT_TRUE(screen->contactSheet());
    auto* prompt = screen->contactSheet()->findChild<GlassText*>(QStringLiteral("contact_request_prompt"));
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->text().startsWith(QStringLiteral("<b>x</b> добавил вас в контакты.")));
    // A second request while the sheet is open is dropped.
    QPointer<GlassOverlay> first = screen->contactSheet();
    requests_.push(Json{{"from_slot_id", "ZZ9999"}});
    // The same sheet must remain: the second request neither replaces it nor opens another.
    EXPECT_EQ(screen->contactSheet(), first);
    EXPECT_FALSE(saveScreenshot(host->window(), dark ? "contact_request_dark" : "contact_request_light").isEmpty());
    screen->contactSheet()->findChild<AppButton*>(QStringLiteral("contact_request_later"))->click();
    // The overlay may already be deleted or still be closing; the QPointer turns null in the first
    // case, so both can be told without touching a dead object.
    EXPECT_TRUE(!first || first->isClosing());
    EXPECT_FALSE(screen->controller().contactSheetOpen());
  }
}

TEST_F(MainScreenTest, ADismissedClearCacheDialogClearsNothing) {
  QDir().mkpath(tempFolder);
  QFile temp(tempFolder + QStringLiteral("/upload.bin"));
  ASSERT_TRUE(temp.open(QIODevice::WriteOnly));
  temp.close();
  open(mainPage(3, QStringLiteral("storage")), {1280, 800});
  auto* pane = screen->splitView()->detailContent()->findChild<StoragePane*>();
  ASSERT_TRUE(pane);
  auto* button = pane->findChild<QAbstractButton*>(QStringLiteral("clear_cache"));
  ASSERT_TRUE(button);
  button->click();
  GlassOverlay* dialog = nullptr;
  // Passes over overlays that are closing. The dismissed dialog may still be a child of the host
  // when the second is awaited, and must not be taken for it.
  auto openDialog = [&] {
    for (GlassOverlay* overlay : host->findChildren<GlassOverlay*>()) {
      if (!overlay->isClosing()) return overlay;
    }
    // The cast gives both returns the same type; a bare nullptr would make the lambda's deduced
    // return types conflict.
    return static_cast<GlassOverlay*>(nullptr);
  };
  ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog()) != nullptr; }));
  // Closing without a value counts as a dismissal; close(true) further down is the confirmation.
  dialog->close();
  // The dialog's answer reaches the pane as it closes, or through a call queued to the loop.
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_EQ(pane->clearsBegun(), 0);
  EXPECT_TRUE(QFile::exists(tempFolder + QStringLiteral("/upload.bin")));
  EXPECT_FALSE(toasts.current());

  // Confirmed, the temporary files go and the toast says so.
  button->click();
  ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog()) != nullptr; }));
  dialog->close(true);
  // The toast is the sign that the clearing has ended, so the counter and the file can be checked
  // right after it.
  ASSERT_TRUE(waitUntil([&] { return toasts.current() != nullptr; }));
  EXPECT_EQ(toasts.current()->message, QStringLiteral("Кэш очищен"));
  EXPECT_EQ(pane->clearsBegun(), 1);
  EXPECT_FALSE(QFile::exists(tempFolder + QStringLiteral("/upload.bin")));
}

// The interface settings' icon scale reaches the bar through the window's glass style: its icons
// and its height grow, and the screen places the bar of the new size at its place again.
TEST_F(MainScreenTest, TheThemesIconScaleReachesTheNavigationBar) {
  open(mainPage(7), {480, 860});
  tamrix::testing::ManualBrightness brightness{Brightness::dark};
  auto themePrefs = platform::Preferences::open(dir.path() + QStringLiteral("/theme"));
  ThemeProvider theme(*themePrefs, brightness, dir.path() + QStringLiteral("/backgrounds"));
  theme.loadTheme();
  // Attached after the screen was opened, so the scales below must reach a bar that already
  // exists.
  GlassThemeFollower::follow(host, &theme);
  DerureruNavBar* bar = screen->navBar();
  struct Case {
    double scale;
    double icon;    // (24 × scale + 2) × 0.95
    double height;  // max(24 × scale + 2 + 24, 48) × 0.95
  };
  // Scale 1.25 gives 30 + 2 = 32, so an icon of 30.4 and a height of 56 × 0.95 = 53.2. Scale 0.85
  // gives 20.4 + 2 = 22.4, so an icon of 21.28; its height would be 46.4, below the minimum of 48,
  // and becomes 48 × 0.95 = 45.6. It is the one case that meets the minimum.
  for (const Case& c : {Case{1.25, 30.4, 53.2}, Case{1.0, 24.7, 47.5}, Case{0.85, 21.28, 45.6}}) {
    SCOPED_TRACE(c.scale);
    theme.setIconScale(c.scale);
    EXPECT_NEAR(bar->metrics().iconSize, c.icon, 1e-6);
    EXPECT_NEAR(bar->metrics().barHeight, c.height, 1e-6);
    // The widget has to be resized to its new hint, not just report new metrics.
    EXPECT_EQ(bar->size(), bar->sizeHint());
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge, which
    // lies 16 pixels above the screen's.
    EXPECT_EQ(bar->geometry().bottom() + 1, screen->height() - 16);
    EXPECT_EQ(bar->geometry().center().x(), screen->rect().center().x());
  }
}

}  // namespace

#include "main_screen_test.moc"
