// The mini app catalog sheet over a window, against the loopback mini app host: every state of
// its body in both themes, the chips and the search from the keyboard, the detail and permission
// sheets, and an open that closes the sheet and hands the launch on.
#include "features/mini_apps/screens/mini_apps_catalog_sheet.h"

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/mini_apps/controllers/mini_apps_catalog_controller.h"
#include "features/mini_apps/data/mini_apps_api.h"
#include "features/mini_apps/screens/mini_app_info_sheets.h"
#include "features/mini_apps/screens/mini_apps_launcher.h"
#include "services/api/api_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_mini_apps_server.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/states/empty_state.h"
#include "widgets/glass/states/error_state.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tamrix::testing::mini_apps_catalog_sheet_test {
namespace {

// Finds widgets by searching the window's tree, so the tests see the catalog as it is laid out.
// The fixture starts the service, signs an account in and builds one shared api. A test first
// picks the service's answers, then calls window(), then openSheet(), and waits on settled()
// before it reads texts or clicks. window() has to come first because the sheet is opened on the
// host it creates. Dropping the host ends one window before the next state is staged, while the
// service and its answers carry over between theme passes. Launches handed out by the sheet
// collect in one list.
QString theme(bool dark) { return dark ? QStringLiteral("dark") : QStringLiteral("light"); }

class MiniAppsCatalogSheetTest : public ::testing::Test {
protected:
  // The account is added before its token is issued, and the service is started before its base
  // URL is read. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    routes = installDevRoutes(service);
    me = routes.auth->addAccount(QByteArray(32, 'a'), QStringLiteral("AAAAA1"));
    rest = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(me), &clock});
    api = std::make_shared<MiniAppsApi>(*rest);
  }
  // A second call replaces the host, which destroys the previous window and its child widgets.
  // Animations are reduced in the style before the host is built from it.
  void window(bool dark) {
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    host = std::make_unique<GlassThemeHost>(style);
    host->resize(520, 860);
    host->show();
  }
  // The callback captures the fixture and appends to `launched`. Without a chat id the sheet is
  // the account's catalog; with one, such as 9, the list request carries chat_id=9.
  GlassOverlay* openSheet(std::optional<int64_t> chatId = std::nullopt) {
    return MiniAppsLauncher::open(host.get(), api, chatId, [this](MiniAppLaunchSession s) { launched.push_back(s); });
  }
  // Looks the sheet up afresh on each call, after pending events have run, and gives null when the
  // host has none. Callers that use the result at once rely on an earlier wait having found it.
  MiniAppsCatalogSheet* sheet() {
    QCoreApplication::processEvents();
    return host->findChild<MiniAppsCatalogSheet*>();
  }
  // A missing sheet counts as not settled. An error or an empty list does count, so this tells
  // only that loading is over, not that it succeeded.
  bool settled() {
    MiniAppsCatalogSheet* s = sheet();
    return s && s->controller().body() != MiniAppsCatalogController::Body::loading;
  }
  // Returns the first match that is not hidden by itself or by a parent below the host, or null. A
  // null name matches widgets of type T whatever they are called.
  template <typename T>
  T* visible(const QString& name = {}) {
    QCoreApplication::processEvents();
    for (T* w : host->findChildren<T*>(name))
      if (w->isVisibleTo(host.get())) return w;
    return nullptr;
  }
  // Hidden labels are left out, so a test can assert that a text is absent even if its label still
  // exists. The result is a snapshot and must be taken again after the sheet changes. `root` must
  // not be null.
  QStringList texts(QWidget* root) {
    QCoreApplication::processEvents();
    QStringList all;
    for (QLabel* label : root->findChildren<QLabel*>())
      if (label->isVisibleTo(host.get())) all << label->text();
    return all;
  }
  // Matches the whole accessible name or the whole text, so "Опросы" finds the chip and not
  // "Установить Опрос".
  QAbstractButton* button(const QString& accessibleName) {
    QCoreApplication::processEvents();
    for (QAbstractButton* b : host->findChildren<QAbstractButton*>())
      if (b->isVisibleTo(host.get()) && (b->accessibleName() == accessibleName || b->text() == accessibleName)) return b;
    return nullptr;
  }
  // The QPointer becomes null when the overlay is destroyed. Deferred deletions are sent by hand
  // on each poll, because processing events outside a running event loop can leave them pending.
  static bool gone(QPointer<GlassOverlay>& overlay) {
    return waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return overlay.isNull();
    });
  }
  void shot(const QString& name) { EXPECT_FALSE(saveScreenshot(host.get(), name).isEmpty()); }

  ManualClock clock;
  FakeService service;
  DevRoutes routes;
  QString me;
  // Members are destroyed in reverse order: the host and its widgets go first, then this fixture's
  // share of the api, then the ApiService, and the fake service after them.
  std::unique_ptr<ApiService> rest;
  std::shared_ptr<MiniAppsApi> api;
  std::unique_ptr<GlassThemeHost> host;
  std::vector<MiniAppLaunchSession> launched;
};

