// One launched mini app in the container, driving the loopback service's own mini app page
// through the bridge: the session header on the first load only, getContext, granted and refused
// capabilities, fifty requests at once answered out of order, navigations and frames of another
// origin refused, and "close". The web view runs without its sandbox here (tests run as root).
#include "features/mini_apps/screens/mini_app_container_screen.h"

#include "calls/audio/voice_persona_service.h"
#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/mini_apps/data/mini_apps_api.h"
#include "services/api/api_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_mini_apps_server.h"
#include "support/fake_service.h"
#include "support/screenshot.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {
// Before the application object exists: the web view's sandbox cannot run as root. The shared GL
// context it needs is the program's own to make, as in a real run.
const bool kWebEngineReady = [] {
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  return true;
}();
}  // namespace

namespace tamrix::testing::mini_app_container_screen_test {
namespace {

class MiniAppContainerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(kWebEngineReady);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(foreign.start(0, QHostAddress(QStringLiteral("127.0.0.2"))));
    routes = installDevRoutes(service);
    me = routes.auth->addAccount(QByteArray(32, 'a'), QStringLiteral("AAAAA1"));
    rest = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(me), &clock});
    MiniAppsApi api(*rest);
    MiniApp voice;
    voice.id = "app-voice";
    voice.availableScopes = {"voice:persona:set"};
    session = runTask(api.launch(runTask(api.install(voice))));
  }
  void open(MiniAppLaunchSession launch, bool dark = false) {
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    host = std::make_unique<GlassThemeHost>(style);
    host->resize(480, 800);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    container = new MiniAppContainerScreen(launch, {&network, service.baseUrl(), &persona}, host.get());
    QObject::connect(container, &MiniAppContainerScreen::closeRequested, [this] { ++closes; });
    QObject::connect(container, &MiniAppContainerScreen::loadFinished, [this](bool) { ++loads; });
    layout->addWidget(container);
    host->show();
  }
  // The page's value of `expression`, as JSON text.
  QString eval(const QString& expression) {
    bool done = false;
    QString out;
    container->evaluate(QStringLiteral("JSON.stringify(") + expression + QStringLiteral(")"),
                        [&](const QVariant& v) {
                          out = v.toString();
                          done = true;
                        });
    EXPECT_TRUE(waitUntil([&] { return done; }, 15s)) << expression.toStdString();
    return out;
  }
  bool pageReady() {
    return waitUntil([&] { return loads > 0 && eval("typeof window.tmx") == "\"object\""; }, 30s);
  }

  ManualClock clock;
  FakeService service;
  FakeService foreign;
  DevRoutes routes;
  QString me;
  std::unique_ptr<ApiService> rest;
  MiniAppLaunchSession session;
  QNetworkAccessManager network;
  VoicePersonaService persona;
  std::unique_ptr<GlassThemeHost> host;
  MiniAppContainerScreen* container = nullptr;
  int closes = 0;
  int loads = 0;
};

TEST_F(MiniAppContainerTest, DrivesTheLoopbackPageThroughTheBridge) {
  open(session);
  ASSERT_TRUE(pageReady());
  EXPECT_EQ(container->progress(), 100);
  // The page itself is drawn by the web engine's compositor, which a widget grab does not show.
  saveScreenshot(host.get(), "mini_app_container_light");
  // The session header goes with the first page request only.
  const auto pages = service.requestsTo("/mini-app/index.html");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].header("X-Tamrix-Mini-App-Session"), session.sessionToken.toUtf8());
  const auto scripts = service.requestsTo("/mini-app/page.js");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_FALSE(scripts[0].hasHeader("X-Tamrix-Mini-App-Session"));
  EXPECT_EQ(eval("window.Tamrix.launch.sessionToken"), QString::fromUtf8(dumpJson(Json(toStd(session.sessionToken)))));

  // getContext fires "tamrix:ready" again.
  eval("(window.__ready = 0, addEventListener('tamrix:ready', function () { window.__ready++; }), 0)");
  eval("window.Tamrix.postMessage({method: 'getContext'})");
  ASSERT_TRUE(waitUntil([&] { return eval("window.__ready") == "1"; }, 15s));

  // Granted and refused.
  eval(R"((window.__r = {}, tmx.requestCapability('voice:persona:set', {persona_id: 'robot'}).then(
            function (d) { __r.ok = d.data.persona_id; }, function (e) { __r.ok = 'err ' + e.message; }),
          tmx.requestCapability('voice:personas:read').then(
            function () { __r.no = 'granted'; }, function (e) { __r.no = e.message; }), 0))");
  ASSERT_TRUE(waitUntil([&] { return eval("Object.keys(window.__r).length") == "2"; }, 15s));
  EXPECT_EQ(eval("__r.ok"), "\"robot\"");
  EXPECT_EQ(eval("__r.no"), "\"MiniAppsHostException(403): Scope is not granted\"");
  EXPECT_EQ(persona.personaId(), std::optional<QString>("robot"));

  // Fifty at once, later ones answered sooner: each promise gets its own answer.
  service.on("POST", "/api/v1/mini-apps/host/capabilities/request", [](const RecordedRequest& request) {
    const int n = request.json().value_or(Json::object())["payload"].value("n", 0);
    return FakeResponse::json(Json{{"n", n}}).after(4 * (50 - n));
  });
  eval(R"((window.__all = null, Promise.all(Array.from({length: 50}, function (_, i) {
            return tmx.requestCapability('storage:app', {n: i}).then(function (d) { return d.n === i; });
          })).then(function (v) { __all = v.every(Boolean) && v.length; }), 0))");
  ASSERT_TRUE(waitUntil([&] { return eval("window.__all") != "null"; }, 30s));
  EXPECT_EQ(eval("window.__all"), "50");

  // Another origin: neither the page nor a frame goes there, and the page stays.
  const QString elsewhere = foreign.baseUrl() + "/mini-app/index.html";
  eval("(function () { var f = document.createElement('iframe'); f.src = '" + elsewhere +
       "'; document.body.appendChild(f); return 0; })()");
  eval("(location.href = '" + elsewhere + "', 0)");
  eval("1");
  EXPECT_EQ(container->currentUrl().host(), "127.0.0.1");
  EXPECT_TRUE(foreign.requests().empty());
  EXPECT_EQ(eval("typeof window.tmx"), "\"object\"");

  eval("window.Tamrix.postMessage({method: 'close'})");
  ASSERT_TRUE(waitUntil([&] { return closes == 1; }, 15s));
}

TEST_F(MiniAppContainerTest, LaunchUrlsThatCannotLoadShowTheErrorInstead) {
  for (const char* url : {"", "javascript:alert(1)", "file:///etc/passwd", "app.example/x", "http://"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(MiniAppContainerScreen::loadable(QString::fromUtf8(url)));
  }
  EXPECT_TRUE(MiniAppContainerScreen::loadable("https://app.example/x"));
  for (const bool dark : {true, false}) {
    MiniAppLaunchSession broken = session;
    broken.launchUrl = "file:///etc/passwd";
    open(broken, dark);
    EXPECT_TRUE(container->failed());
    saveScreenshot(host.get(), dark ? "mini_app_container_error_dark" : "mini_app_container_error_light");
    host.reset();
  }
}

}  // namespace
}  // namespace tamrix::testing::mini_app_container_screen_test
