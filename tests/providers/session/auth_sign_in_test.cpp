// Registration and sign-in by challenge and signature against the loopback service.
#include "providers/session/auth_flow_fixture.h"
#include "services/crypto/crypto_primitives.h"
#include "support/dev_routes.h"

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::testing::AuthFlowFixture;
using tamrix::testing::FakeAuthServer;
using tamrix::testing::FakeResponse;
using tamrix::testing::RecordedRequest;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Expected only when verify-signature breaks on the retry as well; a break while asking for the
// challenge has its own wording, checked further down.
const QString kNetworkBreak = QStringLiteral("Обрыв сети во время авторизации. Повторите вход.");
// Stands in for the server's own 401 wording whenever the signature is what was refused, so the
// expected text carries no "[401] " prefix.
const QString kSignatureRejected = QStringLiteral(
    "Сервер отклонил подпись аккаунта. Ключи на устройстве не совпадают с сервером. Восстановите корректный backup или "
    "выполните вход через QR.");

using SignIn = AuthFlowFixture;

// Registration ends in a sign-in of its own, so by the time the slot is back the keys, token,
// profile and active slot must already agree with each other. Work that may wait is checked
// separately by moving the clock.
TEST_F(SignIn, RegistrationKeepsTheKeyAndSignsInOnce) {
  const QString slot = registerDevice();
  ASSERT_EQ(slot.size(), 6);
  auto* account = server.account(slot);
  ASSERT_NE(account, nullptr);
  // The server must hold the public half of the very pair the device kept; with any other key
  // every later signature would be refused.
  EXPECT_EQ(tamrix::crypto::encodeBase64(account->publicKey), *runTask(keys->getPublicKeyBase64()));

  // The silent sign-in after registration installed a token everywhere it belongs.
  ASSERT_TRUE(auth->token());
  EXPECT_TRUE(server.isAccessTokenValid(*auth->token()));
  EXPECT_EQ(rest->token(), auth->token());
  EXPECT_EQ(secure("auth_token"), auth->token());
  EXPECT_TRUE(secure("refresh_token"));
  EXPECT_EQ(activeSlot->current(), slot);
  EXPECT_TRUE(auth->hasKeys());
  EXPECT_TRUE(auth->isSessionReady());
  EXPECT_FALSE(auth->isLoading());
  // Each sign-in attempt draws a challenge, so a count of one shows that registration signed in
  // exactly once.
  EXPECT_EQ(server.issuedChallenges(), 1);
  const auto accounts = runTask(profiles->getAccounts());
  ASSERT_EQ(accounts.size(), 1);
  EXPECT_EQ(accounts[0].slotId, slot);
  EXPECT_EQ(accounts[0].state, "active");
  EXPECT_EQ(auth->numericUserId(), account->userId);
  EXPECT_EQ(caches.mediaToken(), auth->token());

  // The deferred work runs 500 ms later: the realtime channel, then the first RSA keys.
  EXPECT_EQ(realtime.connects, 0);
  // 499 ms and then 1 ms pin the delay from both sides: at 499 nothing may have connected, at 500
  // exactly one connection exists.
  clock.advance(499ms);
  EXPECT_EQ(realtime.connects, 0);
  clock.advance(1ms);
  EXPECT_EQ(realtime.connects, 1);
  EXPECT_EQ(realtime.handlersFor("user_updated"), 1);
  // Generating RSA keys takes real computing time that moving the clock cannot skip, hence polling
  // with a generous limit of 15 s.
  ASSERT_TRUE(waitUntil([&] { return !account->encryptionKeys.empty(); }, 15s));
  EXPECT_TRUE(prefs->getString("last_key_generation_date"));
  EXPECT_FALSE(auth->allowRsaKeyGeneration());
  // The key the server received has to be the one the device uses, or messages encrypted to it
  // could not be read here.
  EXPECT_EQ(account->encryptionKeys.begin()->second, *runTask(encryption->getPublicKey()));
}