TEST_F(MiniAppsCatalogSheetTest, EveryBodyStateInBothThemes) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(theme(dark).toStdString());
    // Loading: the list answer is held back.
    service.on("GET", "/api/v1/mini-apps", [](const RecordedRequest&) {
      FakeResponse held = FakeResponse::json(Json::object());
      // The handler writes nothing, so the request stays unanswered and the body cannot leave
      // loading.
      held.stream = [](QTcpSocket*) {};
      return held;
    });
    window(dark);
    openSheet();
    ASSERT_TRUE(waitUntil([&] { return visible<QWidget>("miniAppsLoading") != nullptr; }));
    EXPECT_TRUE(texts(sheet()).contains("Приложения, привязанные к аккаунту"));
    shot("mini_apps_catalog_loading_" + theme(dark));
    // Closes the window while its request is still open, so the next answer is met by a new sheet.
    host.reset();

    service.onJson("GET", "/api/v1/mini-apps", Json{{"detail", "Сбой"}}, 400);
    window(dark);
    // Opening for chat 9 changes the subtitle checked below and gives the retry a chat id to
    // preserve.
    openSheet(9);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_NE(visible<ErrorState>(), nullptr);
    EXPECT_TRUE(texts(sheet()).contains("Быстрые действия внутри этого чата"));
    shot("mini_apps_catalog_error_" + theme(dark));
    // The retry asks again, for the same chat.
    routes.miniApps->install(service);
    // Counted after the failed load, so the click has to add exactly one request.
    const int asked = service.countOf("GET", "/api/v1/mini-apps");
    QAbstractButton* retry = nullptr;
    for (QAbstractButton* b : visible<ErrorState>()->findChildren<QAbstractButton*>()) retry = b;
    ASSERT_NE(retry, nullptr);
    retry->click();
    // settled() would not do here: the error body already satisfies it, so the wait could end
    // before the retry's answer arrives.
    ASSERT_TRUE(waitUntil([&] { return sheet()->controller().body() == MiniAppsCatalogController::Body::sections; }));
    EXPECT_EQ(service.countOf("GET", "/api/v1/mini-apps"), asked + 1);
    EXPECT_EQ(service.requests().back().target, "/api/v1/mini-apps?chat_id=9");
    shot("mini_apps_catalog_sections_" + theme(dark));

    // No match, then "Сбросить".
    sheet()->searchField()->setText("нет такого");
    // Checked without a wait: the search has to narrow the loaded list by itself, with no new
    // answer from the service.
    ASSERT_EQ(sheet()->controller().body(), MiniAppsCatalogController::Body::noMatch);
    EXPECT_NE(visible<EmptyState>(), nullptr);
    shot("mini_apps_catalog_no_match_" + theme(dark));
    ASSERT_NE(button("Сбросить"), nullptr);
    button("Сбросить")->click();
    QCoreApplication::processEvents();
    // The controller's search and the field's text are separate values, so both are checked after
    // the reset.
    EXPECT_EQ(sheet()->controller().search(), "");
    EXPECT_EQ(sheet()->controller().category(), "all");
    EXPECT_EQ(sheet()->searchField()->text(), "");
    host.reset();

    routes.miniApps->clearApps();
    window(dark);
    openSheet();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(sheet()->controller().body(), MiniAppsCatalogController::Body::empty);
    EXPECT_NE(visible<EmptyState>(), nullptr);
    shot("mini_apps_catalog_empty_" + theme(dark));
    host.reset();
    // The service outlives the window, so without this the light pass would find no apps when it
    // expects sections.
    routes.miniApps->restoreCatalog();
  }
}

