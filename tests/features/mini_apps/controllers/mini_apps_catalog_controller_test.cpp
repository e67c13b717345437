// The catalog sheet's and the manage page's state against the loopback mini app host: loading,
// failure and retry, filters and sections, the one-at-a-time open (install, launch, hand-over),
// and uninstall after a confirmation.
#include "features/mini_apps/controllers/mini_apps_catalog_controller.h"

#include "core/clock.h"
#include "features/mini_apps/controllers/mini_apps_manage_controller.h"
#include "features/mini_apps/data/mini_apps_api.h"
#include "services/api/api_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_mini_apps_server.h"
#include "support/fake_service.h"

#include <QCoroSignal>
#include <QCoroTimer>

#include <gtest/gtest.h>

#include <memory>

namespace tamrix::testing {
namespace {

// A sheet the test answers by hand: it stays open until `answer`.
class HeldAnswer : public QObject {
  Q_OBJECT
public:
  // Counts questions, not answers, so a test can tell that a second sheet was never opened.
  int asked = 0;
  void answer(bool value) { Q_EMIT answered(value); }
  QCoro::Task<bool> ask() {
    // Counted before the coroutine suspends, so the number is right while the sheet is still open.
    ++asked;
    // Waits for the next `answered` signal. An answer given before this point is lost, so a test
    // must call `answer` only once the question has been asked.
    const bool value = co_await qCoro(this, &HeldAnswer::answered);
    co_return value;
  }
Q_SIGNALS:
  void answered(bool value);
};

class MiniAppsCatalogTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    routes = installDevRoutes(service);
    // Drops the apps the dev routes bring along, so the order is known: apps()[0] is t1, apps()[1]
    // is f1 and apps()[2] is p1.
    routes.miniApps->clearApps();
    routes.miniApps->addApp({"t1", "taskboard", "Доска", "Задачи чата", {"profile:read"}, Json::object()});
    routes.miniApps->addApp({"f1", "filebot", "Файлы", "", {}, Json::object()});
    // The blanks and the capital are deliberate: the category comes out as "Polls", which is not
    // the same as the chip key "polls".
    routes.miniApps->addApp({"p1", "quick-poll", "Голосование", "", {"message:send"}, Json{{"category", " Polls "}}});
    me = routes.auth->addAccount(QByteArray(32, 'a'), QStringLiteral("AAAAA1"));
    rest = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(me), &clock});
    api = std::make_unique<MiniAppsApi>(*rest);
  }

  std::unique_ptr<MiniAppsCatalogController> catalog(std::optional<int64_t> chatId = std::nullopt) {
    MiniAppsCatalogController::Ports ports;
    ports.api = api.get();
    HeldAnswer* held = &permission;
    // The lambda is not a coroutine itself, it only returns the task of `ask`. What is suspended
    // therefore hangs on the fixture's HeldAnswer and not on the lambda's captures.
    ports.confirmInstall = [held](MiniApp) { return held->ask(); };
    ports.openContainer = [this](MiniAppLaunchSession session) { opened.push_back(session); };
    ports.showError = [this](QString text) { errors.append(text); };
    auto controller = std::make_unique<MiniAppsCatalogController>(ports, chatId);
    // Only starts the load, so the controller is handed back while still loading and a test has to
    // wait for `settled` first.
    controller->reload();
    return controller;
  }
  // True for a failed or empty list as well, so tests check the exact body after waiting.
  static bool settled(const MiniAppsCatalogController& c) { return c.body() != MiniAppsCatalogController::Body::loading; }
  static QStringList names(const QList<MiniApp>& apps) {
    QStringList out;
    for (const MiniApp& app : apps) out.append(app.name);
    return out;
  }

  // Controllers are locals of the test bodies and so are destroyed before these members, which
  // their ports point to.
  ManualClock clock;
  FakeService service;
  DevRoutes routes;
  QString me;
  std::unique_ptr<ApiService> rest;
  std::unique_ptr<MiniAppsApi> api;
  HeldAnswer permission;
  std::vector<MiniAppLaunchSession> opened;
  QStringList errors;
};

