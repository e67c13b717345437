// The host side of the mini app bridge against the loopback mini app host: the origin test, the
// page's messages, capability answers and refusals as reply scripts, replies matched to their own
// requests when they come back out of order, and the voice persona changed only on success.
#include "features/mini_apps/controllers/mini_app_bridge.h"

#include "calls/audio/voice_persona_service.h"
#include "core/clock.h"
#include "features/mini_apps/data/mini_apps_api.h"
#include "features/mini_apps/data/mini_apps_host_api.h"
#include "features/mini_apps/data/mini_apps_host_exception.h"
#include "services/api/api_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_mini_apps_server.h"
#include "support/fake_service.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

namespace tamrix::testing {
namespace {

TEST(MiniAppOrigins, SchemeHostAndOnlyANonDefaultPort) {
  const QStringList allowed{"http://app.example:8080", "https://app.example", "http://127.0.0.1:4100"};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://app.example:8080/index.html?x=1", true},
      {"http://APP.example:8080/", true},  // the parser lower-cases the host
      {"http://app.example/", false},
      {"https://app.example:443/a", true},
      {"https://app.example:8443/a", false},
      {"http://127.0.0.1:4100/mini-app/", true},
      {"http://127.0.0.2:4100/mini-app/", false},
      {"about:blank", false},
      {"http://[::1", false},  // does not parse
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(MiniAppBridge::originAllowed(QUrl(QString::fromUtf8(c.url)), allowed), c.allowed);
  }
  // Allowed origins are compared as written: a trailing "/", a path or capitals never match.
  for (const char* written : {"https://app.example/", "https://app.example/x", "https://App.example"}) {
    SCOPED_TRACE(written);
    EXPECT_FALSE(MiniAppBridge::originAllowed(QUrl("https://app.example/"), {QString::fromUtf8(written)}));
  }
  // An empty list admits no origin; it does not mean "no restriction".
  EXPECT_FALSE(MiniAppBridge::originAllowed(QUrl("https://app.example/"), {}));
}

TEST(MiniAppHostAnswers, ObjectsOrTheRefusalsTextForm) {
  EXPECT_EQ(MiniAppsHostApi::readAnswer(200, R"({"ok":true})"), (Json{{"ok", true}}));
  // An empty body is fine under a success status and reads as {}, while the same empty body under
  // 403 below becomes a refusal.
  EXPECT_EQ(MiniAppsHostApi::readAnswer(204, ""), Json::object());
  struct Case {
    int status;
    const char* body;
    const char* text;
  };
  // The text comes from error.message, else from a top-level message, else from the whole body. In
  // the 400 row "error" is a plain string, so "top" is used; in the 401 row neither exists, so the
  // body itself is shown. A 200 whose body is not an object is refused too, with its status kept.
  const Case cases[] = {
      {403, R"({"error":{"message":"denied"}})", "MiniAppsHostException(403): denied"},
      {403, "", "MiniAppsHostException(403): {}"},
      {500, R"({"message":"top"})", "MiniAppsHostException(500): top"},
      {400, R"({"error":"flat","message":"top"})", "MiniAppsHostException(400): top"},
      {401, R"({"error":{"code":1}})", "MiniAppsHostException(401): {\"error\":{\"code\":1}}"},
      {200, "not json", "MiniAppsHostException(200): not json"},
      {200, "[1]", "MiniAppsHostException(200): [1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      MiniAppsHostApi::readAnswer(c.status, c.body);
      // Reached only when nothing was thrown; without it a row that wrongly returns an answer
      // would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const MiniAppsHostException& error) {
      EXPECT_EQ(error.toString(), QString::fromUtf8(c.text));
      EXPECT_EQ(error.status(), c.status);
    }
  }
}

class MiniAppBridgeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Has to come first, since the address used below belongs to a started service. A fatal
    // failure here also keeps the test body from running.
    ASSERT_TRUE(service.start());
    routes = installDevRoutes(service);
    me = routes.auth->addAccount(QByteArray(32, 'a'), QStringLiteral("AAAAA1"));
    rest = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(me), &clock});
    MiniAppsApi api(*rest);
    MiniApp voice;
    voice.id = "app-voice";
    voice.availableScopes = {"voice:persona:set"};  // granted; voice:personas:read is not
    // The app must be installed before the launch, because the host refuses to launch an app the
    // account has not installed.
    const MiniApp installed = runTask(api.install(voice));
    session = runTask(api.launch(installed, 3));
    // The host address deliberately ends in "//". The tests look requests up under the plain path,
    // so these slashes must not find their way into it.
    bridge = std::make_unique<MiniAppBridge>(
        session, MiniAppBridge::Ports{&network, service.baseUrl() + "//", &persona});
    // Connected without a context object, so the lambda runs directly inside the emit. That is why
    // a test can read `scripts` right after a message that is answered at once.
    QObject::connect(bridge.get(), &MiniAppBridge::runScript, [this](const QString& s) { scripts << s; });
    QObject::connect(bridge.get(), &MiniAppBridge::closeRequested, [this] { ++closes; });
  }
  QUrl page() const { return QUrl(session.launchUrl); }
  // Sends from the session's own launch address, so the origin test passes; messages from a
  // foreign page call handleMessage directly.
  void post(const Json& message) { bridge->handleMessage(QString::fromUtf8(dumpJson(message)), page()); }
  // The payload is passed on as given, even when it is not an object, which lets a test send a
  // list.
  Json ask(const char* id, const char* scope, Json payload = Json::object()) {
    return Json{{"method", "requestCapability"}, {"requestId", id}, {"scope", scope}, {"payload", payload}};
  }

  // Members are destroyed in reverse order, so the bridge goes before the persona service and
  // network manager it was given pointers to, and `rest` goes before the clock and the service.
  ManualClock clock;
  FakeService service;
  DevRoutes routes;
  QString me;
  std::unique_ptr<ApiService> rest;
  MiniAppLaunchSession session;
  QNetworkAccessManager network;
  VoicePersonaService persona;
  std::unique_ptr<MiniAppBridge> bridge;
  QStringList scripts;
  int closes = 0;
};