TEST_F(MiniAppsCatalogSheetTest, ChipsFromTheKeyboardAndSections) {
  MiniApp board;
  board.id = "app-tasks";
  board.availableScopes = {"profile:read"};
  // Installed before the sheet opens, so its first list already has both an installed app and ones
  // to add.
  runTask(api->install(board));
  window(false);
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return settled(); }));
  QStringList shown = texts(sheet());
  EXPECT_TRUE(shown.contains("Установленные"));
  EXPECT_TRUE(shown.contains("Еще можно добавить"));
  EXPECT_TRUE(shown.contains("Mini app для быстрых действий в чате"));  // "Голоса" has no description

  QAbstractButton* polls = button("Опросы");
  ASSERT_NE(polls, nullptr);
  // TabFocus is one bit of the policy: StrongFocus contains it and passes, while ClickFocus masks
  // to zero and fails.
  EXPECT_EQ(polls->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  polls->setFocus();
  // Sends both press and release; a button is clicked on the release of Space.
  QTest::keyClick(polls, Qt::Key_Space);
  QCoreApplication::processEvents();
  EXPECT_EQ(sheet()->controller().category(), "polls");
  shown = texts(sheet());
  EXPECT_TRUE(shown.contains("Опрос"));
  EXPECT_FALSE(shown.contains("Доска задач"));
  // The polls filter removes the installed board, and the apps left to install now stand under
  // this heading instead of "Еще можно добавить".
  EXPECT_TRUE(shown.contains("Доступные"));
  EXPECT_NE(button("Установить Опрос"), nullptr);
}

TEST_F(MiniAppsCatalogSheetTest, DetailAndPermissionSheetsInBothThemes) {
  for (const bool dark : {true, false}) {
    window(dark);
    // Built from JSON without the service, since both info sheets need only the app itself. One
    // scope has a readable label and the other does not, which the permission sheet below depends
    // on.
    MiniApp app = MiniApp::fromJson(Json::parse(
        R"({"id":"x","name":"Доска задач","description":"Задачи чата.","available_scopes":["message:send","camera:use"],
            "manifest":{"developer":"Tamrix Labs"}})"));
    QPointer<GlassOverlay> detail = MiniAppInfoSheets::openDetail(host.get(), app);
    QStringList shown = texts(detail);
    EXPECT_TRUE(shown.contains("Разработчик: Tamrix Labs"));
    EXPECT_TRUE(shown.contains("• message:send"));
    shot("mini_apps_detail_" + theme(dark));
    detail->close(false);
    ASSERT_TRUE(gone(detail));

    // An empty developer must drop the whole row, not leave its label with nothing after it.
    app.manifest = Json{{"developer", ""}};
    detail = MiniAppInfoSheets::openDetail(host.get(), app);
    for (const QString& text : texts(detail)) EXPECT_FALSE(text.startsWith("Разработчик: "));
    detail->close(false);
    ASSERT_TRUE(gone(detail));

    QPointer<GlassOverlay> permissions = MiniAppInfoSheets::openPermissions(host.get(), app);
    shown = texts(permissions);
    // The permission sheet puts a known scope into words and falls back to the raw id for one it
    // has no words for. The detail sheet above lists the raw ids.
    EXPECT_TRUE(shown.contains("✓  Создание черновика сообщения"));
    EXPECT_TRUE(shown.contains("✓  camera:use"));
    shot("mini_apps_permissions_" + theme(dark));
    permissions->close(false);
    ASSERT_TRUE(gone(permissions));

    // With no scopes the sheet still shows one row, for the basic launch, rather than an empty
    // list.
    app.availableScopes.clear();
    permissions = MiniAppInfoSheets::openPermissions(host.get(), app);
    EXPECT_TRUE(texts(permissions).contains("✓  Базовый запуск внутри чата"));
    permissions->close(false);
    ASSERT_TRUE(gone(permissions));
    host.reset();
  }
}

TEST_F(MiniAppsCatalogSheetTest, InstallFromTheDetailSheetClosesTheCatalogAndHandsTheLaunchOn) {
  window(false);
  // Held by QPointer because the sheet is expected to delete itself during the test.
  QPointer<GlassOverlay> catalog = openSheet(12);
  ASSERT_TRUE(waitUntil([&] { return settled(); }));
  ASSERT_NE(button("Установить Опрос"), nullptr);
  button("Установить Опрос")->click();
  ASSERT_TRUE(waitUntil([&] { return host->findChild<QWidget*>("miniAppDetail") != nullptr; }));
  QAbstractButton* confirm = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // The wait goes on until a button of this name is really visible, since finding the detail
    // widget does not yet prove that its confirm button is shown.
    for (QAbstractButton* b : host->findChildren<QAbstractButton*>("miniAppSheetConfirm"))
      if (b->isVisible()) confirm = b;
    return confirm != nullptr;
  }));
  confirm->click();
  ASSERT_TRUE(waitUntil([&] { return !launched.empty(); }));
  EXPECT_TRUE(routes.miniApps->isInstalled(me, "app-poll"));
  EXPECT_EQ(launched[0].app.id, "app-poll");
  // Chat 12 has to travel from openSheet() into the launch context. A missing key reads as null
  // and fails the comparison.
  EXPECT_EQ(launched[0].context.value("chat_id", Json()), Json(12));
  ASSERT_TRUE(gone(catalog));
}

}  // namespace
}  // namespace tamrix::testing::mini_apps_catalog_sheet_test