TEST_F(MiniAppsCatalogTest, FiltersAndSections) {
  auto c = catalog();
  // Known before the list has arrived, as it depends only on whether a chat was given.
  EXPECT_EQ(c->subtitle(), "Приложения, привязанные к аккаунту");
  ASSERT_TRUE(waitUntil([&] { return settled(*c); }));
  EXPECT_EQ(service.requests().back().target, "/api/v1/mini-apps");
  ASSERT_EQ(c->body(), MiniAppsCatalogController::Body::sections);
  // With nothing installed there is a single section, "Доступные". Once something is installed,
  // the rest moves under "Еще можно добавить", as checked at the end.
  ASSERT_EQ(c->sections().size(), 1u);
  EXPECT_EQ(c->sections()[0].heading, "Доступные");
  EXPECT_EQ(c->sections()[0].actionLabel, "Установить");

  struct Case {
    const char* search;
    const char* category;
    QStringList names;
  };
  const Case cases[] = {
      {"", "all", {"Доска", "Файлы", "Голосование"}},
      {"  ДОСКА ", "all", {"Доска"}},   // name, trimmed and lower-cased
      {"filebot", "all", {"Файлы"}},    // slug
      {"чата", "all", {}},              // never the description
      {"", "files", {"Файлы"}},
      {"", "tasks", {"Доска"}},
      {"", "polls", {}},                // " Polls " is the manifest's own category, unchanged
      {"", "Polls", {"Голосование"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.search) + "|" + k.category);
    // Search and category both stay in the controller between rows, so each row sets both, even to
    // "" and "all".
    c->setSearch(QString::fromUtf8(k.search));
    c->selectCategory(QString::fromUtf8(k.category));
    EXPECT_EQ(names(c->filtered()), k.names);
    // Filters that leave nothing give noMatch, which is kept apart from `empty`, the body of a
    // catalog with no apps at all.
    EXPECT_EQ(c->body(), k.names.isEmpty() ? MiniAppsCatalogController::Body::noMatch
                                            : MiniAppsCatalogController::Body::sections);
  }
  // The last row left the category at "Polls", so this has something to reset.
  c->resetFilters();
  EXPECT_EQ(c->search(), "");
  EXPECT_EQ(c->category(), "all");

  // Added to the service only. The list `c` loaded earlier does not change, so apps()[1] is still
  // "Файлы".
  routes.miniApps->addApp({"x", "x", "X", "", {}, Json::object()});
  // Nobody answers the permission sheet in this test, so passing true has to let the open go ahead
  // without it.
  c->openApp(c->apps()[1], true);  // installs "Файлы" and launches it
  ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
  // A new controller reads the list afresh, and there f1 now counts as installed.
  auto again = catalog();
  ASSERT_TRUE(waitUntil([&] { return settled(*again); }));
  const auto sections = again->sections();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].heading, "Установленные");
  EXPECT_EQ(sections[0].actionLabel, "Открыть");
  EXPECT_EQ(names(sections[0].apps), QStringList{"Файлы"});
  EXPECT_EQ(sections[1].heading, "Еще можно добавить");
}

TEST_F(MiniAppsCatalogTest, EmptyCatalogAndFailedListWithRetry) {
  routes.miniApps->clearApps();
  auto empty = catalog();
  ASSERT_TRUE(waitUntil([&] { return settled(*empty); }));
  EXPECT_EQ(empty->body(), MiniAppsCatalogController::Body::empty);

  service.onJson("GET", "/api/v1/mini-apps", Json{{"detail", "down"}}, 500);
  auto failed = catalog(5);
  ASSERT_TRUE(waitUntil([&] { return settled(*failed); }, 20s));
  EXPECT_EQ(failed->body(), MiniAppsCatalogController::Body::failed);
  // Taken after the failure has settled, so however many requests that took, only those made by
  // reload() can raise the count.
  const int asked = service.countOf("GET", "/api/v1/mini-apps");
  service.onJson("GET", "/api/v1/mini-apps", Json{{"apps", Json::array({Json{{"id", "a"}, {"name", "A"}}})}});
  // Must go back to loading at once; otherwise the wait below would be met by the old failure.
  failed->reload();
  ASSERT_TRUE(waitUntil([&] { return settled(*failed); }));
  EXPECT_EQ(failed->body(), MiniAppsCatalogController::Body::sections);
  EXPECT_GT(service.countOf("GET", "/api/v1/mini-apps"), asked);
  // The retry asks for the same chat, 5, as the first load did.
  EXPECT_EQ(service.requests().back().target, "/api/v1/mini-apps?chat_id=5");
}

