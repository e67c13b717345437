// The mini app models as read from the wire, and the four catalog calls against the loopback
// service's mini app host, with each account's own installs.
#include "features/mini_apps/data/mini_apps_api.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "services/api/api_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_mini_apps_server.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <memory>

namespace tamrix::testing {
namespace {

TEST(MiniAppModel, ReadsTextFormsScopesAndInstalledFlag) {
  struct Case {
    const char* json;
    QString name;
    QStringList scopes;
    bool installed;
  };
  // A missing or null name becomes "Mini App" and a number its digits. Only JSON true counts as
  // installed, not "true" or 1. Scopes must be a list: entries are trimmed, blank and null ones
  // dropped, and 7 becomes "7".
  const Case cases[] = {
      {R"({})", "Mini App", {}, false},
      {R"({"name":null,"installed":"true"})", "Mini App", {}, false},
      {R"({"name":42,"installed":1})", "42", {}, false},
      {R"({"name":"Опрос","installed":true,"available_scopes":"profile:read"})", "Опрос", {}, true},
      {R"({"available_scopes":["  chat:context ","",null,7]})", "Mini App", {"chat:context", "7"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const MiniApp app = MiniApp::fromJson(Json::parse(c.json));
    EXPECT_EQ(app.name, c.name);
    EXPECT_EQ(app.availableScopes, c.scopes);
    EXPECT_EQ(app.installed, c.installed);
  }
  // An id given as a number is read as text, a null description stays unset instead of becoming an
  // empty text, and a manifest that is not an object becomes {}.
  const MiniApp numbered = MiniApp::fromJson(Json::parse(R"({"id":17,"description":null,"manifest":[1]})"));
  EXPECT_EQ(numbered.id, "17");
  EXPECT_FALSE(numbered.description.has_value());
  EXPECT_EQ(numbered.manifest, Json::object());
}

TEST(MiniAppModel, CatalogCategoryFromManifestElseFirstWordOfSlug) {
  struct Case {
    const char* slug;
    Json manifest;
    const char* category;
  };
  // The words are looked for anywhere in the slug, without regard to case, and the order in which
  // they are tried decides, not their place: "crm-ai" is "ai", "filebot" is "files" and not
  // "bots", and "emailer" is "ai" because of the letters inside it.
  const Case cases[] = {
      {"filebot", Json::object(), "files"},
      {"crm-ai", Json::object(), "ai"},
      {"chatbot", Json::object(), "bots"},
      {"my-poll", Json::object(), "polls"},
      {"emailer", Json::object(), "ai"},
      {"TaskBoard", Json::object(), "tasks"},
      {"eventful", Json::object(), "calendar"},
      {"crm", Json::object(), "crm"},
      {"weather", Json::object(), "other"},
      {"", Json::object(), "other"},
      {"filebot", Json{{"category", " Tasks "}}, "Tasks"},
      {"filebot", Json{{"category", "   "}}, "files"},
      {"filebot", Json{{"category", nullptr}}, "files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    MiniApp app;
    app.slug = QString::fromUtf8(c.slug);
    // A category in the manifest wins over the slug and is trimmed but keeps its capitals, so "
    // Tasks " gives "Tasks". A blank or null one falls back to the slug.
    app.manifest = c.manifest;
    EXPECT_EQ(app.catalogCategory(), QString::fromUtf8(c.category));
  }
}

TEST(MiniAppLaunchSessionModel, NeedsAnAppObject) {
  // A list, a string, an object without "app", and an "app" that is not an object all fail with
  // the same message.
  for (const char* json : {R"([])", R"("x")", R"({})", R"({"app":"x"})"}) {
    SCOPED_TRACE(json);
    try {
      MiniAppLaunchSession::fromJson(Json::parse(json));
      ADD_FAILURE() << "read";
    } catch (const AppException& error) {
      EXPECT_EQ(error.message(), "Mini app launch response is invalid");
    }
  }
  const auto session = MiniAppLaunchSession::fromJson(Json::parse(
      R"({"app":{"id":"a"},"launch_url":"https://x.example/","allowed_origins":[" https://x.example ",""],"context":5})"));
  EXPECT_EQ(session.app.id, "a");
  // Trimming matters here, because the bridge compares allowed origins exactly as written. The
  // blank entry is dropped.
  EXPECT_EQ(session.allowedOrigins, QStringList{"https://x.example"});
  // Only the app object is required: a missing token reads as "", and a context that is not an
  // object as {}.
  EXPECT_EQ(session.sessionToken, "");
  EXPECT_EQ(session.context, Json::object());
}

TEST(MiniAppsApiPaths, IdIsOneUriComponent) {
  // The slash inside the id must be escaped, or the id would spread over two path segments.
  EXPECT_EQ(MiniAppsApi::appPath("a/b c", "/install"), "/mini-apps/a%2Fb%20c/install");
  EXPECT_EQ(MiniAppsApi::appPath("x!~*'()-_.y", "/launch"), "/mini-apps/x!~*'()-_.y/launch");
  // Characters outside ASCII are escaped byte by byte in UTF-8, so "ё" becomes %D1%91.
  EXPECT_EQ(MiniAppsApi::appPath("ё?#", ""), "/mini-apps/%D1%91%3F%23");
}

class MiniAppsApiTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    routes = installDevRoutes(service);
    me = routes.auth->addAccount(QByteArray(32, 'a'), QStringLiteral("AAAAA1"));
    // Never makes a request of its own; it is there to show that an install by `me` does not reach
    // another account.
    other = routes.auth->addAccount(QByteArray(32, 'b'), QStringLiteral("BBBBB2"));
    rest = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(me), &clock});
    api = std::make_unique<MiniAppsApi>(*rest);
  }
  MiniApp appOf(const QString& id) {
    // Reads the list from the service on each call, so the installed flag is current and not the
    // one of an earlier copy.
    for (const MiniApp& app : runTask(api->list())) {
      if (app.id == id) return app;
    }
    ADD_FAILURE() << "no app " << id.toStdString();
    // Gives back an empty app after recording the failure, so the test runs on and reports its
    // other checks too.
    return {};
  }
  // Calls made through appOf count as well, so this has to be read before the next one.
  const RecordedRequest& last() { return service.requests().back(); }

  ManualClock clock;
  FakeService service;
  DevRoutes routes;
  QString me;
  QString other;
  std::unique_ptr<ApiService> rest;
  std::unique_ptr<MiniAppsApi> api;
};

TEST_F(MiniAppsApiTest, InstallLaunchUninstallKeepEachAccountsState) {
  const QList<MiniApp> catalog = runTask(api->list());
  ASSERT_FALSE(catalog.isEmpty());
  EXPECT_EQ(last().target, "/api/v1/mini-apps");
  for (const MiniApp& app : catalog) EXPECT_FALSE(app.installed);

  const MiniApp tasks = appOf("app-tasks");
  const MiniApp installed = runTask(api->install(tasks));
  EXPECT_TRUE(installed.installed);
  // The install asks for the scopes the app itself lists, in the same order.
  EXPECT_EQ(last().json()->at("scopes"), Json::array({"profile:read", "chat:context"}));
  EXPECT_TRUE(appOf("app-tasks").installed);
  EXPECT_FALSE(routes.miniApps->isInstalled(other, "app-tasks"));

  const MiniAppLaunchSession plain = runTask(api->launch(installed));
  // Without a chat the body is {}, with no "chat_id" key at all.
  EXPECT_EQ(last().json(), Json::object());
  EXPECT_FALSE(plain.sessionToken.isEmpty());
  EXPECT_EQ(plain.allowedOrigins, QStringList{service.baseUrl()});
  EXPECT_TRUE(plain.launchUrl.startsWith(service.baseUrl() + "/"));
  // The token is one the host itself has on record, not just some text that is not empty.
  EXPECT_TRUE(routes.miniApps->sessions().count(plain.sessionToken));

  const MiniAppLaunchSession inChat = runTask(api->launch(installed, 77));
  EXPECT_EQ(last().json(), (Json{{"chat_id", 77}}));
  EXPECT_EQ(inChat.context.value("chat_id", Json()), Json(77));
  // Launching the same app again starts a session of its own.
  EXPECT_NE(inChat.sessionToken, plain.sessionToken);

  runTask(api->list(77));
  EXPECT_EQ(last().target, "/api/v1/mini-apps?chat_id=77");

  runTask(api->uninstall(installed));
  EXPECT_EQ(last().method, "DELETE");
  EXPECT_EQ(last().target, "/api/v1/mini-apps/app-tasks/install");
  EXPECT_FALSE(appOf("app-tasks").installed);
}

TEST_F(MiniAppsApiTest, IdsWithSlashesAndBlanksReachTheirOwnApp) {
  routes.miniApps->addApp({"a/b c", "slashed", "Косая", "", {"storage:app"}, Json::object()});
  MiniApp app;
  app.id = "a/b c";
  app.availableScopes = {"storage:app"};
  EXPECT_TRUE(runTask(api->install(app)).installed);
  // The id travels escaped, while the check below finds the install under the plain id, so the
  // service has decoded it as one segment.
  EXPECT_EQ(last().target, "/api/v1/mini-apps/a%2Fb%20c/install");
  EXPECT_TRUE(routes.miniApps->isInstalled(me, "a/b c"));
}

TEST_F(MiniAppsApiTest, MalformedAnswersAndServerRefusals) {
  // Takes any of the api's tasks, whatever they return, and gives the text of the failure or
  // "none". The task is moved in because a coroutine task cannot be copied.
  const auto failureOf = [](auto task) -> QString {
    try {
      runTask(std::move(task));
    } catch (const std::exception& error) {
      return QString::fromUtf8(error.what());
    }
    return "none";
  };
  MiniApp app = appOf("app-poll");
  // Not installed: the server refuses the launch, and the refusal passes through.
  EXPECT_TRUE(failureOf(api->launch(app)).contains("403"));

  // From here on fixed answers replace the host's, each successful in status but wrong in shape.
  service.onJson("POST", "/api/v1/mini-apps/app-poll/install", Json{{"app", "x"}});
  EXPECT_EQ(failureOf(api->install(app)), "Mini app install response is invalid");
  service.onJson("POST", "/api/v1/mini-apps/app-poll/launch", Json::array({1}));
  EXPECT_EQ(failureOf(api->launch(app)), "Mini app launch response is invalid");
  // An object this time, but without "app", which is refused just like the list above.
  service.onJson("POST", "/api/v1/mini-apps/app-poll/launch", Json{{"launch_url", "http://x"}});
  EXPECT_EQ(failureOf(api->launch(app)), "Mini app launch response is invalid");

  // One bad entry does not spoil the catalog: 1 and "x" are skipped and only "z" is left.
  service.onJson("GET", "/api/v1/mini-apps", Json{{"apps", Json::array({1, Json{{"id", "z"}}, "x"})}});
  const QList<MiniApp> skipped = runTask(api->list());
  ASSERT_EQ(skipped.size(), 1);
  EXPECT_EQ(skipped[0].id, "z");
  // Unlike install and launch, a list answer of the wrong shape is no failure. It reads as an
  // empty catalog, whether "apps" is not a list or the whole answer is not an object.
  service.onJson("GET", "/api/v1/mini-apps", Json{{"apps", Json::object()}});
  EXPECT_TRUE(runTask(api->list()).isEmpty());
  service.onJson("GET", "/api/v1/mini-apps", Json::array());
  EXPECT_TRUE(runTask(api->list()).isEmpty());
}

}  // namespace
}  // namespace tamrix::testing
