// Session setup, user state and sign-out; restore, token check, refresh and adopted sessions,
// against the loopback service.
#include "core/errors/app_exception.h"
#include "providers/session/auth_flow_fixture.h"
#include "support/clock_waits.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::TokenCheckOutcome;
using tamrix::testing::AuthFlowFixture;
using tamrix::testing::FakeAuthServer;
using tamrix::testing::FakeResponse;
using tamrix::testing::runTask;
using tamrix::testing::waitForQueuedCalls;
using tamrix::testing::waitUntil;

namespace {

using Session = AuthFlowFixture;

TEST_F(Session, ASessionWithoutTheSlotsKeyStoreFailsAtConstructionByName) {
  // The provider from SetUp already exists; this affects the one built below, which gets a null
  // pointer for the key store.
  encryption.reset();
  try {
    makeProvider();
    ADD_FAILURE() << "built without the key store";
  } catch (const tamrix::AppException& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String("encryption"))) << e.what();
  }
}

TEST_F(Session, SignOutWithin500msCancelsTheDeferredWork) {
  installRegisteredKeys();
  ASSERT_TRUE(runTask(auth->loginWithSignature()));
  // Sign-in leaves two tasks waiting for the clock, while the push registration and the ready hook
  // have already run, as the counters show.
  EXPECT_EQ(auth->pendingDeferredTasks(), 2);
  EXPECT_EQ(notifications.pushRegistrations, 1);
  EXPECT_EQ(notifications.authReady, 1);
  const QString slot = *auth->userId();

  runTask(auth->logout());
  // Twice the 500 ms delay: work that had survived the sign-out would run now and show up as a
  // connect, a handler or the warning about the missing key.
  clock.advance(1000ms);
  EXPECT_EQ(realtime.connects, 0);
  EXPECT_EQ(realtime.handlers.size(), 0u);
  EXPECT_EQ(logs.warnings().filter("E2E: local RSA key missing").size(), 0);
  EXPECT_EQ(notifications.unregistered, 1);
  EXPECT_FALSE(auth->token());
  EXPECT_FALSE(auth->hasKeys());
  EXPECT_FALSE(secure("auth_token"));
  EXPECT_FALSE(activeSlot->current());
  EXPECT_FALSE(rest->token());
  EXPECT_EQ(contacts.scopes.back(), std::nullopt);
  // The sign-in keys stay; the saved account is marked signed out.
  EXPECT_TRUE(secure("ed25519_private_key"));
  // The account record is written in the background, so its state is polled.
  ASSERT_TRUE(waitUntil([&] { return runTask(profiles->getAccounts()).value(0).state == "logged_out"; }));
  EXPECT_EQ(runTask(profiles->getAccounts()).value(0).slotId, slot);
}

// Signing in to an existing account starts the realtime connection but makes no RSA pair. A
// missing key ends in a warning, and the store and the generation date stay empty.
TEST_F(Session, ExistingAccountWithoutRsaKeyGetsNoNewOne) {
  installRegisteredKeys();
  ASSERT_TRUE(runTask(auth->loginWithSignature()));
  clock.advance(500ms);
  ASSERT_TRUE(waitUntil([&] { return !logs.warningsWith("Автогенерация отключена").isEmpty(); }));
  EXPECT_EQ(realtime.connects, 1);
  EXPECT_FALSE(runTask(encryption->hasKeys()));
  EXPECT_FALSE(prefs->getString("last_key_generation_date"));
}

