// Switching between saved accounts and removing one, with the session running against the
// loopback service.
#include "platform/box_store.h"
#include "providers/session/auth_flow_fixture.h"

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::platform::BoxStore;
using tamrix::platform::MemorySecureStore;
using tamrix::testing::AuthFlowFixture;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Adds a box store in a temporary directory to the sign-in fixture, so that account removal has
// per-account boxes to delete. Tests build up accounts with signInNewAccount, then move between
// them with switchTo and compare the installed slot.
class AccountSwitching : public AuthFlowFixture {
protected:
  void SetUp() override {
    AuthFlowFixture::SetUp();
    // The base SetUp has to run first, since it provides the profiles service that receives the
    // store below.
    boxes = BoxStore::open(boxDir.path());
    ASSERT_TRUE(boxes);
    profiles->setBoxStore(boxes.get());
  }

  // Signs in a new account on this device, leaving the one installed before saved.
  QString signInNewAccount() {
    // Skipped for the first account, when nobody is signed in. Otherwise the installed keys, slot
    // and tokens are taken away and the session restarted after that, so the new keys start from a
    // signed-out state. The account itself is not removed, which is why a later switchTo can find
    // it.
    if (auth->userId()) {
      runTask(profiles->clearSecureWithFallback({"ed25519_private_key", "ed25519_public_key", "user_slot_id"}));
      runTask(tokens->clearTokens());
      runTask(auth->restartSessionKeepingKeys());
    }
    const QString slot = installRegisteredKeys();
    EXPECT_TRUE(runTask(auth->loginWithSignature()));
    return slot;
  }

  bool switchTo(const QString& slot) {
    // The three callbacks are how the switch reaches the session: sign in with the installed keys,
    // restart, and check the token. They capture a plain pointer, which the fixture keeps alive
    // throughout the run.
    tamrix::AuthProvider* session = auth.get();
    return runAdvancingRest(profiles->switchToAccount(
        slot, [session] { return session->loginWithSignature(); },
        [session](bool clear) { return session->restartSessionKeepingKeys(clear); },
        [session] { return session->verifyToken(); }));
  }

  // With no slot installed this gives empty text, so a comparison with a real slot fails without
  // dereferencing an empty optional.
  QString installedSlot() const { return secure("user_slot_id").value_or(QString()); }

  // Declared before the store, so it is destroyed after it: members go in reverse order, and the
  // store must not outlive its directory.
  tamrix::testing::TempDir boxDir;
  std::unique_ptr<BoxStore> boxes;
};

TEST_F(AccountSwitching, ASavedTokenSwitchesWithoutSigningIn) {
  const QString first = signInNewAccount();
  const QString second = signInNewAccount();
  ASSERT_NE(first, second);
  EXPECT_EQ(installedSlot(), second);
  // Signing in by signature costs the server one challenge, so this count tells a switch that
  // reused a saved token from one that signed in again.
  const int challenges = server.issuedChallenges();

  ASSERT_TRUE(switchTo(first));
  EXPECT_EQ(installedSlot(), first);
  EXPECT_EQ(auth->userId(), first);
  EXPECT_EQ(activeSlot->current(), first);
  EXPECT_TRUE(server.isAccessTokenValid(*auth->token()));
  EXPECT_EQ(server.issuedChallenges(), challenges);

  // With every token run out the switch back signs in with the installed keys.
  server.expireAccessTokens();
  ASSERT_TRUE(switchTo(second));
  EXPECT_EQ(installedSlot(), second);
  EXPECT_EQ(auth->userId(), second);
  // Still measured from before the first switch: that one added 0 and this one exactly 1.
  EXPECT_EQ(server.issuedChallenges(), challenges + 1);
  const auto accounts = runTask(profiles->getAccounts());
  EXPECT_EQ(accounts.size(), 2);
}

