/*
 * Drives SplashCheckController through its start-up decisions and checks the routes it asks for
 * and the lines it logs. Scripted session and account fakes and a loopback HTTP service supply the
 * answers. The fixture tests script these fakes, call make() and open(), then run the event loop.
 * Two kinds of time are involved: HTTP traffic needs the real event loop, while pauses, limits and
 * scripted delays run on a manual clock that moves only on advance(). A test therefore waits until
 * the check has reached a known point before it moves the clock.
 */
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/splash/http_health_probe.h"
#include "features/splash/splash_check_controller.h"
#include "features/splash/splash_fakes.h"
#include "features/splash/splash_ports.h"
#include "support/answer_hold.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <memory>

// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads must sit in the
// namespace of the Qt types, which these macros open when Qt is built with one. Without them a
// failed comparison would print a QString as a container of characters.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) { *os << '[' << list.join(", ").toStdString() << ']'; }
QT_END_NAMESPACE

using namespace tamrix;
using namespace std::chrono_literals;
using namespace tamrix::testing::splash;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::waitUntil;

namespace {

// Holds everything one check needs: the fakes, the clock, the controller and the routes it
// emitted. Tests change the fakes' public fields directly, and the controller sees the new values
// the next time it asks.
class SplashCheckTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // service that did not start.
    ASSERT_TRUE(service.start());
    servers.base = service.baseUrl();
  }

  // Builds a controller on the fixture's fakes and replaces the one from an earlier call. Only the
  // controller is new: navigations and the fakes' counters keep their contents, so a test that
  // calls this twice clears what it compares. Extra signal handlers belong between make() and
  // open(), so that no signal is missed.
  void make(bool accountSwitch = false) {
    // The function passed among the services runs its work on the spot, so that work is finished
    // when the call returns and needs no separate wait.
    controller = std::make_unique<SplashCheckController>(
        SplashCheckController::Services{session, servers, accounts, probe, clock,
                                        [](std::function<void()> work) { work(); }, QStringLiteral("1.0.0")},
        accountSwitch);
    // The connection has no context object, so the lambda runs directly inside the emit and
    // navigations is up to date as soon as the signal has been sent.
    QObject::connect(controller.get(), &SplashCheckController::navigateRequested,
                     [this](const QString& location) { navigations.append(location); });
  }

  // Runs the event loop until the check decided where to go and went (a signed-in start shows the
  // list before that); the clock moves only when asked.
  bool waitForNavigation() {
    return waitUntil([this] { return controller->hasNavigated() && !navigations.isEmpty(); }, 5000ms);
  }
  // Waits for the first navigation only. For a signed-in start the check may still be running at
  // that point, so use waitForNavigation() where its decision matters.
  bool waitForListShown() {
    return waitUntil([this] { return !navigations.isEmpty(); }, 5000ms);
  }
  // A signed-in start (keys, a slot, a token and a user held) whose health ping the service holds
  // until the test releases it.
  std::shared_ptr<tamrix::testing::AnswerHold> signedInWithAHeldPing() {
    // The route handler and the test share ownership of the hold, so it stays valid whichever of
    // them lets go first.
    auto hold = std::make_shared<tamrix::testing::AnswerHold>();
    service.on(QStringLiteral("GET"), QStringLiteral("/health"),
               [hold](const auto&) { return FakeResponse::text("ok").heldBy(hold); });
    session.keys = true;
    session.slot = QStringLiteral("AB12CD");
    session.tokenValue = QStringLiteral("tok");
    session.currentUser = true;
    return hold;
  }

  // Every line the check wrote, shown or still pending.
  QStringList lines() const {
    // Shown lines come before pending ones because a flush moves pending lines to the shown log.
    // The result is in the order of writing, which tests reading lines().front() rely on.
    QStringList out;
    for (const auto& e : controller->shownLog()) out << e.text;
    for (const auto& e : controller->pendingLog()) out << e.text;
    return out;
  }
  // Compares the whole text, including emoji and leading spaces. Without a type, a line of any
  // type matches.
  bool hasLine(const QString& text, std::optional<LogType> type = std::nullopt) const {
    for (const auto* list : {&controller->shownLog(), &controller->pendingLog()})
      for (const auto& e : *list)
        if (e.text == text && (!type || e.type == *type)) return true;
    return false;
  }

  // Declared ahead of the session, the accounts and the probe because they are constructed from
  // it. Members are destroyed in reverse order, so the clock also outlives them and the
  // controller.
  ManualClock clock;
  FakeService service;
  ScriptedSession session{clock};
  LoopbackServers servers;
  SavedAccounts accounts{clock};
  // A real HTTP probe rather than a scripted one: pings go over a socket to the loopback service,
  // which is why the tests have to run the event loop to get an answer.
  HttpHealthProbe probe{clock};
  // Declared after the fakes it is handed, so it is destroyed before them.
  std::unique_ptr<SplashCheckController> controller;
  QStringList navigations;
};