TEST_F(Session, ProfileEventsUpdateTheUser) {
  const QString slot = registerDevice();
  clock.advance(500ms);
  const Json before = *auth->currentUser();

  // An update of another type must not touch the user. The profile update that follows is the one
  // waited for.
  realtime.emitEvent("user_updated", Json{{"type", "status_change"}, {"user", Json{{"display_name", "X"}}}});
  realtime.emitEvent("user_updated", Json{{"type", "profile_update"}, {"user", Json{{"display_name", "Новое имя"}}}});
  ASSERT_TRUE(waitUntil([&] { return auth->currentUser()->value("display_name", "") == "Новое имя"; }));
  // The event carries no slot, so the update has to be merged into the record and not replace it.
  EXPECT_EQ((*auth->currentUser())["slot_id"], before["slot_id"]);

  // With just a file id, the address is built from the base URL: 77 gives
  // /api/v1/files/77/download. It then has to reach the user, the avatar cache and the stored user
  // data.
  realtime.emitEvent("avatar_updated", Json{{"avatar_file_id", 77}});
  const std::string expected = (service.baseUrl() + "/api/v1/files/77/download").toStdString();
  ASSERT_TRUE(waitUntil([&] { return auth->currentUser()->value("avatar_url", "") == expected; }));
  EXPECT_EQ(caches.avatars[slot], QString::fromStdString(expected));
  const auto stored = tamrix::parseJson(secure("user_data")->toUtf8());
  EXPECT_EQ((*stored)["avatar_url"], expected);

  runTask(auth->logout());
  // Had a handler survived the sign-out, this would bring a user record back into memory or into
  // the secure store.
  realtime.emitEvent("avatar_updated", Json{{"type", "main_avatar_change"}, {"avatar_url", "/a.png"}});
  // A handler still attached would have started its update and queued its notification by now.
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_FALSE(auth->currentUser());
  EXPECT_FALSE(secure("user_data"));
}

TEST_F(Session, NoNotificationsAfterDispose) {
  // Counts deliveries of the signal, so changes merged into one queued call count once.
  QSignalSpy spy(auth.get(), &tamrix::AuthProvider::changed);
  installRegisteredKeys();
  ASSERT_TRUE(runTask(auth->loginWithSignature()));
  // Notifications are queued calls: once the calls queued before this point ran, every one that
  // was coming has come.
  ASSERT_TRUE(waitForQueuedCalls());
  const int afterSignIn = spy.count();
  EXPECT_GE(afterSignIn, 1);
  // Ten changes in one turn of the event loop: one notification.
  for (int i = 0; i < 10; ++i) {
    realtime.emitEvent("avatar_updated", Json{{"avatar_url", "/a" + std::to_string(i) + ".png"}});
  }
  ASSERT_TRUE(waitForQueuedCalls());
  // The clock has not moved yet, so no handler was attached and these ten events changed nothing.
  EXPECT_EQ(spy.count(), afterSignIn);
  // The realtime handlers come with the session's deferred work.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 500ms));
  for (int i = 0; i < 10; ++i) {
    realtime.emitEvent("avatar_updated", Json{{"avatar_url", "/b" + std::to_string(i) + ".png"}});
  }
  ASSERT_TRUE(waitUntil([&] { return spy.count() > afterSignIn; }));
  ASSERT_TRUE(waitForQueuedCalls());
  // Exactly one more: the ten changes were made before the event loop ran again and share a single
  // queued notification.
  EXPECT_EQ(spy.count(), afterSignIn + 1);
  auth->dispose();
  // Signing out after dispose still has to run to its end, but without a notification.
  runTask(auth->logout());
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_EQ(spy.count(), afterSignIn + 1);
}