TEST_F(MiniAppBridgeTest, MessagesThatCloseInjectOrAreIgnored) {
  // Guards the loop below: if the page were not allowed, all its messages would be ignored for the
  // wrong reason and the checks would still pass.
  ASSERT_TRUE(bridge->allows(page()));
  // These are broken JSON, a list, an unknown method, drafts with no payload, blank text or a
  // payload that is not an object, and a capability request without a scope. The last one has an
  // id, yet gets no refusal script either.
  for (const char* text : {"not json", "[1,2]", R"({"method":"unknown"})", R"({"method":"sendMessageDraft"})",
                           R"({"method":"sendMessageDraft","payload":{"text":"   "}})",
                           R"({"method":"sendMessageDraft","payload":"text"})",
                           R"({"method":"requestCapability","requestId":"r-1"})"}) {
    SCOPED_TRACE(text);
    bridge->handleMessage(QString::fromUtf8(text), page());
  }
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(scripts.isEmpty());
  EXPECT_EQ(service.countOf("POST", "/api/v1/mini-apps/host/capabilities/request"), 0);

  post(Json{{"method", "getContext"}});
  ASSERT_EQ(scripts.size(), 1);
  // Compared as text: the script must hold one object with just the session token and the context,
  // serialised as dumpJson does it.
  EXPECT_TRUE(scripts[0].contains(QString::fromUtf8(dumpJson(Json{{"sessionToken", toStd(session.sessionToken)},
                                                                   {"context", session.context}})))) << scripts[0].toStdString();
  EXPECT_TRUE(scripts[0].contains("tamrix:ready"));

  // The text counts as a draft because something is left after trimming, unlike the three blanks
  // above. An accepted draft closes the view, just as "close" does.
  post(Json{{"method", "sendMessageDraft"}, {"payload", Json{{"text", " привет "}}}});
  EXPECT_EQ(closes, 1);
  post(Json{{"method", "close"}});
  EXPECT_EQ(closes, 2);

  // A page that navigated off its origin is not answered at all.
  bridge->handleMessage(R"({"method":"close"})", QUrl("http://127.0.0.2:1/"));
  // This answer would carry the session token, so a page on another origin must not get it.
  bridge->handleMessage(R"({"method":"getContext"})", QUrl("http://127.0.0.2:1/"));
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(scripts.size(), 1);
}