// ---- the decision tree as a table ----

struct TreeCase {
  const char* name;
  int healthStatus;  // what GET /health answers
  bool keys;
  // An empty string stands for no slot at all; the test turns it into nullopt.
  QString slot;
  // Sets the token and the current user together.
  bool token;
  QList<AccountProfileMeta> saved;
  // The answer of verifyToken(), which matters only if the check gets as far as asking. An offline
  // start does not.
  bool verify;
  bool loginOk;
  // Wins over loginOk: the scripted session throws this text before it would return its result.
  std::optional<QString> loginError;
  QString expectedRoute;
  QString expectedLine;  // a line the check must have written ("" for none)
};

class SplashDecisionTree : public SplashCheckTest, public ::testing::WithParamInterface<TreeCase> {};

// Scripts the fakes from one row, runs a whole check and compares the full list of routes. Because
// the list must match exactly, a row with a token that ends on "/" also shows that the screen
// already opened ahead of the verdict is not requested a second time.
TEST_P(SplashDecisionTree, RoutesAsTheStateSays) {
  const TreeCase& c = GetParam();
  service.on(QStringLiteral("GET"), QStringLiteral("/health"),
             [status = c.healthStatus](const auto&) { return FakeResponse::text("ok", status); });
  session.keys = c.keys;
  session.slot = c.slot.isEmpty() ? std::nullopt : std::optional<QString>(c.slot);
  if (c.token) {
    session.tokenValue = QStringLiteral("tok");
    session.currentUser = true;
  }
  session.verifyResult = c.verify;
  session.loginResult = c.loginOk;
  session.loginError = c.loginError;
  accounts.accounts = c.saved;
  make();
  controller->open();
  // The pause after a failed sign-in runs on the test clock; it moves only once the real
  // health request has been answered.
  const auto signInFailed = [&] {
    return lines().filter(QStringLiteral("⚠️ Ошибка входа: ")).size() > 0;
  };
  // Either outcome ends the wait. Most rows navigate without the clock moving; a sign-in that
  // throws first logs its error and then sits in its pause, so hasNavigated() stays false. For
  // deviceNotLinked the error line appears, the clock moves 1000 ms, and only then comes
  // /device-link/new.
  ASSERT_TRUE(waitUntil([&] { return controller->hasNavigated() || signInFailed(); }))
      << lines().join('\n').toStdString();
  if (!controller->hasNavigated()) clock.advance(1000ms);
  ASSERT_TRUE(waitForNavigation()) << lines().join('\n').toStdString();
  EXPECT_EQ(navigations, QStringList{c.expectedRoute}) << lines().join('\n').toStdString();
  if (!c.expectedLine.isEmpty()) {
    EXPECT_TRUE(hasLine(c.expectedLine)) << lines().join('\n').toStdString();
  }
  // One check sends exactly one ping, also when the answer is 500 or 404.
  EXPECT_EQ(service.countOf(QStringLiteral("GET"), QStringLiteral("/health")), 1);
}

// Names neither a bad signature code nor an unlinked device, and the classification table below
// expects session_missing and not transient for it. A stored token therefore does not keep the
// user in after this error, as it does after a 503.
const QString kRefused = QStringLiteral(
    "Сервер отклонил подпись аккаунта. Ключи на устройстве не совпадают с сервером. Восстановите корректный "
    "backup или выполните вход через QR.");