TEST_F(Session, RestoreWithAStoredTokenRefreshesItInTheBackground) {
  const QString slot = installRegisteredKeys();
  const auto issued = server.issueTokenPair(slot);
  // Both names refer into `issued`, which has to stay alive for the lambdas below.
  const QString& token = issued.first;
  const QString& refresh = issued.second;
  // Tokens and user data are put in the store before initializeKeys(), as an earlier run would
  // have left them.
  runTask(tokens->saveTokenPair(token, refresh));
  runTask(tokens->saveUserData(QString::fromUtf8(tamrix::dumpJson(Json{{"id", 5}, {"slot_id", slot.toStdString()}}))));

  runTask(auth->initializeKeys());
  EXPECT_TRUE(auth->hasKeys());
  EXPECT_EQ(auth->userId(), slot);
  EXPECT_TRUE(auth->isAuthenticated());
  // A restored token counts as signed in, but the session is not ready: the server has not
  // confirmed it yet.
  EXPECT_FALSE(auth->isSessionReady());
  EXPECT_EQ(auth->postgresUserId(), 5);
  // The request count rises before the answer is processed, so the new token is awaited as well.
  ASSERT_TRUE(waitUntil([&] { return server.refreshRequests() == 1 && auth->token() != token; }));
  // The rotated refresh token reaches the store on its own step, hence a second wait.
  ASSERT_TRUE(waitUntil([&] { return secure("refresh_token") != refresh; }));
  EXPECT_TRUE(server.isAccessTokenValid(*auth->token()));
  EXPECT_EQ(rest->token(), auth->token());
  EXPECT_EQ(notifications.authReady, 1);

  // A second restore in the same session keeps the token in memory and asks nothing.
  runTask(auth->initializeKeys());
  // A refresh it had started would reach the server before a request asked after it.
  ASSERT_TRUE(waitForQueuedCalls());
  // This request goes through the same client and acts as a fence: once it is answered, a refresh
  // sent earlier would already be in the count.
  service.onJson("GET", "/api/v1/test/fence", Json{{"ok", true}});
  runTask(rest->get(QStringLiteral("/test/fence")));
  EXPECT_EQ(server.refreshRequests(), 1);
}

// The start does not wait for the contact book, and binds it only after the session's own items
// are read: a long book being read holds up neither the token nor its refresh.
TEST_F(Session, RestoreGoesOnWhileTheContactBookIsRead) {
  const QString slot = installRegisteredKeys();
  const auto [token, refresh] = server.issueTokenPair(slot);
  runTask(tokens->saveTokenPair(token, refresh));
  // Stays closed during the restore. That runTask() below returns at all proves that the restore
  // does not wait for the book.
  tamrix::OneShotLatch<> bookRead;
  contacts.bookRead = &bookRead;
  std::optional<QString> tokenAtBinding;
  // Captures the token at the moment of binding. If the contacts were bound before the token was
  // read, it would be empty.
  contacts.whenBound = [&] { tokenAtBinding = auth->token(); };

  runTask(auth->initializeKeys());
  ASSERT_FALSE(contacts.scopes.empty());
  EXPECT_EQ(contacts.scopes.back(), slot);
  EXPECT_EQ(tokenAtBinding, token);
  EXPECT_TRUE(auth->isAuthenticated());
  ASSERT_TRUE(waitUntil([&] { return server.refreshRequests() == 1; }));
  // Lets the pending binding finish before the latch goes out of scope.
  bookRead.release();
}

TEST_F(Session, ConcurrentRefreshesShareOneRequest) {
  const QString slot = installRegisteredKeys();
  ASSERT_TRUE(runTask(auth->loginWithSignature()));
  int done = 0;
  bool results[3] = {false, false, false};
  // Kept as a named object, because the three coroutines refer to its captures until they end.
  auto refresh = [&](int i) -> QCoro::Task<void> {
    results[i] = co_await auth->refreshToken();
    ++done;
  };
  // A task starts running when it is called, so the second and third refresh begin while the first
  // still waits for the server.
  auto a = refresh(0);
  auto b = refresh(1);
  auto c = refresh(2);
  ASSERT_TRUE(waitUntil([&] { return done == 3; }));
  EXPECT_TRUE(results[0] && results[1] && results[2]);
  // The callers share one answer. Refresh tokens are rotated, so separate requests would have
  // presented the same token more than once; the count of revoked sessions shows that this did not
  // happen.
  EXPECT_EQ(server.refreshRequests(), 1);
  EXPECT_EQ(server.revokedSessions(), 0);
  EXPECT_TRUE(server.isAccessTokenValid(*auth->token()));
  EXPECT_FALSE(auth->isSessionReady());
  // The rotated refresh token still works for the next refresh.
  EXPECT_TRUE(runTask(auth->refreshToken()));
  EXPECT_EQ(server.revokedSessions(), 0);
  EXPECT_EQ(auth->userId(), slot);
}

