/*
 * Drives AccountProfilesService against an in-memory secure store and preferences opened in a
 * temporary directory, then checks what landed in which of the two. An account is split between
 * them: a JSON list in preferences under account_profiles_v1 carries the readable fields, and a
 * secret item per slot in the secure store carries the tokens and a snapshot of the installed
 * keys. A typical test puts installed keys into the store, calls the service through runTask, and
 * reads both places back with records() and secretsOf(). The installed keys must be in place
 * before an upsert, since it snapshots what the store holds at that moment.
 */
#include "services/account/account_profiles_service.h"

#include "core/clock.h"
#include "platform/active_slot_host.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/active_slot.h"
#include "services/account/token_manager.h"
#include "services/crypto/key_cache_scope.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace account_profiles_service_test {

using namespace std::chrono_literals;
using tamrix::AccountProfilesService;
using tamrix::Json;
using tamrix::SecureStorageService;
using tamrix::platform::MemorySecureStore;
using tamrix::platform::Preferences;
using tamrix::testing::runTask;

namespace {

const QString kService = SecureStorageService::kServiceName;

class AccountProfilesTest : public ::testing::Test {
protected:
  // Preferences come first because the later objects take a reference to them. If opening fails,
  // ASSERT_TRUE leaves SetUp before the dereference and the test body is skipped.
  void SetUp() override {
    prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    tokens = std::make_unique<tamrix::TokenManager>(storage, *prefs);
    activeSlot = std::make_unique<tamrix::ActiveSlot>(*prefs, storage, host);
    profiles = std::make_unique<AccountProfilesService>(*prefs, storage, *tokens, *activeSlot, keyScope, clock);
  }

  // The secure items of an installed account with sign-in keys for `slot`.
  void installKeys(const QString& slot, const QString& tag) {
    // These item names carry no slot, so a second call replaces the first account's keys, as
    // signing in to another account would. The tag makes the values traceable: tag "a" gives
    // "priv-a", "pub-a" and "rsa-a".
    store.poke(kService, "ed25519_private_key", "priv-" + tag);
    store.poke(kService, "ed25519_public_key", "pub-" + tag);
    store.poke(kService, "user_slot_id", slot);
    store.poke(kService, "rsa_private_key_v1", "rsa-" + tag);
  }
  // Returns a null Json when the item is missing. The slot must be given in upper case, because
  // the secret items are named that way even when the list record holds a lower-case slot.
  Json secretsOf(const QString& slot) const {
    auto text = store.peek(kService, "account_profiles_secure_v1_" + slot);
    return text ? *tamrix::parseJson(text->toUtf8()) : Json();
  }
  Json records() const {
    auto text = prefs->getString("account_profiles_v1");
    return text ? *tamrix::parseJson(text->toUtf8()) : Json();
  }
  // An omitted argument reaches the service as nullopt, which differs from passing an empty
  // string; the tests use both.
  bool upsert(const QString& slot, std::optional<Json> user, std::optional<QString> token = std::nullopt,
              std::optional<QString> refresh = std::nullopt, std::optional<QString> state = std::nullopt) {
    return runTask(
        profiles->upsertCurrentAccount(slot, std::move(user), std::move(token), std::move(refresh), std::move(state)));
  }