// Works on the recorded requests instead of the server's verdict, so a missing, extra or reordered
// field fails here even if the server would have accepted the body.
TEST_F(SignIn, VerifyBodyHasExactlyItsKeysAndTheSignatureChecksOut) {
  const QString slot = installRegisteredKeys();
  ASSERT_TRUE(runTask(auth->loginWithSignature()));

  const auto challenges = service.requestsTo("/api/v1/auth/challenge");
  const auto verifies = service.requestsTo("/api/v1/auth/verify-signature");
  ASSERT_EQ(challenges.size(), 1u);
  ASSERT_EQ(verifies.size(), 1u);
  EXPECT_EQ(*challenges[0].json(), (Json{{"user_id", slot.toStdString()}}));
  const Json body = *verifies[0].json();
  // The names are compared as a list, in order. The expected order is not alphabetical, so the
  // check also relies on Json keeping the order in which keys were inserted.
  std::vector<std::string> names;
  for (auto it = body.begin(); it != body.end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names,
            (std::vector<std::string>{"user_id", "challenge", "signature", "device_id", "device_name", "device_type"}));
  EXPECT_EQ(body["device_type"], "macos");
  EXPECT_EQ(QString::fromStdString(body["device_id"].get<std::string>()), runTask(deviceIds->getDeviceId()));
  const QString challenge = QString::fromStdString(body["challenge"].get<std::string>());
  const auto signature = tamrix::crypto::decodeBase64(QString::fromStdString(body["signature"].get<std::string>()));
  ASSERT_TRUE(signature);
  // What is signed is the UTF-8 text of the challenge exactly as it travels in the body, not a
  // decoded or hashed form of it. Checking with the account's stored key ties the signature to the
  // registered pair.
  EXPECT_TRUE(tamrix::crypto::ed25519Verify(server.account(slot)->publicKey, challenge.toUtf8(), *signature));
  EXPECT_TRUE(auth->isAuthenticated());
  EXPECT_EQ(auth->userId(), slot);
}

// Two kinds of caller meet a running attempt here: a second public call is turned away with false,
// while a silent one waits and receives the token the first attempt obtains.
TEST_F(SignIn, ASecondPublicSignInReturnsFalseAtOnceAndASilentOneJoins) {
  installRegisteredKeys();
  bool firstDone = false;
  bool first = false;
  // The coroutine lambda is a named local because its captures live in the closure object, which
  // has to outlive every suspension of the coroutine.
  auto runner = [&]() -> QCoro::Task<void> {
    first = co_await auth->loginWithSignature();
    firstDone = true;
  };
  // A QCoro task starts running when it is called and returns at its first suspension, so the
  // attempt is already in flight when the next call is made.
  auto running = runner();
  auto second = auth->loginWithSignature();
  // The result has to be there before the event loop turns: a refusal that suspended first would
  // not be ready at this point.
  ASSERT_TRUE(second.isReady());
  EXPECT_FALSE(runTask(std::move(second)));

  const auto silentToken = runTask(auth->reauthenticateSilently());
  // Both waiters resume from the same attempt, but their order is not fixed, so the first one is
  // awaited before its result is read.
  ASSERT_TRUE(waitUntil([&] { return firstDone; }));
  EXPECT_TRUE(first);
  ASSERT_TRUE(silentToken);
  EXPECT_EQ(silentToken, auth->token());
  // Three calls, one challenge: neither the refused call nor the joined one talked to the server
  // by itself.
  EXPECT_EQ(server.issuedChallenges(), 1);
  EXPECT_EQ(logs.warnings().filter("AUTH: loginWithSignature joined existing attempt").size(), 1);
}