TEST_F(MiniAppBridgeTest, GrantedAnswersRefusalsAndThePersona) {
  // Both requests go out before either is answered, so their replies may arrive in either order.
  post(ask("r-ok", "voice:persona:set", Json{{"persona_id", "robot"}}));
  post(ask("r-no", "voice:personas:read", Json::array({1})));
  ASSERT_TRUE(waitUntil([&] { return scripts.size() == 2; }));
  // The header carries the session; no bearer goes to the host; a list payload goes as {}.
  for (const RecordedRequest& r : service.requestsTo("/api/v1/mini-apps/host/capabilities/request")) {
    EXPECT_EQ(r.header("X-Tamrix-Mini-App-Session"), session.sessionToken.toUtf8());
    EXPECT_FALSE(r.hasHeader("Authorization"));
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_TRUE(r.json()->at("payload").is_object());
  }
  QString ok, no;
  // Sorts the two replies by request id instead of position; a script without "r-ok" in it lands
  // in `no`.
  for (const QString& s : scripts) (s.contains("\"r-ok\"") ? ok : no) = s;
  // The arguments of deliver are id, error and result, and one of the last two is null. The
  // leading && makes the script do nothing in a page that has no bridge object.
  EXPECT_TRUE(ok.startsWith("window.__tmxMiniAppBridge && window.__tmxMiniAppBridge.deliver(\"r-ok\", null, {"));
  EXPECT_EQ(no, "window.__tmxMiniAppBridge && window.__tmxMiniAppBridge.deliver(\"r-no\", "
                "\"MiniAppsHostException(403): Scope is not granted\", null);");
  // Read with no further wait, so the persona must already be changed when the reply script goes
  // out.
  EXPECT_EQ(persona.personaId(), std::optional<QString>("robot"));

  // A refused persona change leaves the persona.
  routes.miniApps->expireSessions();
  post(ask("r-late", "voice:persona:set", Json{{"persona_id", "other"}}));
  ASSERT_TRUE(waitUntil([&] { return scripts.size() == 3; }));
  EXPECT_TRUE(scripts[2].contains("MiniAppsHostException(401)"));
  EXPECT_EQ(persona.personaId(), std::optional<QString>("robot"));
}

TEST_F(MiniAppBridgeTest, WithoutANetworkRequestsGoOnAClientOfItsOwnOrNowhere) {
  // The launcher's pages bring no network and ask for a client of the bridge's own; a bridge
  // with neither answers nothing and sends nothing.
  const char* path = "/api/v1/mini-apps/host/capabilities/request";
  for (const bool ownClient : {true, false}) {
    SCOPED_TRACE(ownClient);
    MiniAppBridge alone(session, MiniAppBridge::Ports{nullptr, service.baseUrl() + "//", &persona, ownClient});
    QStringList replies;
    QObject::connect(&alone, &MiniAppBridge::runScript, [&replies](const QString& s) { replies << s; });
    // Taken anew for each bridge because both talk to the same service: the first round goes from
    // 0 to 1, and the second must stay at 1.
    const int before = service.countOf("POST", path);
    alone.handleMessage(QString::fromUtf8(dumpJson(ask("r-own", "voice:persona:set", Json{{"persona_id", "robot"}}))),
                        page());
    if (ownClient) {
      ASSERT_TRUE(waitUntil([&] { return replies.size() == 1; }));
      EXPECT_TRUE(replies[0].contains("deliver(\"r-own\", null, {")) << replies[0].toStdString();
      EXPECT_EQ(service.countOf("POST", path), before + 1);
    } else {
      // Zero right after the message shows that the request was dropped, not queued for later.
      EXPECT_EQ(alone.pendingRequests(), 0);
      EXPECT_TRUE(replies.isEmpty());
      EXPECT_EQ(service.countOf("POST", path), before);
    }
  }
}

