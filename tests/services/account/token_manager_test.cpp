/*
 * These tests check where TokenManager keeps tokens and what it does when the secure store
 * refuses. Three places are in play: the secure store, plain "secure_fallback_" copies in the
 * preferences, and older plain keys such as auth_token. Tests seed or inspect the store directly
 * with poke and peek, behind the manager's back, and inject failures to see which copy survives.
 */
#include "services/account/token_manager.h"

#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace token_manager_test {

using tamrix::SecureStorageException;
using tamrix::SecureStorageService;
using tamrix::TokenManager;
using tamrix::platform::MemorySecureStore;
using tamrix::platform::Preferences;
using tamrix::testing::runTask;
using Op = MemorySecureStore::Operation;

namespace {

// peek and poke address an item by service name and key, so this must be the name
// SecureStorageService itself writes under.
const QString kService = SecureStorageService::kServiceName;

class TokenManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    tokens = std::make_unique<TokenManager>(storage, *prefs);
  }
  QStringList fallbackPrefs() const { return prefs->keys().filter("secure_fallback_"); }

  // The order matters: the directory outlives the preferences opened in it, and tokens is
  // destroyed before the storage and preferences it works on.
  tamrix::testing::TempDir dir;
  std::unique_ptr<Preferences> prefs;
  MemorySecureStore store;
  SecureStorageService storage{store};
  std::unique_ptr<TokenManager> tokens;
  tamrix::testing::LogCapture logs;
};

TEST_F(TokenManagerTest, PlainCopiesAreMovedIntoSecureStorageAndNeverWinOverIt) {
  ASSERT_TRUE(prefs->setString("secure_fallback_auth_token", "legacy-token"));
  // Reading is what moves the copy: the getter answers with it, writes it to the store and then
  // drops the preference.
  EXPECT_EQ(runTask(tokens->getToken()), QString("legacy-token"));
  EXPECT_EQ(store.peek(kService, "auth_token"), QString("legacy-token"));
  EXPECT_FALSE(prefs->containsKey("secure_fallback_auth_token"));

  // A stale copy next to a stored value: the stored value is read and the copy dropped.
  store.poke(kService, "refresh_token", "current");
  ASSERT_TRUE(prefs->setString("secure_fallback_refresh_token", "stale"));
  EXPECT_EQ(runTask(tokens->getRefreshToken()), QString("current"));
  EXPECT_FALSE(prefs->containsKey("secure_fallback_refresh_token"));

  // A copy that cannot be moved yet is still answered and kept for the next try.
  ASSERT_TRUE(prefs->setString("secure_fallback_user_data", R"({"id":1})"));
  store.injectFailure(Op::write, {-25308, "locked"});
  EXPECT_EQ(runTask(tokens->getUserData()), QString(R"({"id":1})"));
  EXPECT_TRUE(prefs->containsKey("secure_fallback_user_data"));
  // The injected failure was spent on the first write, so this second read moves the copy and
  // removes it.
  EXPECT_EQ(runTask(tokens->getUserData()), QString(R"({"id":1})"));
  EXPECT_FALSE(prefs->containsKey("secure_fallback_user_data"));
}

// An empty refresh token and an absent one mean the same here: the access token is replaced and
// "r1" stays.
TEST_F(TokenManagerTest, TokenPairWithoutRefreshTokenKeepsTheStoredOne) {
  runTask(tokens->saveTokenPair("t1", QString("r1")));
  runTask(tokens->saveTokenPair("t", QString("")));
  EXPECT_EQ(store.peek(kService, "auth_token"), QString("t"));
  EXPECT_EQ(store.peek(kService, "refresh_token"), QString("r1"));
  runTask(tokens->saveTokenPair("t2", std::nullopt));
  EXPECT_EQ(runTask(tokens->getRefreshToken()), QString("r1"));
  EXPECT_TRUE(runTask(tokens->hasToken()));
}

TEST_F(TokenManagerTest, SavesOnAnUnusableStoreStayInMemoryAndOtherFailuresAreRethrown) {
  ASSERT_TRUE(prefs->setString("secure_fallback_auth_token", "older"));
  // This error counts as a store that cannot be used at all, so the save ends without an
  // exception. The locked error further down is rethrown instead.
  store.injectFailure(Op::write, {-34018, "A required entitlement isn't present."});
  runTask(tokens->saveToken("fresh"));
  EXPECT_EQ(store.peek(kService, "auth_token"), std::nullopt);
  // The older copy has to go as well, or a later read could bring back "older" in place of the
  // fresh token.
  EXPECT_TRUE(fallbackPrefs().isEmpty()) << fallbackPrefs().join(',').toStdString();
  // Looks through every preference, whatever its key, so a token written in plain text under
  // another name is caught too.
  for (const QString& key : prefs->keys()) {
    EXPECT_NE(prefs->getString(key), QString("fresh")) << key.toStdString();
  }

  store.injectFailure(Op::write, {-25308, "User interaction is not allowed."});
  EXPECT_THROW(runTask(tokens->saveRefreshToken("r")), SecureStorageException);
  // The list holds this one message, so the save that stayed in memory logged no error.
  EXPECT_EQ(logs.errors(), QStringList{"❌ TokenManager: Ошибка сохранения refresh токена "});
}

TEST_F(TokenManagerTest, ClearTokensRemovesItemsCopiesAndOlderPreferences) {
  runTask(tokens->saveTokenPair("t", QString("r")));
  runTask(tokens->saveUserData("{}"));
  ASSERT_TRUE(prefs->setString("secure_fallback_auth_token", "left over"));
  ASSERT_TRUE(prefs->setString("auth_token", "plain"));
  ASSERT_TRUE(prefs->setString("access_token", "older"));
  store.injectFailure(Op::remove, {-25308, "locked"});  // one item refuses: the rest still goes
  runTask(tokens->clearTokens());
  EXPECT_EQ(store.peek(kService, "refresh_token"), std::nullopt);
  EXPECT_EQ(store.peek(kService, "user_data"), std::nullopt);
  EXPECT_TRUE(fallbackPrefs().isEmpty());
  EXPECT_FALSE(prefs->containsKey("auth_token"));
  EXPECT_FALSE(prefs->containsKey("access_token"));
  // With the failures gone, a second call removes the item that refused, and only then is hasToken
  // expected to be false.
  store.clearFailures();
  runTask(tokens->clearTokens());
  EXPECT_FALSE(runTask(tokens->hasToken()));
}

// The result tells whether a token was moved. An empty old value is not one: it gives false, stays
// in place and writes nothing to the store.
TEST_F(TokenManagerTest, MigrateOldTokensMovesTheOlderPlainToken) {
  ASSERT_TRUE(prefs->setString("auth_token", ""));
  EXPECT_FALSE(runTask(tokens->migrateOldTokens()));
  EXPECT_TRUE(prefs->containsKey("auth_token"));
  EXPECT_EQ(store.itemCount(), 0);

  ASSERT_TRUE(prefs->setString("auth_token", "plain-token"));
  EXPECT_TRUE(runTask(tokens->migrateOldTokens()));
  EXPECT_EQ(store.peek(kService, "auth_token"), QString("plain-token"));
  EXPECT_FALSE(prefs->containsKey("auth_token"));
  // The first move removed the old key, so running the migration again finds nothing and changes
  // nothing.
  EXPECT_FALSE(runTask(tokens->migrateOldTokens()));
}

}  // namespace

}  // namespace token_manager_test