// The loading flag belongs to visible sign-ins. A silent attempt leaves it down, a public call
// that joins raises it, and both still share one challenge.
TEST_F(SignIn, APublicSignInJoiningASilentOneShowsLoadingMeanwhile) {
  installRegisteredKeys();
  std::vector<bool> loading;
  // Records the flag as a listener would read it at each notification, which a direct read at the
  // end cannot show.
  QObject::connect(auth.get(), &tamrix::AuthProvider::changed, [&] { loading.push_back(auth->isLoading()); });
  bool silentDone = false;
  auto silent = [&]() -> QCoro::Task<void> {
    co_await auth->reauthenticateSilently();
    silentDone = true;
  };
  auto running = silent();
  EXPECT_FALSE(auth->isLoading());
  bool visibleDone = false;
  auto visible = [&]() -> QCoro::Task<void> {
    EXPECT_TRUE(co_await auth->loginWithSignature());
    visibleDone = true;
  };
  auto joining = visible();
  // Checked right after the call returns, before the event loop runs, so the flag must go up
  // before the joining call first suspends.
  EXPECT_TRUE(auth->isLoading());
  ASSERT_TRUE(waitUntil([&] { return silentDone && visibleDone; }));
  EXPECT_FALSE(auth->isLoading());
  EXPECT_EQ(server.issuedChallenges(), 1);
  // The last notification must also have shown the flag down; otherwise a listener would keep
  // showing progress after the sign-in had ended.
  ASSERT_TRUE(waitUntil([&] { return !loading.empty() && !loading.back(); }));
}

// The key pair outlives a registration whose sign-in is refused, so hasKeys stays true, but the
// permission to generate RSA keys must not stay behind.
TEST_F(SignIn, RegistrationWhoseSignInFailsAllowsNoKeyGeneration) {
  // Only the next verify answer is replaced. The key registration and the challenge before it
  // still get the service's normal answers, so the failure falls precisely on the last step.
  server.scriptNext("/api/v1/auth/verify-signature",
                    {FakeResponse::json(Json{{"error", FakeAuthServer::kWrongSignature}}, 401)});
  EXPECT_EQ(signInFailure(auth->registerWithKeys()), kSignatureRejected);
  EXPECT_FALSE(auth->allowRsaKeyGeneration());
  EXPECT_FALSE(auth->isLoading());
  EXPECT_TRUE(auth->hasKeys());
  EXPECT_EQ(logs.errors().filter("❌ Ошибка регистрации").size(), 1);
}