TEST_F(MiniAppsCatalogTest, OpenIsOneAtATimeAndAsksBeforeInstalling) {
  auto c = catalog(42);
  EXPECT_EQ(c->subtitle(), "Быстрые действия внутри этого чата");
  ASSERT_TRUE(waitUntil([&] { return settled(*c); }));
  // A copy, so it stays valid whatever the controller does with its own list.
  const MiniApp board = c->apps()[0];

  // A tile of an app not installed asks for its detail sheet and opens nothing.
  int details = 0;
  QObject::connect(c.get(), &MiniAppsCatalogController::detailRequested, [&](const MiniApp&) { ++details; });
  c->openFromCatalog(board);
  EXPECT_EQ(details, 1);
  EXPECT_FALSE(c->busy());

  // Declined: nothing installed or opened, busy cleared; a second open while asking is ignored.
  c->openApp(board);
  // Needs no wait: openApp runs up to the question before it returns, so `busy` and the count of
  // questions are already set.
  EXPECT_TRUE(c->busy());
  c->openApp(board);
  EXPECT_EQ(permission.asked, 1);
  permission.answer(false);
  // A declined install must also clear `busy`, or no later open would get through.
  ASSERT_TRUE(waitUntil([&] { return !c->busy(); }));
  EXPECT_FALSE(routes.miniApps->isInstalled(me, "t1"));
  EXPECT_TRUE(opened.empty());

  // Agreed: installed, launched for the chat, handed over once.
  c->openApp(board);
  // Can follow the open directly, because openApp is already waiting for the answer when it
  // returns.
  permission.answer(true);
  ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
  EXPECT_TRUE(routes.miniApps->isInstalled(me, "t1"));
  // The launch is the last request of an open, and its body carries the chat the controller was
  // made for.
  EXPECT_EQ(service.requests().back().json(), (Json{{"chat_id", 42}}));
  EXPECT_EQ(opened[0].app.id, "t1");
  EXPECT_FALSE(opened[0].sessionToken.isEmpty());
  // Covers the whole test: neither the declined sheet nor the ignored second open counts as an
  // error.
  EXPECT_TRUE(errors.isEmpty());
}

TEST_F(MiniAppsCatalogTest, FailedOpenShowsItsTextAndLeavesTheSheetUsable) {
  auto c = catalog();
  ASSERT_TRUE(waitUntil([&] { return settled(*c); }));
  // Here "app" is a number and not an object, so the answer arrives with success but cannot be
  // read as a session.
  service.onJson("POST", "/api/v1/mini-apps/f1/launch", Json{{"app", 1}});
  // Goes straight to the install with no permission sheet, which is why nothing answers one here.
  c->installAndOpen(c->apps()[1]);
  ASSERT_TRUE(waitUntil([&] { return !c->busy(); }));
  EXPECT_EQ(errors, QStringList{"Не удалось открыть MiniApp: Mini app launch response is invalid"});
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(c->body(), MiniAppsCatalogController::Body::sections);

  // A sheet closed while the launch runs opens nothing and says nothing.
  service.onJson("POST", "/api/v1/mini-apps/f1/launch", Json{{"app", Json{{"id", "f1"}}}});
  c->installAndOpen(c->apps()[1]);
  c->close();
  // Two, because the failed attempt above had already installed the app once.
  ASSERT_TRUE(waitUntil([&] { return service.countOf("POST", "/api/v1/mini-apps/f1/install") == 2; }));
  runTask(api->list());  // the install's answer has been taken by now
  // The one launch is that of the failed attempt. Closing stops the chain between install and
  // launch, although the install itself still goes through.
  EXPECT_EQ(service.countOf("POST", "/api/v1/mini-apps/f1/launch"), 1);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(errors.size(), 1);
}

