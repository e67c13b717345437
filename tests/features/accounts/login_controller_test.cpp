/*
 * Runs the QR sign-in screen's controller against fake HTTP servers, real API and storage services
 * over them, a recording session and a manual clock. SetUp builds the services, startController
 * starts the controller, and startShowing waits until a code is shown and the poll timer is armed.
 * From there tick moves the clock by one interval and settled waits for that poll's answer to be
 * handled. Tests steer the outcome by approving as a second account, by scripting the server's
 * next answers or by making the session or the store fail, then check polling, texts, routes and
 * session calls.
 */
#include "features/accounts/login_controller.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "features/accounts/data/qr_session_api.h"
#include "features/accounts/qr_sign_in_session.h"
#include "features/accounts/saved_accounts.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/device_link_service.h"
#include "services/account/token_manager.h"
#include "services/api/api_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_qr_session_server.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace login_controller_test {

using namespace std::chrono_literals;
using tamrix::AppException;
using tamrix::Json;
using tamrix::LoginController;
using tamrix::testing::advanceWhenArmed;
using tamrix::testing::FakeQrSessionServer;
using tamrix::testing::FakeResponse;
using tamrix::testing::waitForArmedTimer;
using tamrix::testing::waitUntil;
using Endpoint = FakeQrSessionServer::Endpoint;

namespace {

// The window's session as the sign-in screen sees it, recording what it is asked to do.
class RecordingSession final : public tamrix::QrSignInSession {
public:
  std::optional<QString> token() const override { return currentToken; }
  // The token is stored before the possible throw, so a failed call still leaves token() set. The
  // controller then sees a session that has its token but did not finish its setup, which is the
  // state the failed token session test needs.
  QCoro::Task<void> applyJwtSession(QString token, std::optional<Json> user) override {
    calls << QStringLiteral("apply ") + token;
    appliedUser = user;
    currentToken = token;
    if (applyFailure) throw AppException(*applyFailure);
    co_return;
  }
  // The call is recorded before it can fail, so a failed signature login still shows in the order
  // of calls.
  QCoro::Task<bool> loginWithSignature() override {
    calls << QStringLiteral("login");
    if (loginFailure) throw AppException(*loginFailure);
    auto copied = loginResult;
    co_return copied;
  }
  QCoro::Task<void> restartSessionKeepingKeys() override {
    calls << QStringLiteral("restart");
    co_return;
  }
  // Ignores the time limit it is given and ends only when the test releases setupDone. The entry
  // in calls is written before the wait, so a test can tell that the controller has arrived here.
  QCoro::Task<void> waitForSessionSetup(std::chrono::milliseconds) override {
    calls << QStringLiteral("wait setup");
    co_await setupDone.wait();
  }

  // One list for all calls, so their order can be compared as well as their number.
  QStringList calls;
  std::optional<QString> currentToken;
  std::optional<Json> appliedUser;
  // Stays set until a test clears it, so each later call fails as well.
  std::optional<QString> applyFailure;
  std::optional<QString> loginFailure;
  bool loginResult = true;
  tamrix::OneShotLatch<> setupDone;
};

// Exists for the saved account count on the sign-in screen, which is 2 with this list. Its switch
// always reports failure.
class TwoSavedAccounts final : public tamrix::SavedAccounts {
public:
  QCoro::Task<QList<tamrix::AccountProfileMeta>> getActiveAccounts() override {
    co_return QList<tamrix::AccountProfileMeta>{{"AAAAAA", "A", {}, "active", {}}, {"BBBBBB", "B", {}, "active", {}}};
  }
  QCoro::Task<bool> switchToAccount(QString) override { co_return false; }
};

// Stands for the keys an approving device sends in its package. The slot is the one varying item,
// so a test can trace it into the secure store or into the token session's user.
Json requiredItems(const QString& slot) {
  return Json{{"ed25519_private_key", "ed-priv"},
              {"ed25519_public_key", "ed-pub"},
              {"user_slot_id", slot.toStdString()},
              {"rsa_private_key_v1", "rsa-priv"},
              {"rsa_public_key_v1", "rsa-pub"}};
}

class LoginControllerTest : public ::testing::Test {
protected:
  // The order matters: the service has to be started before its base URL is read, and prefs opened
  // before the token manager and the link service take a reference to it. The ASSERT on prefs
  // stops the setup before that pointer is followed.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    auth.install(service);
    qr.install(service);
    prefs = tamrix::platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    tamrix::ApiService::Options options;
    options.baseUrl = service.baseUrl();
    api = std::make_unique<tamrix::ApiService>(options);
    tokens = std::make_unique<tamrix::TokenManager>(storage, *prefs);
    links = std::make_unique<tamrix::DeviceLinkService>(*api, storage, *tokens, *prefs);
    qrSessions = std::make_unique<tamrix::QrSessionApi>(*api);
    approver = auth.addAccount(QByteArray(32, '\x07'));
  }