  // Declaration order matters here: storage binds to store and native binds to host as they are
  // constructed. Destruction runs backwards, so profiles goes before the objects it was given
  // references to, and the directory goes last.
  tamrix::testing::TempDir dir;
  std::unique_ptr<Preferences> prefs;
  MemorySecureStore store;
  SecureStorageService storage{store};
  tamrix::platform::HostChannel host;
  tamrix::platform::ActiveSlotHost native{host};
  // Time moves only through advance(), so a test can compare a stored timestamp for equality with
  // one computed afterwards.
  tamrix::ManualClock clock;
  std::unique_ptr<tamrix::TokenManager> tokens;
  std::unique_ptr<tamrix::ActiveSlot> activeSlot;
  tamrix::KeyCacheScope keyScope;
  std::unique_ptr<AccountProfilesService> profiles;
  tamrix::testing::LogCapture logs;
};

TEST_F(AccountProfilesTest, UpsertWithoutARequiredKeyWritesNothing) {
  installKeys("AB12CD", "a");
  store.remove(kService, "ed25519_public_key");
  // Counted after the removal, so a difference later can come only from the upsert.
  const int itemsBefore = store.itemCount();
  EXPECT_FALSE(upsert("ab12cd", Json{{"id", 7}}, QString("tok")));
  // Compares the whole list of warnings, so an extra warning from anywhere in the test fails it as
  // well.
  EXPECT_EQ(logs.warnings(), QStringList{"⚠️ AccountProfiles: skip upsert, required secure keys are missing "});
  EXPECT_FALSE(prefs->containsKey("account_profiles_v1"));
  EXPECT_EQ(store.itemCount(), itemsBefore);
  EXPECT_EQ(activeSlot->current(), std::nullopt);
  EXPECT_EQ(profiles->changeCounter(), 0);
  EXPECT_FALSE(upsert("  ", Json::object()));
}

TEST_F(AccountProfilesTest, UpsertKeepsSecretsInSecureStorageAndActivatesTheSlot) {
  installKeys("AB12CD", "a");
  store.poke(kService, "contact_public_key_42", "ck");
  store.poke(kService, "rsa_private_key_history_0", "old-rsa");
  store.poke(kService, "auth_token", "session");  // not part of an account snapshot
  // The slot arrives padded and in lower case; " ab12cd " must end up as "AB12CD" in the record,
  // the secret item name and the active slot.
  EXPECT_TRUE(upsert(" ab12cd ", Json{{"id", 7}, {"display_name", "Анна"}}, QString("tok"), QString("ref")));

  const Json list = records();
  ASSERT_EQ(list.size(), 1u);
  const Json& record = list[0];
  EXPECT_EQ(record["slot_id"], "AB12CD");
  EXPECT_EQ(record["display_name"], "Анна");
  EXPECT_EQ(record["state"], "active");
  EXPECT_EQ(record["user_id"], 7);
  EXPECT_EQ(record["linked_user_id"], 7);
  EXPECT_EQ(record["updated_at"], tamrix::toStd(AccountProfilesService::timestampText(clock.nowUtc())));
  for (const char* secret : {"secure", "token", "refresh_token", "user_data"}) EXPECT_FALSE(record.contains(secret));
  // Searching the raw text finds a secret nested deeper or stored under another name, which the
  // check of top-level fields would miss.
  const QString plain = *prefs->getString("account_profiles_v1");
  for (const char* secret : {"tok", "ref", "priv-a", "rsa-a"}) EXPECT_FALSE(plain.contains(secret)) << secret;

  const Json secrets = secretsOf("AB12CD");
  // A text comparison pins the order as well as the content: the four fixed keys first, then the
  // items matched by prefix. It also proves that auth_token was left out.
  EXPECT_EQ(tamrix::dumpJson(secrets["secure"]).toStdString(),
            R"({"ed25519_private_key":"priv-a","ed25519_public_key":"pub-a","user_slot_id":"AB12CD",)"
            R"("rsa_private_key_v1":"rsa-a","contact_public_key_42":"ck","rsa_private_key_history_0":"old-rsa"})");
  EXPECT_EQ(secrets["token"], "tok");
  EXPECT_EQ(secrets["refresh_token"], "ref");
  // user_data is a string holding JSON inside the JSON item, so it has to be parsed a second time.
  EXPECT_EQ(*tamrix::parseJson(std::string(secrets["user_data"])), (Json{{"id", 7}, {"display_name", "Анна"}}));

  EXPECT_EQ(activeSlot->current(), QString("AB12CD"));
  EXPECT_EQ(native.slot(), QString("AB12CD"));
  EXPECT_EQ(profiles->changeCounter(), 1);

  const auto contexts = runTask(profiles->getActiveAuthContexts());
  ASSERT_EQ(contexts.size(), 1);
  EXPECT_EQ(contexts[0], (tamrix::AccountAuthContext{"AB12CD", "tok", QString("ref")}));
}

// The secrets have to be written before the list. With the opposite order a failed write would
// leave a record in preferences whose keys and tokens were not stored.
TEST_F(AccountProfilesTest, AFailedSecretWriteStopsTheUpsert) {
  installKeys("AB12CD", "a");
  store.injectFailure(MemorySecureStore::Operation::write, {-25308, "User interaction is not allowed."});
  EXPECT_THROW(upsert("AB12CD", Json{{"id", 1}}, QString("t")), tamrix::SecureStorageException);
  EXPECT_FALSE(prefs->containsKey("account_profiles_v1"));
  EXPECT_EQ(activeSlot->current(), std::nullopt);
  EXPECT_EQ(profiles->changeCounter(), 0);
}

TEST_F(AccountProfilesTest, StatesNamesAndRefreshTokensAcrossUpserts) {
  installKeys("AAAAAA", "a");
  ASSERT_TRUE(upsert("AAAAAA", Json{{"id", 1}, {"name", "Первый"}}, QString("t1"), QString("r1")));
  ASSERT_TRUE(runTask(profiles->markRevoked("aaaaaa", "device_revoked")));
  EXPECT_EQ(records()[0]["state_reason"], "device_revoked");

  // Without a state the stored one stays, with its reason; no refresh token keeps the old one.
  clock.advance(1000ms);
  // An empty refresh token counts as none, so "r1" survives while the access token moves from "t1"
  // to "t2".
  ASSERT_TRUE(upsert("AAAAAA", Json{{"id", 1}, {"name", "Первый"}}, QString("t2"), QString("")));
  EXPECT_EQ(records()[0]["state"], "revoked");
  EXPECT_EQ(records()[0]["state_reason"], "device_revoked");
  EXPECT_EQ(secretsOf("AAAAAA")["refresh_token"], "r1");
  EXPECT_EQ(secretsOf("AAAAAA")["token"], "t2");

  ASSERT_TRUE(runTask(profiles->renameAccount("AAAAAA", "  Рабочий  ")));
  EXPECT_EQ(runTask(profiles->getAccounts()).value(0).displayName, "Рабочий");
  // The user data carries a name, so it replaces the one set by renameAccount. Going from revoked
  // to active also stamps state_changed_at; the clock has moved one second since the revocation,
  // so the old stamp would not match.
  ASSERT_TRUE(upsert("AAAAAA", Json{{"id", 1}, {"name", "Первый"}}, QString("t2"), std::nullopt, QString("active")));
  EXPECT_EQ(records()[0]["display_name"], "Первый");
  EXPECT_EQ(records()[0]["state_changed_at"], tamrix::toStd(AccountProfilesService::timestampText(clock.nowUtc())));
  // The state is matched without regard to case. Repeating the state already stored drops both the
  // reason and the change time.
  ASSERT_TRUE(upsert("AAAAAA", Json{{"id", 1}}, QString("t2"), std::nullopt, QString("ACTIVE")));
  EXPECT_FALSE(records()[0].contains("state_reason"));
  EXPECT_FALSE(records()[0].contains("state_changed_at"));

  // An unknown state is not an error: the call succeeds and the record reads "active". An unknown
  // slot or an empty token, below, returns false instead.
  EXPECT_TRUE(runTask(profiles->setAccountState("AAAAAA", "bogus", "")));
  EXPECT_EQ(records()[0]["state"], "active");
  EXPECT_FALSE(runTask(profiles->setAccountState("ZZZZZZ", "revoked", "x")));
  EXPECT_FALSE(runTask(profiles->updateAccountToken("AAAAAA", "")));
  EXPECT_TRUE(runTask(profiles->updateAccountToken("aaaaaa", "t3")));
  EXPECT_EQ(secretsOf("AAAAAA")["token"], "t3");
}

TEST_F(AccountProfilesTest, LeavingTheActiveAccountMovesTheSlotToTheLatestOtherActiveOne) {
  for (const auto& [slot, id] : std::vector<std::pair<QString, int>>{{"AAAAAA", 1}, {"BBBBBB", 2}, {"CCCCCC", 3}}) {
    installKeys(slot, slot);
    ASSERT_TRUE(upsert(slot, Json{{"id", id}}, QString("t")));
    // Gives the three records distinct times, one second apart, so that "latest" has a single
    // answer.
    clock.advance(1000ms);
  }
  ASSERT_TRUE(runTask(profiles->markLoggedOut("BBBBBB")));  // later than AAAAAA, but no longer active
  EXPECT_EQ(activeSlot->current(), QString("CCCCCC"));
  // Of the accounts left, BBBBBB has the later time but is logged out, so the slot must go to
  // AAAAAA. Choosing by time alone would pick the wrong one.
  ASSERT_TRUE(upsert("CCCCCC", Json{{"id", 3}}, QString("t"), std::nullopt, QString("logged_out")));
  EXPECT_EQ(activeSlot->current(), QString("AAAAAA"));
  EXPECT_EQ(runTask(profiles->resolveActiveSlotByUserId(1)), QString("AAAAAA"));
  EXPECT_EQ(runTask(profiles->resolveActiveSlotByUserId(3)), std::nullopt);
  EXPECT_EQ(runTask(profiles->resolveActiveSlotByUserId(0)), std::nullopt);
  // No active account remains after this, so the active slot is cleared rather than left on a
  // revoked account.
  ASSERT_TRUE(upsert("AAAAAA", Json{{"id", 1}}, QString("t"), std::nullopt, QString("revoked")));
  EXPECT_EQ(activeSlot->current(), std::nullopt);
}

// The callbacks below are plain lambdas that return these coroutines. The value is a parameter, so
// it is copied into the coroutine frame and does not depend on the lambda's captures staying
// alive.
QCoro::Task<bool> answer(bool value) { co_return value; }
QCoro::Task<void> finished() { co_return; }

// The encryption caches may hold only one account's keys: none while the installed secrets are
// being replaced, the new account's from the end of the switch.
TEST_F(AccountProfilesTest, ASwitchEmptiesTheKeyCachesBetweenAccountsAndPointsThemAtTheNewOne) {
  for (const QString& slot : {QStringLiteral("AAAAAA"), QStringLiteral("BBBBBB")}) {
    installKeys(slot, slot);
    ASSERT_TRUE(upsert(slot, Json{{"id", 1}}, "t-" + slot));
  }
  // Starts the scope on the account being left; otherwise an empty scope during the restart would
  // not show that the switch had emptied it.
  keyScope.switchTo(QStringLiteral("BBBBBB"));
  // The initial text is a sentinel: if the restart callback did not run, the value would not be
  // nullopt and the check below would fail.
  auto scopeDuringRestart = std::make_shared<std::optional<QString>>(QStringLiteral("not restarted"));
  const tamrix::KeyCacheScope* scope = &keyScope;
  const bool switched = runTask(profiles->switchToAccount(
      QStringLiteral("AAAAAA"), [] { return answer(false); },
      [scope, scopeDuringRestart](bool) {
        *scopeDuringRestart = scope->slotId();
        return finished();
      },
      [] { return answer(true); }));
  ASSERT_TRUE(switched);
  EXPECT_EQ(*scopeDuringRestart, std::nullopt);
  EXPECT_EQ(keyScope.slotId(), QString("AAAAAA"));
}

TEST_F(AccountProfilesTest, ListReadingToleratesOddRecordsAndMovesLegacySecrets) {
  // Valid JSON of the wrong shape reads as an empty list.
  ASSERT_TRUE(prefs->setString("account_profiles_v1", R"({"not":"a list"})"));
  EXPECT_TRUE(runTask(profiles->getAccounts()).isEmpty());

  // Covers four odd entries: an object without a slot, a bare number, a record with its secrets
  // inline, and one with an unknown state. Two of them become accounts.
  ASSERT_TRUE(prefs->setString("account_profiles_v1", R"([
    {"display_name":"no slot"}, 5,
    {"slot_id":"old111","name":"Старый","updated_at":"garbage","token":"legacy-tok","refresh_token":" ",
     "secure":{"ed25519_private_key":"p"},"user_data":"{\"id\":9}"},
    {"slot_id":"new222","updated_at":"2030-01-01T10:00:00.123456","state":"weird"}])"));
  const auto accounts = runTask(profiles->getAccounts());
  ASSERT_EQ(accounts.size(), 2);
  // Accounts come newest first. The unreadable time of old111 falls back to 1970, which puts it
  // last.
  EXPECT_EQ(accounts[0].slotId, "new222");
  EXPECT_EQ(accounts[0].state, "active");
  // The text has no zone, so it is read as local time, and .123456 is cut to 123 milliseconds.
  EXPECT_EQ(accounts[0].updatedAt, QDateTime(QDate(2030, 1, 1), QTime(10, 0, 0, 123), Qt::LocalTime));
  EXPECT_EQ(accounts[1].displayName, "Старый");
  EXPECT_EQ(accounts[1].updatedAt, QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime));
  EXPECT_EQ(accounts[1].linkedUserId, 9);