// Neighbouring rows differ in the one fact that decides. In health500WithoutSessionSignsIn the
// scripted sign-in would succeed, so ending on /login shows that it is not tried offline. A saved
// account equal to the current slot is no alternative: signInFalseWithoutSession goes to /login,
// while refusedSignatureOtherAccount, which also has QQ11QQ, goes to account access. In
// lowerCaseSlotFindsItsState the slot ab12cd must match the saved AB12CD regardless of case, or
// its logged_out state would go unseen; the other account is logged out too, so nothing is left to
// switch to.
INSTANTIATE_TEST_SUITE_P(
    Table, SplashDecisionTree,
    ::testing::Values(
        TreeCase{"health404CountsAsReachable",
                 404,
                 true,
                 "AB12CD",
                 true,
                 {account("AB12CD", "active")},
                 true,
                 true,
                 {},
                 "/",
                 "✅ Локальная сессия валидна, вход без повторной авторизации"},
        TreeCase{"health500WithSessionStartsOffline",
                 500,
                 true,
                 "AB12CD",
                 true,
                 {account("AB12CD", "active")},
                 true,
                 true,
                 {},
                 "/",
                 "⚠️ Сервер недоступен — запускаем оффлайн"},
        TreeCase{"health500WithoutSessionSignsIn",
                 500,
                 true,
                 "AB12CD",
                 false,
                 {},
                 true,
                 true,
                 {},
                 "/login",
                 "🔑 Активная сессия отсутствует — нужен вход для синхронизации данных"},
        TreeCase{"noKeysNoSessionOtherAccount",
                 200,
                 false,
                 "",
                 false,
                 {account("ZZ99ZZ", "active")},
                 true,
                 true,
                 {},
                 "/account-access?reason=session_missing",
                 "➡️ Переход к входу по QR..."},
        TreeCase{"noKeysNoSessionNoOther", 200, false, "", false, {}, true, true, {}, "/login", ""},
        TreeCase{"noKeysInvalidToken",
                 200,
                 false,
                 "",
                 true,
                 {},
                 false,
                 true,
                 {},
                 "/login",
                 "⚠️ Сессия недействительна"},
        TreeCase{"staleTokenSignsIn", 200, true, "AB12CD", true, {}, false, true, {}, "/", "✅ Добро пожаловать!"},
        TreeCase{"signInFalseWithoutSession",
                 200,
                 true,
                 "AB12CD",
                 false,
                 {account("AB12CD", "active")},
                 true,
                 false,
                 {},
                 "/login",
                 "❌ Сессия не создана. Откроем вход/доступ к аккаунтам."},
        TreeCase{"deviceNotLinked",
                 200,
                 true,
                 "AB12CD",
                 false,
                 {},
                 true,
                 true,
                 QStringLiteral("[403] Устройство не привязано"),
                 "/device-link/new",
                 "🔗 Это устройство не привязано к аккаунту. Подключите его по QR."},
        TreeCase{"transient503KeepsLocalSession",
                 200,
                 true,
                 "AB12CD",
                 true,
                 {},
                 false,
                 true,
                 QStringLiteral("[503] Service Unavailable"),
                 "/",
                 "ℹ️ Используем существующую локальную сессию в "
                 "оффлайн-режиме"},
        TreeCase{"refusedSignatureNeedsExplicitSignIn",
                 200,
                 true,
                 "AB12CD",
                 false,
                 {},
                 true,
                 true,
                 kRefused,
                 "/login",
                 "🔐 Автовход не завершён (session_missing), нужен явный вход"},
        TreeCase{"refusedSignatureOtherAccount",
                 200,
                 true,
                 "AB12CD",
                 false,
                 {account("AB12CD", "active"), account("QQ11QQ", "active")},
                 true,
                 true,
                 kRefused,
                 "/account-access?reason=session_missing",
                 ""},
        TreeCase{
            "lowerCaseSlotFindsItsState",
            200,
            true,
            "ab12cd",
            false,
            {account("AB12CD", "logged_out"), account("QQ11QQ", "logged_out")},
            true,
            true,
            {},
            "/login",
            "ℹ️ Текущий слот ab12cd имеет состояние logged_out, ищем другой "
            "активный "
            "аккаунт..."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a signed-in start shows the stored list first ----

struct AheadCase {
  const char* name;
  // When false, the check goes on to sign in by signature, and the next two fields decide how that
  // ends.
  bool verify;
  bool loginOk;
  std::optional<QString> loginError;
  QList<AccountProfileMeta> saved;
  QStringList expected;  // every navigation, the list first
};

class SplashSignedInStart : public SplashCheckTest, public ::testing::WithParamInterface<AheadCase> {};

// The list is asked for while the server has answered nothing (the ping is held, no token check
// ran); the screen then closes, as the router replaces it, and the check's verdict still lands.
TEST_P(SplashSignedInStart, ShowsTheListBeforeAnyAnswerAndStillActsOnTheVerdict) {
  const AheadCase& c = GetParam();
  // The held route has to be in place before open(), since the ping goes out during the check.
  const auto hold = signedInWithAHeldPing();
  session.verifyResult = c.verify;
  session.loginResult = c.loginOk;
  session.loginError = c.loginError;
  accounts.accounts = c.saved;
  make();
  int finished = 0;
  // Connected before open(), so the end of the check is counted however early it comes.
  QObject::connect(controller.get(), &SplashCheckController::finished, [&] { ++finished; });
  controller->open();
  ASSERT_TRUE(waitForListShown()) << lines().join('\n').toStdString();
  EXPECT_EQ(navigations, QStringList{"/"});
  EXPECT_TRUE(controller->isHomeShownAhead());
  // Zero calls here prove that the list waited for neither the token check nor a sign-in.
  EXPECT_EQ(session.verifyCalls, 0);
  EXPECT_EQ(session.loginCalls, 0);
  // Makes sure the ping is parked at the service, so that the close below falls in the middle of a
  // running check.
  ASSERT_TRUE(waitUntil([&] { return hold->waiting() == 1; }));

  // Closing does not stop this check, because the list was already shown ahead of the verdict.
  // Where nothing has been shown yet, closing ends the run without any navigation.
  controller->close();
  EXPECT_EQ(finished, 0);  // still checking
  hold->release();
  // A failed sign-in pauses a second of the test clock before it decides.
  if (c.loginError) {
    // The failed sign-in reaches its pause through the event loop. Moving the clock before the
    // timer is armed would use up the second too early, and the pause would never end.
    ASSERT_TRUE(tamrix::testing::waitForTimerArmedFor(clock, 1000ms));
    clock.advance(1000ms);
  }
  ASSERT_TRUE(waitUntil([&] { return finished == 1; })) << lines().join('\n').toStdString();
  EXPECT_EQ(navigations, c.expected);
  EXPECT_EQ(session.verifyCalls, 1);
  // One key load means that the run went through without the recovery path, which loads the keys
  // again.
  EXPECT_EQ(session.initializeCalls, 1);
  EXPECT_EQ(clock.activeTimerCount(), 0);  // the watchdog went with the check
}

// The three middle rows have a failed token check and a sign-in refused for good, so the user is
// moved on from the list: to /login, to account access when QQ11QQ is also saved, or to the device
// link. A renewed session or a transient 503 adds no second route.
INSTANTIATE_TEST_SUITE_P(
    Table, SplashSignedInStart,
    ::testing::Values(
        AheadCase{"validSessionStays", true, true, {}, {account("AB12CD", "active")}, {"/"}},
        AheadCase{"renewedBySignatureStays", false, true, {}, {}, {"/"}},
        AheadCase{"refusedSignatureLeadsToSignIn", false, true, kRefused, {}, {"/", "/login"}},
        AheadCase{"refusedWithAnotherAccount",
                  false,
                  true,
                  kRefused,
                  {account("AB12CD", "active"), account("QQ11QQ", "active")},
                  {"/", "/account-access?reason=session_missing"}},
        AheadCase{"unlinkedDeviceLeadsToTheLink",
                  false,
                  true,
                  QStringLiteral("[403] Устройство не привязано"),
                  {},
                  {"/", "/device-link/new"}},
        AheadCase{"transientFailureStays", false, true, QStringLiteral("[503] Service Unavailable"), {}, {"/"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A check behind the list acts only for the session it began with: signed out, switched to another
// slot, superseded by a newer check or out of time, it ends without a word.
TEST_F(SplashCheckTest, ACheckBehindTheListEndsQuietlyWhenItsSessionIsGone) {
  // The four ways in which a check running behind the list loses its right to act. All share one
  // fixture, so each pass sets up its state again.
  enum class Gone { signedOut, otherSlot, newerCheck, watchdog };
  for (const Gone gone : {Gone::signedOut, Gone::otherSlot, Gone::newerCheck, Gone::watchdog}) {
    SCOPED_TRACE(int(gone));
    navigations.clear();
    const auto hold = signedInWithAHeldPing();
    session.verifyResult = false;
    session.loginError = kRefused;  // what the check would act on: sign-in
    // Only the watchdog case needs a sign-in that hangs: 30 s of delay against a limit of 10 s
    // leaves it still under way when the watchdog fires.
    session.loginDelayMs = gone == Gone::watchdog ? 30'000 : 0;
    // The session outlives each pass while the controller is replaced, so its counters start again
    // from zero here.
    session.verifyCalls = session.loginCalls = session.initializeCalls = 0;
    make();
    int finished = 0;
    QObject::connect(controller.get(), &SplashCheckController::finished, [&] { ++finished; });
    controller->open();
    ASSERT_TRUE(waitForListShown());
    ASSERT_TRUE(waitUntil([&] { return hold->waiting() == 1; }));
    controller->close();

    switch (gone) {
      case Gone::signedOut:
        // Keys and slot stay; the missing token alone has to be enough to silence the check.
        session.tokenValue.reset();
        break;
      case Gone::otherSlot:
        // The token is still there, so only the changed slot tells the check that this is no
        // longer its session.
        session.slot = QStringLiteral("QQ11QQ");
        break;
      // The newer controller lives only inside this block and is not connected to navigations, so
      // the routes compared below come from the older check alone.
      case Gone::newerCheck: {
        // Opened and gone again: only that it opened matters to the older one.
        SplashCheckController newer(
            {session, servers, accounts, probe, clock, [](std::function<void()>) {}, QStringLiteral("1.0.0")}, false);
        newer.open();
        // Its ping is held beside the older one's, so that it cannot reach the next case's service.
        ASSERT_TRUE(waitUntil([&] { return hold->waiting() == 2; }));
        break;
      }
      case Gone::watchdog:
        break;
    }
    hold->release();
    // The sign-in must have begun before the clock moves. Ten seconds then reach the watchdog's
    // limit but not the end of the 30 s sign-in.
    if (gone == Gone::watchdog) {
      ASSERT_TRUE(waitUntil([&] { return session.loginCalls == 1; }));
      clock.advance(10'000ms);
    }
    ASSERT_TRUE(waitUntil([&] { return finished == 1; })) << lines().join('\n').toStdString();
    // A sign-in under way ends, and the pause after it: what it then finds goes nowhere.
    clock.advance(30'000ms);
    EXPECT_EQ(navigations, QStringList{"/"});
    // Once the ping is released, the other three cases stop before signing in, even though the
    // token check is scripted to fail. Only the watchdog case lets the sign-in start.
    EXPECT_EQ(session.loginCalls, gone == Gone::watchdog ? 1 : 0);
    // Each opened check loads the keys once, so the newer one accounts for the second call.
    EXPECT_EQ(session.initializeCalls, gone == Gone::newerCheck ? 2 : 1);  // no recovery reload
    EXPECT_EQ(finished, 1);
    session.slot = QStringLiteral("AB12CD");
    session.tokenValue = QStringLiteral("tok");
  }
}

// A 500 leaves two records, a debug line with the bare code and a warning, and sends the check
// down the offline path. A 404 counts as reachable, as the first row of the decision table shows.
TEST_F(SplashCheckTest, UnexpectedHealthCodeIsLoggedAsWarning) {
  service.on(QStringLiteral("GET"), QStringLiteral("/health"), [](const auto&) { return FakeResponse::text("", 500); });
  session.keys = true;
  session.slot = QStringLiteral("AB12CD");
  session.tokenValue = QStringLiteral("tok");
  session.currentUser = true;
  accounts.accounts = {account("AB12CD", "active")};
  make();
  controller->open();
  ASSERT_TRUE(waitForNavigation());
  EXPECT_TRUE(hasLine(QStringLiteral("   HTTP 500"), LogType::debug));
  EXPECT_TRUE(hasLine(QStringLiteral("   Неожиданный код: 500"), LogType::warning));
  EXPECT_EQ(controller->statusKey(), QStringLiteral("splash_offline_mode"));
  EXPECT_EQ(session.verifyCalls, 0);  // offline: no token check
  EXPECT_EQ(navigations, QStringList{"/"});
}

TEST_F(SplashCheckTest, HealthTimesOutAfterThreeSecondsOfTheClock) {
  service.on(QStringLiteral("GET"), QStringLiteral("/health"),
             [](const auto&) { return FakeResponse::text("late").after(3000); });
  session.keys = true;
  session.slot = QStringLiteral("AB12CD");
  make();
  controller->open();
  // Once the service has counted the request, the ping is in flight. The limit can then run out on
  // the manual clock without three real seconds going by.
  ASSERT_TRUE(waitUntil([&] { return service.countOf(QStringLiteral("GET"), QStringLiteral("/health")) == 1; }));
  clock.advance(3000ms);
  ASSERT_TRUE(waitForNavigation());
  EXPECT_TRUE(hasLine(QStringLiteral("❌ Таймаут подключения (3 сек)"), LogType::error));
  // No token is held, so there is no session to start offline with.
  EXPECT_EQ(navigations, QStringList{"/login"});
}

TEST_F(SplashCheckTest, RefusedConnectionIsANetworkError) {
  {
    // Started only to obtain a port that was just in use. Its address is copied into servers
    // before the block ends and the service goes away.
    FakeService closed;
    ASSERT_TRUE(closed.start());
    servers.base = closed.baseUrl();
  }  // the port is free again and nothing listens on it
  session.keys = true;
  session.slot = QStringLiteral("AB12CD");
  session.tokenValue = QStringLiteral("tok");
  make();
  controller->open();
  ASSERT_TRUE(waitForNavigation());
  // The clock does not move in this test, so no flush has happened and every line is still
  // pending. Only the prefix is compared because the rest is the text of the network error.
  EXPECT_TRUE(std::any_of(controller->pendingLog().begin(), controller->pendingLog().end(), [](const auto& e) {
    return e.type == LogType::error && e.text.startsWith(QStringLiteral("❌ Ошибка сети: "));
  })) << lines().join('\n').toStdString();
  EXPECT_EQ(navigations, QStringList{"/"});  // offline with a usable session
}

// After an account switch, a session that is already authenticated and set up goes straight to the
// main screen. The request list must be empty, so even the ping is left out, and the switch is
// marked exactly once.
TEST_F(SplashCheckTest, WarmSessionAfterSwitchSkipsTheServer) {
  session.tokenValue = QStringLiteral("tok");
  session.currentUser = true;
  session.authenticated = true;
  session.setupDone = true;
  make(/*accountSwitch=*/true);
  controller->open();
  ASSERT_TRUE(waitForNavigation());
  EXPECT_EQ(navigations, QStringList{"/"});
  EXPECT_EQ(session.switchMarks, 1);
  EXPECT_EQ(session.verifyCalls, 0);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SplashCheckTest, RevokedSlotTriesOtherAccountsNewestFirst) {
  session.keys = true;
  session.slot = QStringLiteral("AB12CD");
  // The revoked slot sits between the other two, so the expected order NEW111, OLD222 shows both
  // that it is skipped and that the stored order is kept.
  accounts.accounts = {account("NEW111", "active"), account("AB12CD", "revoked"), account("OLD222", "active")};
  make();
  controller->open();
  ASSERT_TRUE(waitForNavigation());
  // No slot is switchable yet, so both attempts fail and the check falls back to the account
  // choice with the reason device_revoked.
  EXPECT_EQ(accounts.tried, (QStringList{"NEW111", "OLD222"}));
  EXPECT_EQ(navigations, QStringList{"/account-access?reason=device_revoked"});
  EXPECT_TRUE(hasLine(QStringLiteral(
      "⚠️ Автопереключение не удалось, откроем выбор аккаунта "
      "(device_revoked)")));

  // With one that switches, the main screen follows.
  navigations.clear();
  // The attempts and the routes belong to the fixture, not to the controller, and would otherwise
  // carry over into the second run.
  accounts.tried.clear();
  // NEW111 still fails in this run, so the check has to carry on to the second candidate to
  // succeed.
  accounts.switchable = {QStringLiteral("OLD222")};
  make();
  controller->open();
  ASSERT_TRUE(waitForNavigation());
  EXPECT_EQ(navigations, QStringList{"/"});
  EXPECT_TRUE(hasLine(QStringLiteral("✅ Переключено на OLD222"), LogType::success));
}

TEST_F(SplashCheckTest, RateLimitedSignInKeepsALocalSession) {
  session.keys = true;
  session.slot = QStringLiteral("AB12CD");
  session.tokenValue = QStringLiteral("tok");
  // Forces the sign-in, since a valid token would end the check before it.
  session.verifyResult = false;
  // Makes the session throw its own exception type, which rateLimitMessage() recognises and turns
  // into the logged text. The route arrives without the clock moving, so this failure has no
  // one-second pause, unlike the other sign-in errors.
  session.loginRateLimited = true;
  make();
  controller->open();
  ASSERT_TRUE(waitForNavigation());
  EXPECT_TRUE(hasLine(QStringLiteral("⏳ Слишком много запросов"), LogType::warning));
  EXPECT_EQ(navigations, QStringList{"/"});
}

// ---- the watchdog ----

TEST_F(SplashCheckTest, HangingSignInMeetsTheWatchdogAndItsLateResultGoesNowhere) {
  session.keys = true;
  session.slot = QStringLiteral("AB12CD");
  // Three times the watchdog's 10 s, so the sign-in is still running when the limit is reached.
  session.loginDelayMs = 30'000;
  make();
  controller->open();
  ASSERT_TRUE(waitUntil([&] { return session.loginCalls == 1; })) << lines().join('\n').toStdString();
  // Nine seconds stay just inside the limit; the further second below completes 10,000 ms and sets
  // off the watchdog.
  clock.advance(9'000ms);
  EXPECT_TRUE(navigations.isEmpty());
  EXPECT_FALSE(controller->isFailed());

  clock.advance(1'000ms);
  ASSERT_TRUE(waitForNavigation());
  EXPECT_TRUE(controller->isFailed());
  EXPECT_FALSE(controller->isBusy());
  EXPECT_TRUE(
      hasLine(QStringLiteral("❌ Критическая ошибка: TimeoutException: Превышено время ожидания"), LogType::error));
  EXPECT_EQ(navigations, QStringList{"/"});  // keys exist

  // Brings the clock to 35,000 ms, beyond the 30,000 ms the sign-in takes, so its successful
  // result really does arrive late.
  clock.advance(25'000ms);  // the sign-in limit and the sign-in itself end
  // Work resumed by the clock may still be queued. Running it first gives a wrong late navigation
  // the chance to show up in the checks below.
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_EQ(navigations, QStringList{"/"});
  EXPECT_FALSE(hasLine(QStringLiteral("✅ Добро пожаловать!")));
}

TEST_F(SplashCheckTest, NoAutomaticSwitchAfterTheWatchdogFired) {
  session.keys = true;
  session.slot = QStringLiteral("AB12CD");
  accounts.accounts = {account("FIRST1", "active"), account("AB12CD", "logged_out"), account("SECND2", "active")};
  accounts.switchable = {QStringLiteral("SECND2")};
  // The first switch is to answer after the watchdog: it starts at once, the limit falls at 10 s
  // and the answer comes at 12 s. FIRST1 then fails, and a check that carried on would try SECND2,
  // which would succeed and show up in tried.
  accounts.switchDelayMs = 12'000;
  make();
  controller->open();
  // Ensures the first switch is already waiting on the clock before time moves.
  ASSERT_TRUE(waitUntil([&] { return accounts.tried.size() == 1; }));
  clock.advance(10'000ms);
  ASSERT_TRUE(waitForNavigation());
  EXPECT_EQ(navigations, QStringList{"/"});
  clock.advance(5'000ms);  // the first switch answers after the screen was left
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_EQ(accounts.tried, QStringList{"FIRST1"});
  EXPECT_EQ(navigations, QStringList{"/"});
}

TEST_F(SplashCheckTest, RetryDuringRecoveryStartsAFreshRun) {
  session.keys = true;
  session.slot = QStringLiteral("AB12CD");
  session.loginDelayMs = 30'000;
  // The first key load, made on opening, is not delayed. The second one, made after the watchdog
  // fires, hangs, which leaves the controller failed but without a route.
  session.initializeDelayMs = 60'000;  // the reload of the recovery path hangs
  make();
  controller->open();
  ASSERT_TRUE(waitUntil([&] { return session.loginCalls == 1; }));
  clock.advance(10'000ms);
  ASSERT_TRUE(controller->isFailed());
  EXPECT_TRUE(navigations.isEmpty());

  // Affects new calls only: the sign-in and the reload already asleep keep the durations they
  // started with.
  session.initializeDelayMs = 0;
  session.loginDelayMs = 0;
  controller->retry();
  EXPECT_FALSE(controller->isFailed());
  EXPECT_TRUE(controller->isBusy());
  EXPECT_EQ(lines().front(), QStringLiteral("🔄 Повторная попытка..."));  // the old lines are gone
  EXPECT_FALSE(lines().contains(QStringLiteral("🚀 Tamrix запускается...")));
  ASSERT_TRUE(waitForNavigation());
  EXPECT_EQ(navigations, QStringList{"/"});
  EXPECT_TRUE(hasLine(QStringLiteral("✅ Добро пожаловать!")));
  // Takes the clock from 10,000 to 80,000 ms, past the end of the old sign-in at 30,000 and of the
  // old reload at 70,000.
  clock.advance(70'000ms);  // the old recovery wakes up and does nothing
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_EQ(navigations, QStringList{"/"});
}

// ---- the dot log ----

TEST_F(SplashCheckTest, LogLinesAreFlushedInOneBatchPer200Ms) {
  session.keys = true;
  session.slot = QStringLiteral("AB12CD");
  // Parks the check in its sign-in so that it writes no further lines while the flush interval is
  // measured.
  session.loginDelayMs = 30'000;
  make();
  int updates = 0;
  QObject::connect(controller.get(), &SplashCheckController::changed, [&] { ++updates; });
  controller->open();
  ASSERT_TRUE(waitUntil([&] { return session.loginCalls == 1; }));
  EXPECT_TRUE(controller->shownLog().empty());
  const size_t pending = controller->pendingLog().size();
  EXPECT_GT(pending, 5u);
  // The latest entry is available at once, even though it is still pending and not yet shown.
  EXPECT_EQ(controller->latestEntry()->text, QStringLiteral("🔐 Авторизация через подпись..."));
  // Opening has already sent change signals, so only the difference from here on is compared.
  const int before = updates;
  // One millisecond short of the interval nothing may be shown; the next one moves the whole batch
  // with a single change signal.
  clock.advance(199ms);
  EXPECT_TRUE(controller->shownLog().empty());
  clock.advance(1ms);
  EXPECT_EQ(controller->shownLog().size(), pending);
  EXPECT_TRUE(controller->pendingLog().empty());
  EXPECT_EQ(updates - before, 1);
  EXPECT_EQ(controller->shownLog().front().text, QStringLiteral("🚀 Tamrix запускается..."));
}

TEST_F(SplashCheckTest, ClosedScreenDropsLinesAndNavigatesNowhere) {
  session.keys = true;
  session.slot = QStringLiteral("AB12CD");
  session.loginDelayMs = 5'000;
  make();
  controller->open();
  ASSERT_TRUE(waitUntil([&] { return session.loginCalls == 1; }));
  // Nothing had been shown yet, so closing ends the run, unlike the check that continues behind
  // the list.
  controller->close();
  EXPECT_TRUE(controller->pendingLog().empty());
  // Passes both the end of the sign-in at 5,000 ms and the watchdog's limit at 10,000 ms, so
  // either would have had its chance to write a line or navigate.
  clock.advance(15'000ms);
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_TRUE(navigations.isEmpty());
  EXPECT_TRUE(controller->pendingLog().empty());
  // Neither the watchdog nor the log flush may leave a timer behind.
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

// ---- classification ----

TEST(SplashClassification, ReasonsAndTransientErrors) {
  struct Case {
    QString text;
    QString reason;
    // Independent of the reason: [504] and [500] both give session_missing, but only the first is
    // transient.
    bool transient;
  };
  // Covers Russian and English texts, with and without a status code. The refusal text also speaks
  // of a signature but must give session_missing, not invalid_signature.
  const Case cases[] = {
      {"[401] Неверная подпись", "invalid_signature", false},
      {"[401] подпись не прошла проверку", "invalid_signature", false},
      {kRefused, "session_missing", false},
      {"Exception: Устройство отозвано", "device_link_required", false},
      {"Device not linked", "device_link_required", false},
      {"Сессия недействительна", "invalid_session", false},
      {"Обрыв сети во время авторизации. Повторите вход.", "session_missing", true},
      {"Connection timed out", "session_missing", true},
      {"[504] Gateway Timeout", "session_missing", true},
      {"SocketException: Failed host lookup", "session_missing", true},
      {"[500] Internal", "session_missing", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplashCheckController::resolveAuthFailureReason(c.text), c.reason) << c.text.toStdString();
    EXPECT_EQ(SplashCheckController::isTransientAuthError(c.text), c.transient) << c.text.toStdString();
  }
  // The reason is percent-encoded: the space becomes %20 and the ampersand %26. Left as it is, the
  // ampersand would end the value after "a b" and begin another query parameter.
  EXPECT_EQ(SplashCheckController::accountAccessRoute(QStringLiteral("a b&c")),
            QStringLiteral("/account-access?reason=a%20b%26c"));
}

}  // namespace