// A retry asks for a new challenge instead of sending the old signature again, so the number of
// challenges issued tells how many attempts were made.
TEST_F(SignIn, NetworkBreakOnVerifyIsRetriedOnceWithAFreshChallenge) {
  installRegisteredKeys();
  struct Case {
    const char* name;
    std::vector<FakeResponse> failures;  // answers of verify-signature before the real one
    QString error;
    int challenges;
  };
  // The two aborts differ only in letter case and both count as a break: attempt one fails,
  // attempt two fails, the error surfaces after 2 challenges. The time-out fails once and the
  // second attempt reaches the real handler, so the error is empty, again after 2. The 503 is not
  // retried: 1 challenge, and a general text replaces the server's.
  const std::vector<Case> cases = {
      {"two aborts",
       {FakeResponse::json(Json{{"error", "Software Caused Connection Abort"}}, 400),
        FakeResponse::json(Json{{"error", "software caused connection abort"}}, 400)},
       kNetworkBreak,
       2},
      {"time-out then answered", {FakeResponse::json(Json{{"error", "Connection timed out"}}, 400)}, QString(), 2},
      {"not transient",
       {FakeResponse::json(Json{{"error", "Сервер перегружен"}}, 503)},
       "[503] Сервер временно недоступен. Повторите попытку.",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.scriptNext("/api/v1/auth/verify-signature", c.failures);
    // The server's counter runs on through all cases, so each case compares against its own
    // starting value.
    const int before = server.issuedChallenges();
    EXPECT_EQ(signInFailure(auth->loginWithSignature()), c.error);
    EXPECT_EQ(server.issuedChallenges() - before, c.challenges);
  }
}

// A lost answer leaves it open whether the server has already used up the challenge. Sending the
// same body again could therefore be refused, and a retry has to begin at the challenge step.
TEST_F(SignIn, AVerifyLostMidResponseIsRetriedOnlyByTheSessionWithANewChallenge) {
  installRegisteredKeys();
  // The service reads the whole verify request, then closes the connection without an answer.
  server.scriptNext("/api/v1/auth/verify-signature", {FakeResponse::dropped()});
  const int before = server.issuedChallenges();
  EXPECT_EQ(signInFailure(auth->loginWithSignature()), QString());
  EXPECT_EQ(server.issuedChallenges() - before, 2);
  const auto verifies = service.requestsTo("/api/v1/auth/verify-signature");
  // Exactly two verify requests: had the REST layer also resent the body on its own, more would
  // have been recorded.
  ASSERT_EQ(verifies.size(), 2u);
  const Json first = verifies[0].json().value_or(Json());
  const Json second = verifies[1].json().value_or(Json());
  // Ed25519 signatures are deterministic, so the same challenge would give the same signature.
  // Both values differing shows that a fresh challenge was fetched and signed.
  EXPECT_NE(first.value("challenge", ""), second.value("challenge", ""));
  EXPECT_NE(first.value("signature", ""), second.value("signature", ""));
  EXPECT_EQ(service.countOf("POST", "/api/v1/auth/challenge"), 2);
}

// The challenge is the first request of a sign-in, so with no server to reach the attempt ends
// there, with the text for that step and not kNetworkBreak.
TEST_F(SignIn, UnreachableServerIsANetworkBreakOfTheChallenge) {
  installRegisteredKeys();
  useServer("http://127.0.0.1:9");
  // The provider is built again only after the address has changed, so it never works with the old
  // one.
  auth = makeProvider();
  EXPECT_EQ(signInFailure(auth->loginWithSignature()), "Обрыв сети при запросе challenge. Повторите вход.");
}

TEST_F(SignIn, ServerRefusalsBecomeTheTextsTheScreensShow) {
  const QString slot = installRegisteredKeys();
  struct Case {
    const char* name;
    FakeResponse answer;
    QString error;
    bool deviceLink;
  };
  // A 401 that speaks of the signature gets the fixed text; any other 401 keeps the server's words
  // behind "[401] ". A 403 asks for device linking only if the server's phrase matches with its
  // capitals: the last row has similar words in lower case and stays an ordinary error.
  const std::vector<Case> cases = {
      {"wrong signature", FakeResponse::json(Json{{"error", FakeAuthServer::kWrongSignature}}, 401), kSignatureRejected,
       false},
      {"401 naming the signature", FakeResponse::json(Json{{"error", "Подпись устарела"}}, 401), kSignatureRejected,
       false},
      {"401 without it", FakeResponse::json(Json{{"error", "Токен истёк"}}, 401), "[401] Токен истёк", false},
      {"device not linked", FakeResponse::json(Json{{"error", FakeAuthServer::kDeviceNotLinked}}, 403),
       QString("[403] ") + FakeAuthServer::kDeviceNotLinked, true},
      {"lower-case words do not count", FakeResponse::json(Json{{"error", "устройство не привязано"}}, 403),
       "[403] устройство не привязано", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One scripted answer per case, so the second sign-in of the loop body reaches the real
    // handler and succeeds.
    server.scriptNext("/api/v1/auth/verify-signature", {c.answer});
    EXPECT_EQ(signInFailure(auth->loginWithSignature()), c.error);
    EXPECT_EQ(auth->requiresDeviceLink(), c.deviceLink);
    EXPECT_FALSE(auth->isLoading());
    // A sign-in that works clears the device-link state again.
    ASSERT_TRUE(runTask(auth->loginWithSignature()));
    // Without this reset the true left by the fourth case would leak into the fifth, which expects
    // false.
    EXPECT_FALSE(auth->requiresDeviceLink());
  }
  // A refused sign-in must not deselect the account, whichever of these refusals it was.
  EXPECT_EQ(activeSlot->current(), slot);
}

TEST_F(SignIn, KeysTheServerDoesNotKnowAreRejected) {
  const QString slot = installRegisteredKeys();
  // Only the server's copy of the key is replaced. The device still signs correctly with its own
  // seed, so this refusal comes from the server's real check and not from a scripted answer.
  server.account(slot)->publicKey = tamrix::crypto::ed25519PublicFromSeed(tamrix::crypto::ed25519GenerateSeed());
  EXPECT_EQ(signInFailure(auth->loginWithSignature()), kSignatureRejected);
  EXPECT_FALSE(auth->token());
  EXPECT_EQ(logs.errors().filter("❌ Ошибка входа с подписью").size(), 1);
}

// The revocation happens after a good sign-in, so the refusal concerns an account the device
// already lists, and that entry has to change state.
TEST_F(SignIn, RevokedDeviceMarksTheKnownAccount) {
  const QString slot = installRegisteredKeys();
  ASSERT_TRUE(runTask(auth->loginWithSignature()));
  server.account(slot)->revokedDevices.insert(runTask(deviceIds->getDeviceId()));
  EXPECT_EQ(signInFailure(auth->loginWithSignature()), QString("[403] ") + FakeAuthServer::kDeviceRevoked);
  EXPECT_TRUE(auth->requiresDeviceLink());
  EXPECT_TRUE(auth->routerAuthSnapshot().deviceLinkRequired);
  // The stored state may change after the error has been raised, so it is polled. value(0) yields
  // a default entry for an empty list, which keeps the poll valid even then.
  ASSERT_TRUE(waitUntil([&] { return runTask(profiles->getAccounts()).value(0).state == "revoked"; }));
}

TEST_F(SignIn, AReplyWithoutTokenOnlyCountsWhenATokenIsHeld) {
  installRegisteredKeys();
  // Names a user but carries no token: a user alone must not make the session authenticated.
  const Json noToken{{"user", Json{{"id", 5}, {"slot_id", "ZZ99ZZ"}}}};
  server.scriptNext("/api/v1/auth/verify-signature", {FakeResponse::json(noToken)});
  EXPECT_EQ(signInFailure(auth->loginWithSignature()), "Некорректный ответ сервера при verify-signature");
  EXPECT_FALSE(auth->isAuthenticated());

  ASSERT_TRUE(runTask(auth->loginWithSignature()));
  const auto held = auth->token();
  // The same reply as before, now with a token held: the sign-in counts as successful and the held
  // token stays in place.
  server.scriptNext("/api/v1/auth/verify-signature", {FakeResponse::json(noToken)});
  EXPECT_TRUE(runTask(auth->loginWithSignature()));
  EXPECT_EQ(auth->token(), held);
}

// Two preconditions are checked in a fixed order, keys before slot. With both absent the missing
// keys are reported; once a pair exists without a registration, the missing user ID is.
TEST_F(SignIn, WithoutKeysOrSlotNothingIsAsked) {
  EXPECT_EQ(signInFailure(auth->loginWithSignature()), "Криптографические ключи не найдены. Требуется регистрация.");
  runTask(keys->generateKeyPair());
  EXPECT_EQ(signInFailure(auth->loginWithSignature()), "User ID не найден");
  // Covers both attempts above: each stopped before a single request went out.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SignIn, RateLimitIsRaisedAsItIs) {
  installRegisteredKeys();
  // The REST client waits out three of them before it gives up.
  const auto limited = FakeResponse::json(Json{{"error", "slow down"}}, 429).withHeader("Retry-After", "7");
  // Four answers are needed, the first request plus three repeats. With only three, the fourth
  // request would get a real challenge and the sign-in would go through.
  server.scriptNext("/api/v1/auth/challenge", {limited, limited, limited, limited});
  // The 7 comes from the Retry-After header, and the message is passed on without a status prefix
  // or a network-break text.
  EXPECT_EQ(signInFailure(auth->loginWithSignature()), "Лимит запросов, повтор через 7 сек.");
  EXPECT_EQ(logs.warnings().filter("⏳ Лимит запросов при входе: Лимит запросов, повтор через 7 сек.").size(), 1);
  EXPECT_FALSE(auth->isLoading());
}

// A plain GET meets an expired token; the client has the session sign in again and repeats the
// request, so the caller just sees the reply.
TEST_F(SignIn, ExpiredTokenIsRenewedByTheRestClientHook) {
  const QString slot = registerDevice();
  const auto first = auth->token();
  server.expireAccessTokens();
  const int challenges = server.issuedChallenges();
  const Json reply = runTask(rest->get("/crypto-users/" + slot));
  EXPECT_EQ(reply["user"]["slot_id"], slot.toStdString());
  // Two GETs are recorded: the one refused for its expired token and the repeat with the new one.
  EXPECT_EQ(service.countOf("GET", "/api/v1/crypto-users/" + slot), 2);
  // One more challenge shows that the renewal signed in with the keys once, rather than several
  // times.
  EXPECT_EQ(server.issuedChallenges(), challenges + 1);
  EXPECT_NE(auth->token(), first);
  EXPECT_EQ(rest->token(), auth->token());
  EXPECT_FALSE(auth->isLoading());
}

// Speaks the protocol by hand with its own seed, without AuthProvider or the fixture, so it checks
// the routes of the development service themselves: register, challenge, verify, then an
// authorized read.
TEST(DevService, ServesRegistrationAndSignIn) {
  tamrix::testing::FakeService dev;
  tamrix::testing::installDevRoutes(dev);
  ASSERT_TRUE(dev.start());
  tamrix::ManualClock clock;
  // The client receives a pointer to the clock, so the clock is declared first and outlives it.
  tamrix::ApiService client(tamrix::ApiServiceOptions{dev.baseUrl(), nullptr, std::nullopt, &clock});
  const QByteArray seed = tamrix::crypto::ed25519GenerateSeed();
  Json body = Json::object();
  body["public_key"] = tamrix::crypto::encodeBase64(tamrix::crypto::ed25519PublicFromSeed(seed)).toStdString();
  // The name is sent as an explicit null, not left out of the body.
  body["display_name"] = nullptr;
  body["device_id"] = "macos_dev_12345678";
  body["device_name"] = "Dev";
  body["device_type"] = "macos";
  const Json registered = runTask(client.post("/auth/register-key", body));
  const std::string slot = registered["user_id"];
  const Json challenge = runTask(client.post("/auth/challenge", Json{{"user_id", slot}}));
  const std::string text = challenge["challenge"];
  Json verify = Json::object();
  verify["user_id"] = slot;
  verify["challenge"] = text;
  verify["signature"] =
      tamrix::crypto::encodeBase64(tamrix::crypto::ed25519Sign(seed, QByteArray::fromStdString(text))).toStdString();
  verify["device_id"] = "macos_dev_12345678";
  verify["device_name"] = "Dev";
  verify["device_type"] = "macos";
  const Json session = runTask(client.post("/auth/verify-signature", verify));
  ASSERT_TRUE(session["token"].is_string());
  // The client does not pick the token up from the verify reply; it has to be set before a route
  // that needs it is called.
  client.setToken(QString::fromStdString(session["token"]));
  EXPECT_EQ(runTask(client.get("/auth/me"))["user"]["slot_id"], slot);
  // The same challenge works once only.
  try {
    // The body is identical and its signature still matches the text, so the refusal can only be
    // about the challenge being used already.
    runTask(client.post("/auth/verify-signature", verify));
    // Reached only if the call above did not throw; without it an accepted repeat would pass
    // unnoticed.
    ADD_FAILURE() << "a used challenge was accepted";
  } catch (const tamrix::AppException& e) {
    EXPECT_EQ(e.message(), QString("[401] ") + FakeAuthServer::kBadChallenge);
  }
}

}  // namespace