TEST_F(AccountSwitching, ARateLimitedTokenCheckIsNotAVerification) {
  const QString first = signInNewAccount();
  signInNewAccount();
  const int challenges = server.issuedChallenges();
  // The saved token is still valid here, so an ordinary check would accept it, as in the test
  // above. Four 429 answers are queued so that repeated checks are refused too; the one extra
  // challenge then shows the switch fell back to signing in.
  server.scriptNext("/api/v1/auth/me", std::vector<tamrix::testing::FakeResponse>(
                                           4, tamrix::testing::FakeResponse::json(Json{{"error", "slow"}}, 429)));
  ASSERT_TRUE(switchTo(first));
  EXPECT_EQ(server.issuedChallenges(), challenges + 1);
  EXPECT_EQ(installedSlot(), first);
}

TEST_F(AccountSwitching, RefusalsTouchNothingInstalled) {
  const QString first = signInNewAccount();
  const QString second = signInNewAccount();

  // The cases share one fixture and their changes add up, so their order matters. An empty warning
  // means the log is not checked.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString target;
    QString warning;
  };
  const std::vector<Case> cases = {
      {"no record", [] {}, "QQ00QQ", ""},
      {"empty snapshot",
       [&] {
         // Replaces the saved secrets of the first account with an empty set. The revoked case
         // that follows works on the same account yet expects only the revocation warning, so
         // revocation has to be noticed before the snapshot is judged.
         runTask(profiles->writeAccountSecrets(first, Json{{"secure", Json::object()}}));
       },
       first, "switch rejected — no secure snapshot"},
      // Last: the revoked state stays.
      {"revoked", [&] { runTask(profiles->markRevoked(first, "device_revoked")); }, first,
       "⚠️ AccountProfiles: switch rejected for revoked account (slot=" + first + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    logs.clear();
    // Counted after arrange, which itself writes to the store. Comparing call counts also catches
    // a rewrite of the same value, which comparing contents would miss.
    const int writes = memory.callCount(MemorySecureStore::Operation::write);
    const int removes = memory.callCount(MemorySecureStore::Operation::remove);
    EXPECT_FALSE(switchTo(c.target));
    EXPECT_EQ(memory.callCount(MemorySecureStore::Operation::write), writes);
    EXPECT_EQ(memory.callCount(MemorySecureStore::Operation::remove), removes);
    EXPECT_EQ(installedSlot(), second);
    if (!c.warning.isEmpty()) {
      EXPECT_EQ(logs.warningsWith(c.warning).size(), 1);
    }
  }
}