TEST(MiniAppsCatalogLabels, ScopesAndChips) {
  EXPECT_EQ(MiniAppsCatalogController::scopeLabel("message:send"), "Создание черновика сообщения");
  EXPECT_EQ(MiniAppsCatalogController::scopeLabel("voice:persona:set"), "Выбор голосового персонажа для активного звонка");
  // A scope without a label is shown under its own name, so the user still sees what is asked for.
  EXPECT_EQ(MiniAppsCatalogController::scopeLabel("camera:use"), "camera:use");
  QStringList keys;
  for (const auto& chip : MiniAppsCatalogController::chips()) keys << chip.key;
  // Apart from "all", these are the keys that catalogCategory derives from a slug, so a key
  // changed on one side only would leave a chip that finds nothing.
  EXPECT_EQ(keys, (QStringList{"all", "tasks", "files", "ai", "crm", "polls", "calendar", "bots", "other"}));
}

class MiniAppsManageTest : public MiniAppsCatalogTest {
protected:
  std::unique_ptr<MiniAppsManageController> manage() {
    MiniAppsManageController::Ports ports;
    ports.api = api.get();
    HeldAnswer* held = &confirm;
    ports.confirmUninstall = [held](MiniApp) { return held->ask(); };
    ports.showSuccess = [this](QString text) { successes.append(text); };
    ports.showError = [this](QString text) { errors.append(text); };
    auto controller = std::make_unique<MiniAppsManageController>(ports);
    controller->reload();
    return controller;
  }
  // Hides the catalog fixture's `settled`, so tests of this fixture find only this form.
  static bool settled(const MiniAppsManageController& m) { return m.body() != MiniAppsManageController::Body::loading; }
  HeldAnswer confirm;
  QStringList successes;
};

TEST_F(MiniAppsManageTest, ListsOnlyInstalledAndUninstallsAfterConfirmation) {
  auto empty = manage();
  ASSERT_TRUE(waitUntil([&] { return settled(*empty); }));
  // The service does have three apps; the page is empty because none of them is installed for this
  // account.
  EXPECT_EQ(empty->body(), MiniAppsManageController::Body::empty);

  MiniApp board;
  board.id = "t1";
  // Asks for one scope more than t1 offers. The line checked below shows only "profile:read", the
  // one the app has.
  board.availableScopes = {"profile:read", "chat:context"};
  runTask(api->install(board));
  auto m = manage();
  ASSERT_TRUE(waitUntil([&] { return settled(*m); }));
  ASSERT_EQ(m->installed().size(), 1);
  EXPECT_EQ(MiniAppsManageController::scopesLine(m->installed()[0]), "profile:read");

  m->uninstall(m->installed()[0]);
  confirm.answer(false);
  // A full round trip after the refusal, so the DELETE count is not read in the same instant.
  runTask(api->list());
  EXPECT_EQ(service.countOf("DELETE", "/api/v1/mini-apps/t1/install"), 0);
  EXPECT_TRUE(routes.miniApps->isInstalled(me, "t1"));

  m->uninstall(m->installed()[0]);
  confirm.answer(true);
  // The success text alone is not enough, since the list may still be loading again after the
  // uninstall.
  ASSERT_TRUE(waitUntil([&] { return !successes.isEmpty() && settled(*m); }));
  EXPECT_EQ(successes, QStringList{"MiniApp удалён"});
  EXPECT_FALSE(routes.miniApps->isInstalled(me, "t1"));
  ASSERT_TRUE(waitUntil([&] { return m->body() == MiniAppsManageController::Body::empty; }));

  service.onJson("DELETE", "/api/v1/mini-apps/t1/install", Json{{"detail", "Нет доступа"}}, 403);
  // The successful uninstall above removed the app, so it has to be installed again before a
  // refused one can be tried.
  runTask(api->install(board));
  m->reload();
  ASSERT_TRUE(waitUntil([&] { return m->body() == MiniAppsManageController::Body::list; }));
  m->uninstall(m->installed()[0]);
  confirm.answer(true);
  ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
  EXPECT_TRUE(errors[0].startsWith("Ошибка: ")) << errors[0].toStdString();
  // A refused uninstall keeps the app in the list.
  EXPECT_EQ(m->installed().size(), 1);

  service.onJson("GET", "/api/v1/mini-apps", Json{{"detail", "Сбой"}}, 400);
  m->reload();
  ASSERT_TRUE(waitUntil([&] { return settled(*m); }));
  EXPECT_EQ(m->body(), MiniAppsManageController::Body::failed);
  EXPECT_FALSE(m->error().isEmpty());
}

}  // namespace
}  // namespace tamrix::testing

#include "mini_apps_catalog_controller_test.moc"