  // Routes are connected before start, so one requested early would not be missed. The copy and
  // toast callbacks write to fixture lists, and nothing reaches the real clipboard.
  void startController() {
    controller = std::make_unique<LoginController>(LoginController::Deps{
        *qrSessions, session, accounts, *links, *prefs, clock, [] { return deviceName(); },
        [this](const QString& text) { copied << text; }, [this](const QString& text) { toasts << text; }});
    QObject::connect(controller.get(), &LoginController::navigateRequested,
                     [this](const QString& location) { navigated << location; });
    controller->start();
  }
  static QCoro::Task<QString> deviceName() { co_return QStringLiteral("Test desktop"); }

  // Started, with the QR shown and the poll timer armed.
  void startShowing() {
    startController();
    ASSERT_TRUE(waitUntil([&] { return !controller->state().loading; }));
    ASSERT_FALSE(controller->state().errorText) << controller->state().errorText->toStdString();
    // Without this wait a test could move the clock before there is a timer to fire, and the tick
    // would be lost.
    ASSERT_TRUE(waitForArmedTimer(clock, LoginController::kPollInterval));
  }

  // One tick of the poll timer, and the poll it starts answered.
  void tick() {
    // Taken before the clock moves, so the wait below sees this tick's poll and not an older one.
    // A higher count shows that the request reached the server, not that the controller has
    // handled the reply; tests call settled for that.
    const int before = qr.pollCount();
    ASSERT_TRUE(advanceWhenArmed(clock, LoginController::kPollInterval));
    ASSERT_TRUE(waitUntil([&] { return qr.pollCount() > before; }));
  }
  // The poll a tick started has been answered and handled.
  bool settled() {
    return waitUntil([&] { return !controller->isPollInFlight(); });
  }

  // Needs a code on screen: the payload is an optional that is followed without a check.
  QUrlQuery payloadQuery() const { return QUrlQuery(QUrl(*controller->state().qrPayload).query()); }

  // The signed-in second account reads the code and approves it with its sealed package.
  int approve(const Json& secureItems) {
    const QUrlQuery query = payloadQuery();
    const QString secret = query.queryItemValue("secret", QUrl::FullyDecoded);
    const Json package{{"version", 1}, {"secure_storage", secureItems}, {"prefs", Json::object()}};
    tamrix::ApiService::Options options;
    options.baseUrl = service.baseUrl();
    // The approver signs in on an API client of its own, so the controller's client never gets
    // this token and still acts as a device that is not signed in.
    options.token = auth.issueAccessToken(approver);
    tamrix::ApiService approving(options);
    // The same secret goes to the server and seals the package. The server can match it to the
    // session, and the controller can open the package with the secret it put in the code.
    const Json body{
        {"session_id", query.queryItemValue("session", QUrl::FullyDecoded).toStdString()},
        {"secret", secret.toStdString()},
        {"encrypted_package", tamrix::DeviceLinkService::encryptAccountPackage(package, secret).toStdString()},
        {"device_info",
         Json{{"deviceId", "dev-2"}, {"deviceName", "Phone"}, {"deviceType", "macos"}, {"platform", "macos"}}}};
    try {
      tamrix::testing::runTask(approving.post("/auth/qr-session/approve", body));
    } catch (const AppException& error) {
      return error.message().mid(1, 3).toInt();
    }
    return 200;
  }