TEST_F(Session, RefreshWithoutStoredTokenOrWithoutNewTokenKeepsTheOld) {
  const QString slot = installRegisteredKeys();
  // The keys are there but no refresh token is stored, so the call fails without asking the
  // server.
  EXPECT_FALSE(runTask(auth->refreshToken()));
  EXPECT_EQ(server.refreshRequests(), 0);

  ASSERT_TRUE(runTask(auth->loginWithSignature()));
  const auto held = auth->token();
  // A successful status without a token in the body counts as a failed refresh and must not clear
  // the token in use.
  server.scriptNext("/api/v1/auth/refresh-token", {FakeResponse::json(Json{{"user", nullptr}})});
  EXPECT_FALSE(runTask(auth->refreshToken()));
  EXPECT_EQ(auth->token(), held);
  // (The log redactor hides the words after "refresh-token:".)
  EXPECT_EQ(logs.warnings().filter("не вернул новый JWT (response без поля token)").size(), 1);
  (void)slot;
}

TEST_F(Session, TokenCheckOutcomes) {
  // Without a token the answer is known locally, and no request is sent.
  EXPECT_FALSE(runTask(auth->verifyToken()));
  EXPECT_TRUE(service.requests().empty());

  const QString slot = installRegisteredKeys();
  // Stores an access token alone, so the restore below has no refresh token to use.
  runTask(tokens->saveToken(server.issueAccessToken(slot)));
  runTask(auth->initializeKeys());

  struct Case {
    const char* name;
    std::vector<FakeResponse> script;
    TokenCheckOutcome outcome;
    bool authenticated;
    bool sessionReady;
  };
  // The order of the cases matters, since they run on one session. The ready flag starts false,
  // stays false after the rate limit, turns true when the token is accepted, and is still true
  // after the rejection, which takes away just the authenticated state.
  const std::vector<Case> cases = {
      // The REST client waits out three rate limits before it gives up.
      {"rate-limited", std::vector<FakeResponse>(4, FakeResponse::json(Json{{"error", "slow"}}, 429)),
       TokenCheckOutcome::rateLimited, true, false},
      {"accepted", {}, TokenCheckOutcome::verified, true, true},
      {"rejected",
       {FakeResponse::json(Json{{"error", FakeAuthServer::kInvalidToken}}, 401)},
       TokenCheckOutcome::rejected,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty script leaves the server to its normal answer, which accepts the token.
    server.scriptNext("/api/v1/auth/me", c.script);
    const bool readyBefore = auth->isSessionReady();
    // Four answers of 429 are the first try and three retries; moving the REST clock lets the
    // pauses between them pass at once.
    EXPECT_EQ(runAdvancingRest(auth->checkToken()), c.outcome);
    EXPECT_EQ(auth->isAuthenticated(), c.authenticated);
    // Traced through the cases: false || false, then true || false, then false || true.
    EXPECT_EQ(auth->isSessionReady(), c.sessionReady || readyBefore);
  }
  // A rate-limited check is not a verification.
  server.scriptNext("/api/v1/auth/me", std::vector<FakeResponse>(4, FakeResponse::json(Json{{"error", "slow"}}, 429)));
  // verifyToken() folds the outcomes into a bool, so false does not mean that the token was
  // rejected; it is still held afterwards.
  EXPECT_FALSE(runAdvancingRest(auth->verifyToken()));
  EXPECT_TRUE(auth->token());
}

TEST_F(Session, AdoptedSessionTakesTheSlotFromTheKeysAndDropsTheOldRefreshToken) {
  const QString slot = installRegisteredKeys();
  // A leftover of another session. If it stayed, a later refresh could swap the adopted token for
  // one of that session.
  runTask(tokens->saveRefreshToken("rt_of_the_previous_session"));
  const QString token = server.issueAccessToken(slot);

  // The record has an id but no slot, so the slot has to come from the id saved with the keys.
  runTask(auth->applyJwtSession(token, Json{{"id", 9}, {"display_name", "QR"}}));
  EXPECT_EQ(auth->userId(), slot);
  EXPECT_EQ((*auth->currentUser())["slot_id"], slot.toStdString());
  EXPECT_EQ(auth->token(), token);
  EXPECT_EQ(secure("auth_token"), token);
  EXPECT_FALSE(secure("refresh_token"));
  EXPECT_TRUE(auth->isSessionReady());
  // Id and display name are also copied to the preferences.
  EXPECT_EQ(prefs->getInt("current_user_id"), 9);
  EXPECT_EQ(prefs->getString("current_user_display_name"), "QR");
  // Nothing is left to present to the refresh endpoint.
  EXPECT_FALSE(runTask(auth->refreshToken()));
  EXPECT_EQ(server.refreshRequests(), 0);
}

TEST_F(Session, LinkedUserIdIsLearnedOnceFromTheServer) {
  const QString slot = installRegisteredKeys();
  // This record has a slot but no numeric id, so numericUserId() is empty until the server has
  // been asked.
  runTask(auth->applyJwtSession(server.issueAccessToken(slot), Json{{"slot_id", slot.toStdString()}}));
  EXPECT_FALSE(auth->numericUserId());
  runTask(auth->ensureLinkedUserId());
  EXPECT_EQ(auth->numericUserId(), server.account(slot)->userId);
  // The id is known by now, so the second call returns without a request and the count stays at
  // one.
  runTask(auth->ensureLinkedUserId());
  EXPECT_EQ(service.countOf("GET", "/api/v1/crypto-users/" + slot), 1);
}

TEST_F(Session, RestartKeepingKeysRestoresAndReconnects) {
  installRegisteredKeys();
  ASSERT_TRUE(runTask(auth->loginWithSignature()));
  // Runs the deferred work, which makes the first connect and attaches the handlers.
  clock.advance(500ms);
  const auto held = auth->token();
  runTask(auth->restartSessionKeepingKeys(false));
  EXPECT_EQ(auth->token(), held);
  EXPECT_TRUE(auth->hasKeys());
  EXPECT_EQ(realtime.disconnects, 1);
  // The clock has not moved since the first connect, so the second one comes from the restart
  // itself. The old handlers are gone, and none are attached again at this point.
  EXPECT_EQ(realtime.connects, 2);
  EXPECT_EQ(realtime.handlers.size(), 0u);
}

TEST_F(Session, NumericIdsOfTheUserRecord) {
  struct Case {
    Json user;
    std::optional<int64_t> numeric;
    std::optional<int64_t> postgres;
  };
  // Text is accepted if it is a number, so "42" gives 42 and "AB12CD" gives nothing. With both
  // fields present, the numeric id comes from user_id (12) and the postgres id from id (7). A
  // fraction is cut off: 3.9 gives 3.
  const std::vector<Case> cases = {
      {Json{{"id", "42"}}, 42, 42},
      {Json{{"id", "AB12CD"}}, std::nullopt, std::nullopt},
      {Json{{"id", 7}, {"user_id", 12}}, 12, 7},
      {Json{{"id", 3.9}}, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.dump());
    // The record is replaced as a whole: the last case would otherwise still show the 12 of the
    // case before it.
    runTask(auth->updateUser(c.user));
    EXPECT_EQ(auth->numericUserId(), c.numeric);
    EXPECT_EQ(auth->postgresUserId(), c.postgres);
  }
}

TEST_F(Session, AccountSwitchEpochMovesAfterTheNextFrame) {
  QSignalSpy spy(auth.get(), &tamrix::AuthProvider::accountSwitchEpochChanged);
  auth->markAccountSwitched();
  // Marking the switch does not move the epoch at once; listeners see the new number a little
  // later, with a single signal.
  EXPECT_EQ(auth->accountSwitchEpoch(), 0);
  ASSERT_TRUE(waitUntil([&] { return auth->accountSwitchEpoch() == 1; }, 2s));
  EXPECT_EQ(spy.count(), 1);
}

TEST_F(Session, FullResetForgetsTheKeys) {
  installRegisteredKeys();
  ASSERT_TRUE(runTask(auth->loginWithSignature()));
  runTask(auth->fullReset());
  // Unlike logout(), which leaves the sign-in keys in place, the full reset removes them and sets
  // the onboarding flag back to false.
  EXPECT_FALSE(secure("ed25519_private_key"));
  EXPECT_EQ(prefs->getBool("onboarding_completed"), false);
  EXPECT_FALSE(auth->routerAuthSnapshot().authenticated);
}

}  // namespace