TEST_F(AccountSwitching, AnAccountThatCannotBeSavedIsNotLeft) {
  const QString first = signInNewAccount();
  const QString second = signInNewAccount();
  const auto privateKey = secure("ed25519_private_key");

  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // Two ways for saving the current account to fail: the store refuses a write, or the installed
  // public key is gone. The second is last because the key is not put back.
  const std::vector<Case> cases = {
      {"save throws",
       [&] {
         memory.injectFailure(MemorySecureStore::Operation::write, {-25293, "write refused"});
       }},
      {"save refuses", [&] { runTask(memory.remove(kService, "ed25519_public_key")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    logs.clear();
    EXPECT_FALSE(switchTo(first));
    EXPECT_EQ(installedSlot(), second);
    EXPECT_EQ(secure("ed25519_private_key"), privateKey);
    EXPECT_TRUE(secure("auth_token"));
    EXPECT_EQ(logs.warningsWith("failed to snapshot current account before switch").size(), 1);
    // Drops a failure that may not have been used up, so that it cannot leak into the next case.
    memory.clearFailures();
  }
}

TEST_F(AccountSwitching, AVerificationThatHangsRunsOutAfterSixSeconds) {
  const QString first = signInNewAccount();
  signInNewAccount();
  tamrix::AuthProvider* session = auth.get();
  tamrix::Clock* testClock = &clock;
  bool verifyStarted = false;
  bool finished = false;
  bool result = false;
  // A lambda coroutine reaches its captures through the closure object, not through its own frame.
  // It is therefore kept in a named local that outlives the suspended task; calling a temporary
  // would leave the captures dangling.
  auto run = [&]() -> QCoro::Task<void> {
    auto login = [session] { return session->loginWithSignature(); };
    auto restart = [session](bool clear) { return session->restartSessionKeepingKeys(clear); };
    auto verify = [testClock, &verifyStarted]() -> QCoro::Task<bool> {
      verifyStarted = true;
      co_await testClock->sleep(1h);
      co_return true;
    };
    auto switching = profiles->switchToAccount(first, login, restart, verify);
    result = co_await switching;
    finished = true;
  };
  auto running = run();
  // The clock may move only once verification is under way; advancing earlier would not measure
  // its limit.
  ASSERT_TRUE(waitUntil([&] { return verifyStarted; }));
  // Stops one millisecond short: 5999 ms must leave the switch waiting, and 5999 + 1 = 6000 ms
  // must end it.
  clock.advance(5999ms);
  EXPECT_FALSE(finished);
  const int challenges = server.issuedChallenges();
  clock.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  // Running out of time is not a failed switch: the signature sign-in takes over, which accounts
  // for the one new challenge.
  EXPECT_TRUE(result);
  EXPECT_EQ(server.issuedChallenges(), challenges + 1);
  EXPECT_EQ(installedSlot(), first);
  // Lets the abandoned one-hour sleep come due while the clock and the flags it refers to still
  // exist.
  clock.advance(1h);
}

TEST_F(AccountSwitching, RemovalDeletesTheAccountsBoxesClosingOpenOnesFirst) {
  const QString first = signInNewAccount();
  const QString second = signInNewAccount();
  for (const QString& slot : {first, second}) {
    for (const QString& name :
         QStringList{"chats_", "messages_", "contacts_", "media_meta_", "call_history_", "files_"}) {
      ASSERT_TRUE(boxes->openBox(name + slot)->put("k", Json(1)));
    }
  }
  // Leaves one box closed and the others open, so removal has to deal with both states.
  boxes->closeBox("chats_" + first);
  ASSERT_TRUE(boxes->isBoxOpen("messages_" + first));
  const auto installedKey = secure("ed25519_private_key");

  EXPECT_FALSE(runTask(profiles->removeAccount("ZZ11ZZ")));
  EXPECT_TRUE(boxes->boxExists("chats_" + first));

  // Neither active nor installed: only its own things go.
  ASSERT_TRUE(runTask(profiles->removeAccount(first.toLower())));
  // Removal was given the id in lower case, while the boxes carry it as issued.
  for (const QString& name : tamrix::AccountProfilesService::perSlotBoxNames(first)) {
    EXPECT_FALSE(boxes->boxExists(name)) << name.toStdString();
    EXPECT_FALSE(boxes->isBoxOpen(name)) << name.toStdString();
  }
  // The files box is not among perSlotBoxNames, so it outlives the account.
  EXPECT_TRUE(boxes->boxExists("files_" + first));
  EXPECT_TRUE(boxes->boxExists("chats_" + second));
  EXPECT_FALSE(memory.peek(kService, "account_profiles_secure_v1_" + first));
  EXPECT_EQ(secure("ed25519_private_key"), installedKey);
  EXPECT_TRUE(secure("auth_token"));
  EXPECT_EQ(activeSlot->current(), second);

  // The installed account: its installed secrets and tokens go too.
  prefs->setInt("current_user_id", 5);
  ASSERT_TRUE(runTask(profiles->removeAccount(second)));
  EXPECT_FALSE(secure("ed25519_private_key"));
  EXPECT_FALSE(secure("user_slot_id"));
  EXPECT_FALSE(secure("auth_token"));
  EXPECT_FALSE(secure("refresh_token"));
  EXPECT_FALSE(activeSlot->current());
  // The preference was set by hand just before the removal, so its absence is the removal's doing.
  EXPECT_FALSE(prefs->containsKey("current_user_id"));
  EXPECT_FALSE(boxes->boxExists("messages_" + second));
  EXPECT_TRUE(runTask(profiles->getAccounts()).isEmpty());
}

}  // namespace