TEST_F(MiniAppBridgeTest, ConcurrentRequestsAnsweredOutOfOrderEachFindTheirOwnReply) {
  // The host answers later requests sooner.
  int seen = 0;
  // Takes the place of the host's own answer for this path and echoes the number it was sent, so a
  // reply given to the wrong request shows up.
  service.on("POST", "/api/v1/mini-apps/host/capabilities/request", [&](const RecordedRequest& request) {
    const Json body = request.json().value_or(Json::object());
    const int n = body["payload"].value("n", 0);
    ++seen;
    // The delay shrinks as n grows: request 0 waits 250, request 49 only 5.
    return FakeResponse::json(Json{{"n", n}}).after(5 * (50 - n));
  });
  for (int i = 0; i < 50; ++i) {
    const std::string id = "r-" + std::to_string(i);
    post(ask(id.c_str(), "storage:app", Json{{"n", i}}));
  }
  // The event loop has not turned since the first post, so no reply can have been handled and all
  // 50 are still waiting.
  EXPECT_EQ(bridge->pendingRequests(), 50);
  ASSERT_TRUE(waitUntil([&] { return scripts.size() == 50; }, 20s));
  EXPECT_EQ(seen, 50);
  // The raw string needs its own delimiter, because the pattern contains )" and would end a plain
  // one early.
  const QRegularExpression reply(R"re(deliver\("r-(\d+)", null, \{"n":(\d+)\}\))re");
  std::map<int, int> byId;
  std::vector<int> order;
  for (const QString& s : scripts) {
    const auto match = reply.match(s);
    ASSERT_TRUE(match.hasMatch()) << s.toStdString();
    byId[match.captured(1).toInt()] = match.captured(2).toInt();
    order.push_back(match.captured(1).toInt());
  }
  // Only "not sorted" is asserted, not an exact reversal, since QNetworkAccessManager limits how
  // many requests to one host run at once.
  EXPECT_FALSE(std::is_sorted(order.begin(), order.end()));  // they did come back out of order
  // Fifty scripts and fifty distinct ids together mean that each request was answered exactly
  // once; a repeated id would make the map smaller.
  ASSERT_EQ(byId.size(), 50u);
  for (const auto& [id, n] : byId) EXPECT_EQ(id, n);
}

TEST_F(MiniAppBridgeTest, RepliesForAStoppedViewAreDropped) {
  // The delay keeps the reply outstanding when stop() is called below.
  service.on("POST", "/api/v1/mini-apps/host/capabilities/request",
             [](const RecordedRequest&) { return FakeResponse::json(Json{{"ok", true}}).after(50); });
  post(ask("r-1", "storage:app"));
  bridge->stop();
  // Stopping does not call back a request already made: it still reaches the host once, and only
  // its reply is dropped.
  ASSERT_TRUE(waitUntil([&] { return service.countOf("POST", "/api/v1/mini-apps/host/capabilities/request") == 1; }));
  post(ask("r-2", "storage:app"));  // after the stop: not even sent
  // Turns the event loop for a whole round trip, so the checks below are not made in the same
  // instant as the post.
  runTask(MiniAppsApi(*rest).list());
  EXPECT_EQ(service.countOf("POST", "/api/v1/mini-apps/host/capabilities/request"), 1);
  EXPECT_TRUE(scripts.isEmpty());
}

}  // namespace
}  // namespace tamrix::testing