  // The legacy secrets now live in the account's secret item only.
  const Json list = records();
  // Reading also rewrites the list: the bare number is dropped, while the entry without a slot is
  // kept unchanged.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (Json{{"display_name", "no slot"}}));
  // Only the secret fields leave the record. The user id 9 is taken from the legacy user_data
  // before that text moves out.
  EXPECT_EQ(list[1], (Json{{"slot_id", "old111"},
                           {"name", "Старый"},
                           {"updated_at", "garbage"},
                           {"user_id", 9},
                           {"linked_user_id", 9}}));
  const Json secrets = secretsOf("OLD111");
  EXPECT_EQ(secrets["token"], "legacy-tok");
  EXPECT_EQ(secrets["secure"], (Json{{"ed25519_private_key", "p"}}));
  const auto contexts = runTask(profiles->getActiveAuthContexts());
  ASSERT_EQ(contexts.size(), 1);
  // A record without a state counts as active, and the blank refresh token becomes nullopt. new222
  // has no token, so it yields no context.
  EXPECT_EQ(contexts[0], (tamrix::AccountAuthContext{"old111", "legacy-tok", std::nullopt}));

  // A following upsert replaces an unreadable list with a valid one.
  ASSERT_TRUE(prefs->setString("account_profiles_v1", "{broken"));
  installKeys("AB12CD", "a");
  ASSERT_TRUE(upsert("AB12CD", Json{{"id", 1}}));
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(AccountProfilesTest, PlainCopiesOnlyFillMissingItemsAndAreDeletedWithTheirMarker) {
  installKeys("AB12CD", "keychain");
  // The required public key is now present only as a plain copy. The upsert must still succeed,
  // unlike the case where neither place has it.
  store.remove(kService, "ed25519_public_key");
  ASSERT_TRUE(prefs->setString("secure_fallback_degraded_at", "2024-01-01T00:00:00.000"));
  ASSERT_TRUE(prefs->setString("secure_fallback_ed25519_private_key", "stale-copy"));
  ASSERT_TRUE(prefs->setString("secure_fallback_ed25519_public_key", "pub-copy"));
  ASSERT_TRUE(prefs->setString("secure_fallback_contact_identity_key_3", "ik"));

  ASSERT_TRUE(upsert("AB12CD", Json{{"id", 1}}, QString("t")));
  const Json snapshot = secretsOf("AB12CD")["secure"];
  EXPECT_EQ(snapshot["ed25519_private_key"], "priv-keychain");  // the store's value wins
  EXPECT_EQ(snapshot["ed25519_public_key"], "pub-copy");        // the copy fills a gap
  EXPECT_EQ(snapshot["contact_identity_key_3"], "ik");
  EXPECT_EQ(store.peek(kService, "ed25519_private_key"), QString("priv-keychain"));
  EXPECT_EQ(store.peek(kService, "ed25519_public_key"), QString("pub-copy"));
  // The marker shares the prefix of the copies, so this one filter covers both.
  EXPECT_TRUE(prefs->keys().filter("secure_fallback_").isEmpty()) << prefs->keys().join(',').toStdString();
}

// The snapshot reads only the items it keeps: a large item beside them (the contact book) costs no
// read, and a plain copy of it left by an earlier version still loses to the store's value.
TEST_F(AccountProfilesTest, TheSnapshotLeavesOtherItemsUnread) {
  using Operation = MemorySecureStore::Operation;
  installKeys("AB12CD", "a");
  // The first upsert creates the secret item and is kept out of the count, so both measured calls
  // start with that item present.
  ASSERT_TRUE(upsert("AB12CD", Json{{"id", 1}}, QString("t")));
  int before = store.callCount(Operation::read);
  ASSERT_TRUE(upsert("AB12CD", Json{{"id", 1}}, QString("t")));
  const int withoutBook = store.callCount(Operation::read) - before;
  store.poke(kService, "encrypted_contacts_AB12CD", "[\"book\"]");
  store.poke(kService, "contact_public_key_7", "pk7");
  before = store.callCount(Operation::read);
  ASSERT_TRUE(upsert("AB12CD", Json{{"id", 1}}, QString("t")));
  EXPECT_EQ(store.callCount(Operation::read) - before, withoutBook + 1);  // the contact key alone
  EXPECT_EQ(secretsOf("AB12CD")["secure"]["contact_public_key_7"], "pk7");
  EXPECT_FALSE(secretsOf("AB12CD")["secure"].contains("encrypted_contacts_AB12CD"));

  // This item is not part of the snapshot, yet its stale copy must still be removed without
  // overwriting the stored value.
  ASSERT_TRUE(prefs->setString("secure_fallback_encrypted_contacts_AB12CD", "[\"stale\"]"));
  ASSERT_TRUE(upsert("AB12CD", Json{{"id", 1}}, QString("t")));
  EXPECT_EQ(store.peek(kService, "encrypted_contacts_AB12CD"), QString("[\"book\"]"));
  EXPECT_FALSE(prefs->containsKey("secure_fallback_encrypted_contacts_AB12CD"));
}

TEST_F(AccountProfilesTest, SecureItemHelpersClearCopiesAndToleratesAnUnusableStore) {
  ASSERT_TRUE(prefs->setString("secure_fallback_user_slot_id", "COPY11"));
  EXPECT_EQ(runTask(profiles->readWithFallbackKey()), QString("COPY11"));
  store.poke(kService, "user_slot_id", "REAL11");
  EXPECT_EQ(runTask(profiles->readWithFallbackKey()), QString("REAL11"));

  // The two write failures are treated differently by their code. This one is absorbed and the
  // plain copy is still deleted; the next one reaches the caller as an exception.
  store.injectFailure(MemorySecureStore::Operation::write, {-34018, "A required entitlement isn't present."});
  runTask(profiles->writeSecureWithFallback("user_slot_id", "NEW111"));
  EXPECT_FALSE(prefs->containsKey("secure_fallback_user_slot_id"));
  store.injectFailure(MemorySecureStore::Operation::write, {-25308, "locked"});
  EXPECT_THROW(runTask(profiles->writeSecureWithFallback("user_slot_id", "NEW111")), tamrix::SecureStorageException);

  store.poke(kService, "contact_public_key_1", "a");
  store.poke(kService, "rsa_private_key_history_2", "b");
  // Shares the start "rsa_private_key_" with the history items but not their full prefix, so the
  // clearing must leave it alone.
  store.poke(kService, "rsa_private_key_v1", "kept");
  // This item exists only as a plain copy, so clearing has to look through preferences too and not
  // just the names in the store.
  ASSERT_TRUE(prefs->setString("secure_fallback_contact_identity_key_9", "c"));
  runTask(profiles->clearPrefixedSecureWithFallback());
  EXPECT_EQ(store.peek(kService, "contact_public_key_1"), std::nullopt);
  EXPECT_EQ(store.peek(kService, "rsa_private_key_history_2"), std::nullopt);
  EXPECT_EQ(store.peek(kService, "rsa_private_key_v1"), QString("kept"));
  EXPECT_FALSE(prefs->containsKey("secure_fallback_contact_identity_key_9"));
}

}  // namespace

}  // namespace account_profiles_service_test
