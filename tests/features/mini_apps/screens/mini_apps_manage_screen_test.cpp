// The installed mini apps page against the loopback mini app host: its empty, failed and listed
// states in both themes, and an uninstall through the confirmation dialog.
#include "features/mini_apps/screens/mini_apps_manage_screen.h"

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/mini_apps/controllers/mini_apps_manage_controller.h"
#include "features/mini_apps/data/mini_apps_api.h"
#include "services/api/api_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_mini_apps_server.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "widgets/glass/states/empty_state.h"
#include "widgets/glass/states/error_state.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tamrix::testing::mini_apps_manage_screen_test {
namespace {

// Builds the page on its own in a themed window and compares what it shows with what the service
// holds. Each test stages the service first, then calls open(), which returns once the first load
// is over. Later changes made through the api reach the page only by its controller's reload(),
// while a delete goes through the page's own button and dialog. The service keeps its installs
// when a window is dropped, so a pass has to undo them before the next one starts.
QString theme(bool dark) { return dark ? QStringLiteral("dark") : QStringLiteral("light"); }

class MiniAppsManageScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    routes = installDevRoutes(service);
    me = routes.auth->addAccount(QByteArray(32, 'a'), QStringLiteral("AAAAA1"));
    rest = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(me), &clock});
  }
  // The answer for the first load must be in place before this call, because it waits until the
  // body is no longer loading. That includes a failed load.
  void open(bool dark) {
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    host = std::make_unique<GlassThemeHost>(style);
    host->resize(480, 800);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new MiniAppsManageScreen(std::make_shared<MiniAppsApi>(*rest), {[this] { ++backs; }});
    // The layout gives the screen to the host, which then owns it. After host.reset() `screen`
    // must not be used until open() sets it again.
    layout->addWidget(screen);
    host->show();
    ASSERT_TRUE(waitUntil(
        [&] { return screen->controller().body() != MiniAppsManageController::Body::loading; }));
    QCoreApplication::processEvents();
  }
  // Gives the first widget of the type that is not hidden below the host, or null, so a state
  // widget kept hidden counts as absent.
  template <typename T>
  T* visible() {
    QCoreApplication::processEvents();
    for (T* w : host->findChildren<T*>())
      if (w->isVisibleTo(host.get())) return w;
    return nullptr;
  }
  QStringList texts() {
    QCoreApplication::processEvents();
    QStringList all;
    for (QLabel* label : host->findChildren<QLabel*>())
      if (label->isVisibleTo(host.get())) all << label->text();
    return all;
  }
  // The accessible name tells the rows apart: "Удалить Доска задач" names one app's button, where
  // "Удалить" alone would not.
  QAbstractButton* buttonNamed(const QString& name) {
    QCoreApplication::processEvents();
    for (QAbstractButton* b : host->window()->findChildren<QAbstractButton*>())
      if (b->isVisible() && (b->accessibleName() == name || b->text() == name)) return b;
    return nullptr;
  }
  // Goes straight to the service with its own short-lived api, so a page that is already open does
  // not know of it until it reloads. Whatever the id, the same three scopes are sent.
  void install(const QString& id) {
    MiniApp app;
    app.id = id;
    for (const auto& scope : {"profile:read", "chat:context", "voice:persona:set"}) app.availableScopes << scope;
    MiniAppsApi api(*rest);
    runTask(api.install(app));
  }

  ManualClock clock;
  FakeService service;
  DevRoutes routes;
  QString me;
  std::unique_ptr<ApiService> rest;
  std::unique_ptr<GlassThemeHost> host;
  MiniAppsManageScreen* screen = nullptr;
  int backs = 0;
};

TEST_F(MiniAppsManageScreenTest, EmptyFailedAndListedInBothThemes) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(theme(dark).toStdString());
    // Replaces the catalog's list answer, again in each pass, since the real one is put back
    // further down.
    service.on("GET", "/api/v1/mini-apps", [&](const RecordedRequest&) {
      return FakeResponse::json(Json{{"detail", "Сервис недоступен"}}, 400);
    });
    open(dark);
    EXPECT_NE(visible<ErrorState>(), nullptr);
    EXPECT_TRUE(saveScreenshot(host.get(), "mini_apps_manage_error_" + theme(dark)).size());

    routes.miniApps->install(service);  // the real catalog again
    screen->controller().reload();
    // Waits for this exact body. The page is still showing the error when reload() is called, so
    // waiting for "not loading" could end too early.
    ASSERT_TRUE(waitUntil([&] { return screen->controller().body() == MiniAppsManageController::Body::empty; }));
    EXPECT_NE(visible<EmptyState>(), nullptr);
    EXPECT_TRUE(saveScreenshot(host.get(), "mini_apps_manage_empty_" + theme(dark)).size());

    install("app-tasks");
    install("app-voice");
    screen->controller().reload();
    ASSERT_TRUE(waitUntil([&] { return screen->controller().body() == MiniAppsManageController::Body::list; }));
    const QStringList shown = texts();
    EXPECT_TRUE(shown.contains("Доска задач"));
    EXPECT_TRUE(shown.contains("Голоса"));
    // install() never sent voice:personas:read, so the row's scopes come from the service's list
    // and not from what was asked for at install.
    EXPECT_TRUE(shown.contains("voice:personas:read, voice:persona:set"));
    EXPECT_FALSE(shown.contains("Опрос"));  // in the catalog, not installed
    EXPECT_TRUE(saveScreenshot(host.get(), "mini_apps_manage_" + theme(dark)).size());
    host.reset();
    // The light pass expects an empty page first, so both installs are taken back through the api
    // once the window is gone.
    for (const QString id : {"app-tasks", "app-voice"}) {
      MiniApp app;
      app.id = id;
      runTask(MiniAppsApi(*rest).uninstall(app));
    }
  }
}

TEST_F(MiniAppsManageScreenTest, DeleteAsksThenUninstalls) {
  install("app-tasks");
  open(false);
  QAbstractButton* remove = buttonNamed("Удалить Доска задач");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->toolTip(), "Удалить");
  EXPECT_EQ(remove->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  remove->click();
  ASSERT_TRUE(waitUntil([&] { return visible<GlassOverlay>() != nullptr; }));
  EXPECT_TRUE(saveScreenshot(host.get(), "mini_apps_manage_confirm_light").size());
  // The first click may only ask. The app must still be installed while the dialog is open.
  EXPECT_TRUE(routes.miniApps->isInstalled(me, "app-tasks"));
  QAbstractButton* confirm = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // Compares the text alone, unlike buttonNamed(), and keeps the last visible match.
    for (QAbstractButton* b : host->findChildren<QAbstractButton*>())
      if (b->isVisible() && b->text() == "Удалить") confirm = b;
    return confirm != nullptr;
  }));
  confirm->click();
  ASSERT_TRUE(waitUntil([&] { return !routes.miniApps->isInstalled(me, "app-tasks"); }));
  // A separate wait, because the service can drop the app before the page has caught up with the
  // change.
  ASSERT_TRUE(waitUntil([&] { return screen->controller().body() == MiniAppsManageController::Body::empty; }));
}

}  // namespace
}  // namespace tamrix::testing::mini_apps_manage_screen_test