  tamrix::testing::FakeService service;
  tamrix::testing::FakeAuthServer auth;
  tamrix::ManualClock clock;
  // Takes its time from the manual clock, so the server and the controller agree on the present
  // moment and both move when a test advances it.
  FakeQrSessionServer qr{auth, [this] { return clock.nowUtc(); }};
  tamrix::testing::TempDir dir;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  // Kept apart from the storage service built on it, so that tests can look at stored items and
  // inject failures below the service.
  tamrix::platform::MemorySecureStore store;
  tamrix::SecureStorageService storage{store};
  std::unique_ptr<tamrix::ApiService> api;
  std::unique_ptr<tamrix::TokenManager> tokens;
  std::unique_ptr<tamrix::QrSessionApi> qrSessions;
  std::unique_ptr<tamrix::DeviceLinkService> links;
  RecordingSession session;
  TwoSavedAccounts accounts;
  QString approver;
  QStringList copied, toasts, navigated;
  tamrix::testing::LogCapture logs;
  // Last in the list and so destroyed first, while the clock, the services and the lists it refers
  // to are still there.
  std::unique_ptr<LoginController> controller;
};

// Covers the whole path: show the code, poll without an answer, approve from the other account,
// import the package, then sign in by signature.
TEST_F(LoginControllerTest, ASecondAccountApprovesAndTheScreenSignsInFromItsPackage) {
  startShowing();
  EXPECT_EQ(controller->state().savedAccountCount, 2);
  const QUrlQuery query = payloadQuery();
  EXPECT_TRUE(controller->state().qrPayload->startsWith("tamrix://qr-login?session="));
  // The server names itself, so the code carries it.
  EXPECT_EQ(QUrl(query.queryItemValue("server", QUrl::FullyDecoded)).port(), service.port());
  const QString secret = query.queryItemValue("secret", QUrl::FullyDecoded);
  EXPECT_EQ(qr.session(*controller->sessionId())->deviceLabel, QString("Test desktop"));

  // Waiting: every tick polls once and changes nothing.
  tick();
  // The answer has to be handled before these checks, or they would pass simply because nothing
  // had happened yet.
  ASSERT_TRUE(settled());
  EXPECT_TRUE(controller->isPolling());
  EXPECT_TRUE(navigated.isEmpty());

  ASSERT_EQ(approve(requiredItems(approver)), 200);
  // A second approval of the same session is refused.
  EXPECT_EQ(approve(requiredItems(approver)), 409);

  tick();
  ASSERT_TRUE(waitUntil([&] { return !navigated.isEmpty(); }));
  EXPECT_EQ(navigated, QStringList{"/"});
  EXPECT_FALSE(controller->isPolling());
  // The restart has to come before the signature login. No "apply" entry follows, because the
  // token is a fallback and the signature login succeeded.
  EXPECT_EQ(session.calls, (QStringList{"restart", "login"}));
  // Read straight from the store: the package's slot must have been written there, not just held
  // in memory.
  EXPECT_EQ(store.peek(tamrix::SecureStorageService::kServiceName, "user_slot_id"), approver);
  EXPECT_EQ(prefs->getBool("onboarding_completed"), true);
  EXPECT_EQ(qr.session(*controller->sessionId())->status, QString("used"));
  // The poll's secret travels in the query but never into a log line.
  for (const QStringList* lines : {&logs.infos(), &logs.warnings(), &logs.errors()})
    for (const QString& line : *lines) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

// Only the 503 row keeps polling. Every other answer ends the code with a text of its own. The
// body matters as well as the status: the two 409 rows get different texts, and "used" or
// "approved" in a successful reply can still be a failure.
TEST_F(LoginControllerTest, PollAnswersDecideWhetherPollingGoesOn) {
  struct Case {
    const char* name;
    std::vector<FakeResponse> answers;
    bool keepsPolling;
    QString text;
  };
  const std::vector<Case> cases = {
      {"unavailable", {FakeResponse::json(Json{{"error", "busy"}}, 503)}, true, {}},
      {"expired session",
       {FakeResponse::json(Json{{"error", FakeQrSessionServer::kNotFound}}, 404)},
       false,
       "QR-код устарел или истёк. Обновите QR и попробуйте снова."},
      {"conflict, already used",
       {FakeResponse::json(Json{{"error", FakeQrSessionServer::kAlreadyUsed}}, 409)},
       false,
       "QR-код уже использован. Сгенерируйте новый и повторите вход."},
      {"other conflict",
       {FakeResponse::json(Json{{"error", "state"}}, 409)},
       false,
       "Конфликт QR-сессии (409). Обновите QR и повторите попытку."},
      {"used before approval",
       {FakeResponse::json(Json{{"status", "used"}})},
       false,
       "QR-код уже использован. Сгенерируйте новый."},
      {"approved, nothing to sign in with",
       {FakeResponse::json(Json{{"status", "approved"}})},
       false,
       "Сервер вернул неполный ответ для QR-входа."},
      {"wrong secret",
       {FakeResponse::json(Json{{"error", FakeQrSessionServer::kWrongSecret}}, 403)},
       false,
       "Неверный QR-код (секрет не совпадает). Обновите QR и попробуйте снова."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old controller goes before the new one is built. Assigning a new one alone would leave
    // both alive for a moment, since make_unique runs before the pointer lets go of the old.
    controller.reset();
    startShowing();
    // Scripted once the code is already shown, so the row's answer meets the poll that the next
    // tick starts.
    qr.scriptNext(Endpoint::poll, c.answers);
    tick();
    ASSERT_TRUE(settled());
    if (c.keepsPolling) {
      EXPECT_FALSE(controller->state().errorText);
      // The next tick polls the real session again.
      tick();
      ASSERT_TRUE(settled());
      EXPECT_TRUE(controller->isPolling());
    } else {
      EXPECT_EQ(controller->state().errorText, c.text);
      EXPECT_FALSE(controller->isPolling());
    }
    // The code stays copyable whatever the poll said.
    EXPECT_TRUE(controller->state().qrPayload);
  }
}

TEST_F(LoginControllerTest, TicksNeverOverlapAStalledPoll) {
  startShowing();
  FakeResponse stall;
  // The handler writes nothing, so the request stays open and its poll stays in flight for the
  // rest of the test.
  stall.stream = [](QTcpSocket*) {};  // the head never comes
  qr.scriptNext(Endpoint::poll, {stall});
  tick();
  // Read after tick has seen the stalled poll reach the server. Three more intervals then pass,
  // and the number must not move, because a tick that finds a poll in flight starts no other.
  const int started = controller->pollsStarted();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(advanceWhenArmed(clock, LoginController::kPollInterval));
  // A tick starts its poll at once; that poll's request would reach the server only later.
  EXPECT_EQ(controller->pollsStarted(), started);
  EXPECT_EQ(qr.pollCount(), 1);
  EXPECT_FALSE(controller->state().errorText);
}

TEST_F(LoginControllerTest, AKeychainRefusalOfTheImportGoesOnAndAFailedSignatureLoginFallsBackToTheToken) {
  startShowing();
  ASSERT_EQ(approve(requiredItems(approver)), 200);
  // Injected after the code is shown and the approval is done, so the refusal meets a write made
  // from the next poll onward and not one from the preparation.
  store.injectFailure(tamrix::platform::MemorySecureStore::Operation::write,
                      {-34018, "A required entitlement isn't present."}, 1);
  session.loginFailure = "[401] Неверная подпись";
  tick();
  // Also ends on an error text, so that a wrong outcome fails at the next line with that text
  // instead of running out the wait.
  ASSERT_TRUE(waitUntil([&] { return !navigated.isEmpty() || controller->state().errorText; }));
  ASSERT_FALSE(controller->state().errorText) << controller->state().errorText->toStdString();
  EXPECT_EQ(navigated, QStringList{"/"});
  // Size first, because the checks below index the third entry. The issued token differs from run
  // to run, so only its at_ prefix is compared.
  ASSERT_EQ(session.calls.size(), 3);
  EXPECT_EQ(session.calls.mid(0, 2), (QStringList{"restart", "login"}));
  EXPECT_TRUE(session.calls[2].startsWith("apply at_"));
  // The token session carries the package's slot.
  ASSERT_TRUE(session.appliedUser);
  // The package's import was refused, yet the slot it carried must still reach the token session's
  // user.
  EXPECT_EQ(QString::fromStdString((*session.appliedUser)["slot_id"].get<std::string>()), approver);
  EXPECT_FALSE(logs.warningsWith("falling back to server token").isEmpty());
}

TEST_F(LoginControllerTest, AFailedTokenSessionOpensTheMainRouteOnlyAfterItsSetupRan) {
  startShowing();
  // Approved with a token but without a package, so there are no keys to sign with and the token
  // session is the way in.
  qr.scriptNext(Endpoint::poll, {FakeResponse::json(Json{{"status", "approved"}, {"token", "tok-1"}})});
  session.applyFailure = "profile load failed";
  tick();
  // Marks the moment when applyJwtSession has failed and the controller waits for the setup.
  // Polling is already over by then, though no route is open.
  ASSERT_TRUE(waitUntil([&] { return session.calls.contains("wait setup"); }));
  // The session's setup now waits on the test's latch: a controller that went on without it
  // would have opened the route in the same turn.
  EXPECT_TRUE(navigated.isEmpty());
  EXPECT_FALSE(controller->isPolling());
  // Resumes the controller. The failure of the token session is not shown: the main route opens
  // and the error text stays empty.
  session.setupDone.release();
  ASSERT_TRUE(waitUntil([&] { return !navigated.isEmpty(); }));
  EXPECT_EQ(navigated, QStringList{"/"});
  EXPECT_FALSE(controller->state().errorText);
}

TEST_F(LoginControllerTest, SessionRepliesOfEveryShape) {
  // Normalised the same way as the address expected in the payload, since a reply without
  // server_url falls back to the API's own base.
  const QString base = tamrix::ApiConfig::normalizePublicBaseUrl(service.baseUrl());
  struct Case {
    const char* name;
    Json reply;
    bool legacy;
    std::optional<QString> payload;  // none: an error is shown instead
    QString error;
  };
  const std::vector<Case> cases = {
      {"device link form",
       Json{{"type", "device_link"},
            {"pairing_id", "p1"},
            {"pairing_secret", "s1"},
            {"server_url", "https://chat.example.org"}},
       true,
       LoginController::buildQrPayload(
           "p1", "s1", tamrix::ApiConfig::normalizePublicBaseUrl("https://chat.example.org"), "Test desktop"),
       {}},
      {"same ids without the type",
       Json{{"pairing_id", "p1"}, {"pairing_secret", "s1"}},
       false,
       LoginController::buildQrPayload("p1", "s1", base, "Test desktop"),
       {}},
      {"ready-made payload",
       Json{{"session_id", 7}, {"secret", "s"}, {"qr_payload", "anything at all"}},
       false,
       QStringLiteral("anything at all"),
       {}},
      {"link text of the server",
       Json{{"session_id", "a"}, {"secret", "s"}, {"qr", "tamrix://device-link?data=x"}},
       true,
       QStringLiteral("tamrix://device-link?data=x"),
       {}},
      {"no session id", Json{{"secret", "s"}}, false, std::nullopt,
       "Не удалось создать QR-код: Сервер не вернул данные QR-сессии"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller.reset();
    // Scripted before the start, because the controller asks for its session as soon as it starts.
    qr.scriptNext(Endpoint::create, {FakeResponse::json(c.reply)});
    startController();
    ASSERT_TRUE(waitUntil([&] { return !controller->state().loading; }));
    EXPECT_EQ(controller->state().legacyBackend, c.legacy);
    EXPECT_EQ(controller->state().qrPayload, c.payload);
    if (c.payload) {
      EXPECT_FALSE(controller->state().errorText);
    } else {
      EXPECT_EQ(controller->state().errorText, c.error);
      // With no session there is nothing to ask about, so polling must not have begun.
      EXPECT_FALSE(controller->isPolling());
    }
  }
}

TEST_F(LoginControllerTest, AnExpiredCodeStopsAtTheFirstTickAndStaysCopyable) {
  // The expiry lies in the past, but the code is still shown at first. The check comes with the
  // first tick, which is why the test waits for the timer before expecting the error.
  qr.scriptNext(
      Endpoint::create,
      {FakeResponse::json(Json{{"session_id", "old"}, {"secret", "s p"}, {"expires_at", "2020-01-01T00:00:00Z"}})});
  startController();
  // Nothing to copy while the session is being made.
  controller->copyQrPayload();
  EXPECT_TRUE(copied.isEmpty());
  ASSERT_TRUE(waitForArmedTimer(clock, LoginController::kPollInterval));
  clock.advance(LoginController::kPollInterval);
  // Read without waiting, so the tick has to stop the screen within the advance itself. No poll is
  // sent for the expired code: the server's count stays at 0.
  EXPECT_EQ(controller->state().errorText, QString("QR-код истёк. Обновите и попробуйте снова."));
  EXPECT_FALSE(controller->isPolling());
  EXPECT_EQ(qr.pollCount(), 0);
  controller->copyQrPayload();
  ASSERT_EQ(copied.size(), 1);
  // The secret "s p" appears as "s+p". The comparison stops at server= because what follows
  // depends on the port the service was given.
  EXPECT_TRUE(copied[0].startsWith("tamrix://qr-login?session=old&secret=s+p&server="));
  EXPECT_EQ(toasts, QStringList{"QR-строка скопирована"});
}

// Values are form encoded: a space becomes +, "/" becomes %2F and "=" becomes %3D, while "~" stays
// as it is. Letters outside ASCII go out as UTF-8 bytes, so "ё" is %D1%91. An empty server or
// device leaves its parameter out altogether, and the device name is trimmed at both ends before
// encoding.
TEST(LoginQrPayload, FormEncodesNamesAndValues) {
  EXPECT_EQ(LoginController::buildQrPayload("a b", "x/y=z~", ""),
            QString("tamrix://qr-login?session=a+b&secret=x%2Fy%3Dz~"));
  EXPECT_EQ(LoginController::buildQrPayload("1", "2", "https://h.org:8443/"),
            QString("tamrix://qr-login?session=1&secret=2&server=https%3A%2F%2Fh.org%3A8443%2F"));
  EXPECT_EQ(LoginController::buildQrPayload("ё", "s", ""), QString("tamrix://qr-login?session=%D1%91&secret=s"));
  // The asking device names itself, so the approving one can say who asks.
  EXPECT_EQ(LoginController::buildQrPayload("1", "2", "", " Мой ноут "),
            QString("tamrix://qr-login?session=1&secret=2&device=%D0%9C%D0%BE%D0%B9+%D0%BD%D0%BE%D1%83%D1%82"));
}

}  // namespace

}  // namespace login_controller_test
