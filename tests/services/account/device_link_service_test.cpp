/*
 * Checks the receiving half of device linking: opening a sealed account package and importing its
 * items. The import goes through the real storage service, on top of a store that can refuse one
 * chosen item, so the tests can stop it halfway. Depending on the error code, a refusal either
 * leaves that one item as a fallback copy in the preferences or ends the import and restores what
 * was there before. Other tests check which items, contact keys and preferences a package may set.
 * Sealed input comes from a separate OpenSSL implementation as well as from the service itself.
 */
#include "services/account/device_link_service.h"

#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "platform/preferences.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/token_manager.h"
#include "services/api/api_service.h"
#include "services/crypto/encryption_service.h"
#include "services/crypto/key_cache_scope.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace device_link_service_test {

using tamrix::AppException;
using tamrix::DeviceLinkService;
using tamrix::Json;
using tamrix::SecureStorageService;
using tamrix::TokenManager;
using tamrix::platform::MemorySecureStore;
using tamrix::platform::Preferences;
using tamrix::testing::runTask;
using Op = MemorySecureStore::Operation;

namespace {

const QString kService = SecureStorageService::kServiceName;
const QString kSecret = QStringLiteral("Zm7eBsZvHpU4kNZ8zGU7aJG7fFaisFJ6aKB6oRI3zJl");

// The sealed envelope built straight with OpenSSL, so that the service is checked against an
// implementation of its own format that shares no code with it.
QString sealWithOpenSsl(const QByteArray& plain, const QString& secret, bool withMac = true) {
  // The key is the SHA-256 digest of the secret's UTF-8 text as it stands; the secret isn't
  // base64-decoded first. That is why a short word like "other" can serve as a wrong secret.
  unsigned char key[SHA256_DIGEST_LENGTH];
  const QByteArray secretBytes = secret.toUtf8();
  SHA256(reinterpret_cast<const unsigned char*>(secretBytes.constData()), secretBytes.size(), key);
  // Twelve bytes is OpenSSL's default nonce length for GCM, so no call to set the length is
  // needed. It is fixed to keep this helper's output repeatable.
  const QByteArray nonce("0123456789ab");
  // GCM adds no padding, so the cipher text is exactly as long as the plain text.
  QByteArray cipher(plain.size(), '\0');
  QByteArray tag(16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, reinterpret_cast<const unsigned char*>(nonce.constData()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.constData()), plain.size());
  // Writes no more bytes in this mode, but it completes the tag and so has to come before the tag
  // is read.
  EVP_EncryptFinal_ex(ctx, nullptr, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
  EVP_CIPHER_CTX_free(ctx);
  // The binary parts are base64 inside the JSON, and the whole JSON is base64-encoded once more.
  // The tag is kept in a field of its own, "mac", and isn't appended to the cipher text.
  Json envelope{{"v", 1}, {"cipher_text", cipher.toBase64().toStdString()}, {"nonce", nonce.toBase64().toStdString()}};
  // Leaving the tag out gives an envelope that is otherwise well formed, for the missing field
  // case.
  if (withMac) envelope["mac"] = tag.toBase64().toStdString();
  return QString::fromLatin1(QByteArray::fromStdString(envelope.dump()).toBase64());
}

// The smallest set of secure items the successful imports here use; tests add to it or have one of
// its writes refused. The values are plain words, so a test can search for them in logs and
// preferences.
Json requiredItems() {
  return Json{{"ed25519_private_key", "ed-priv"},
              {"ed25519_public_key", "ed-pub"},
              {"user_slot_id", "ab12cd"},
              {"rsa_private_key_v1", "rsa-priv"},
              {"rsa_public_key_v1", "rsa-pub"}};
}

// The in-memory store, refusing every write of one item.
class RefusingStore final : public tamrix::platform::SecureStore {
public:
  // Keeps only a reference, so the memory store must outlive this object; in the fixture it is
  // declared first.
  explicit RefusingStore(MemorySecureStore& memory) : _memory(memory) {}
  QCoro::Task<tamrix::platform::SecureReadResult> read(QString service, QString account) override {
    return _memory.read(service, account);
  }
  QCoro::Task<tamrix::platform::SecureWriteResult> write(QString service, QString account, QString value) override {
    // The failure is injected again before each write of the refused item, because a single
    // injection couldn't cover a repeated attempt. The call is still forwarded, so the memory
    // store itself produces the error and counts the write.
    if (account == refusedKey) _memory.injectFailure(Op::write, refusal);
    return _memory.write(service, account, value);
  }
  // Removal is never refused, so a rollback can still take out items that weren't there before.
  QCoro::Task<tamrix::platform::SecureWriteResult> remove(QString service, QString account) override {
    return _memory.remove(service, account);
  }
  bool canListAccounts() const override { return _memory.canListAccounts(); }
  QCoro::Task<tamrix::platform::SecureListResult> accounts(QString service) override {
    return _memory.accounts(service);
  }
  QString refusedKey;
  // A locked store unless told otherwise.
  tamrix::platform::SecureStoreError refusal{-25308, "User interaction is not allowed"};

private:
  MemorySecureStore& _memory;
};

tamrix::ApiService::Options apiOptions() {
  tamrix::ApiService::Options options;
  // This host also decides the outcome of the server test below, where only an address that
  // matches it is accepted.
  options.baseUrl = QStringLiteral("https://chat.example.org");
  return options;
}

// Puts the service under test on top of the refusing store, while the tests look into the memory
// store beneath it. Until a test picks a refused item, writes simply pass through.
class DeviceLinkServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    // The token manager must exist first, because the link service is constructed with a reference
    // to it.
    tokens = std::make_unique<TokenManager>(storage, *prefs);
    links = std::make_unique<DeviceLinkService>(api, storage, *tokens, *prefs);
  }
  void import(const Json& package) { runTask(links->importAccountPackage(package)); }
  // Returns an empty string when the import succeeds. Tests therefore use it both ways: to expect
  // a certain message and to expect none.
  QString importError(const Json& package) {
    try {
      import(package);
    } catch (const AppException& error) {
      return error.message();
    } catch (const std::exception& error) {
      return QString::fromUtf8(error.what());
    }
    return {};
  }
  // Looks at the memory store directly, past the storage service. An item that exists only as a
  // fallback copy in the preferences counts as absent here.
  std::optional<QString> stored(const QString& key) const { return memory.peek(kService, key); }

  tamrix::testing::TempDir dir;
  std::unique_ptr<Preferences> prefs;
  // The chain memory, store, storage follows the construction order, each one built from the one
  // before; reordering these members would hand out references to objects not yet built.
  MemorySecureStore memory;
  RefusingStore store{memory};
  SecureStorageService storage{store};
  tamrix::ApiService api{apiOptions()};
  std::unique_ptr<TokenManager> tokens;
  std::unique_ptr<DeviceLinkService> links;
  tamrix::testing::LogCapture logs;
};

TEST_F(DeviceLinkServiceTest, OpensAnEnvelopeSealedWithOpenSslAndRefusesBrokenOnes) {
  const Json package{{"version", 1}, {"secure_storage", requiredItems()}};
  const QByteArray plain = QByteArray::fromStdString(package.dump());
  // The interoperability check: an envelope made without any of the service's code has to open to
  // the same JSON.
  EXPECT_EQ(links->decryptAccountPackage(sealWithOpenSsl(plain, kSecret), kSecret), package);
  // Its own sealing opens too, and every seal draws a fresh nonce.
  const QString own = DeviceLinkService::encryptAccountPackage(package, kSecret);
  // Sealing the same package twice must give different text; a repeated nonce under the same key
  // would break GCM.
  EXPECT_NE(own, DeviceLinkService::encryptAccountPackage(package, kSecret));
  EXPECT_EQ(links->decryptAccountPackage(own, kSecret), package);

  // An empty error means that any AppException will do. A wrong secret is such a case: only the
  // refusal matters, not its wording.
  struct Case {
    const char* name;
    QString sealed;
    QString secret;
    QString error;
  };
  const std::vector<Case> cases = {
      {"wrong secret", sealWithOpenSsl(plain, kSecret), QStringLiteral("other"), {}},
      {"no mac", sealWithOpenSsl(plain, kSecret, false), kSecret,
       QStringLiteral("encrypted_package: отсутствуют поля cipher_text/nonce/mac")},
      {"not base64 JSON", QStringLiteral("@@@"), kSecret, QStringLiteral("encrypted_package: wrapper не объект")},
      {"array inside", sealWithOpenSsl("[1]", kSecret), kSecret, QStringLiteral("account package не JSON object")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only AppException is caught, so an exception of another type, such as one from the JSON
    // parser, escapes and fails the test.
    try {
      links->decryptAccountPackage(c.sealed, c.secret);
      ADD_FAILURE() << "opened";
    } catch (const AppException& error) {
      if (!c.error.isEmpty()) {
        EXPECT_EQ(error.message(), c.error);
      }
    }
  }
}

TEST_F(DeviceLinkServiceTest, WritesOnlyTheItemsAPackageIsBuiltFrom) {
  Json secure = requiredItems();
  // A count of 1 covers index 0. The item for index 1 further down is empty and must not be
  // written.
  secure["rsa_key_history_count"] = "1";
  secure["rsa_private_key_history_0"] = "old-rsa";
  secure["contact_public_key_17"] = "c-pub";
  secure["contact_identity_key_17"] = "c-id";
  // From here on come the items a package must not bring in: session tokens, user data, a stored
  // profile, a contact key whose suffix isn't a number, an unknown name and an empty value.
  secure["auth_token"] = "SECRET-TOKEN";
  secure["refresh_token"] = "SECRET-REFRESH";
  secure["user_data"] = "{\"id\":1}";
  secure["account_profiles_secure_v1_AB12CD"] = "SECRET-PROFILE";
  secure["contact_public_key_x"] = "bogus";
  secure["foo"] = "bar";
  secure["rsa_private_key_history_1"] = "";
  const Json package{{"version", 1},
                     {"secure_storage", secure},
                     {"prefs", Json{{"isDarkMode", "true"}, {"app_language", "en"}, {"language_selected", true}}}};
  import(package);

  std::set<QString> written;
  // Names that start with two underscores are skipped, so the comparison covers only the items
  // that belong to the account.
  for (const auto& [address, value] : memory.items())
    if (address.first == kService && !address.second.startsWith("__")) written.insert(address.second);
  // Comparing the full set catches both a missing item and an extra one, which checks on single
  // keys would not.
  EXPECT_EQ(written,
            (std::set<QString>{"ed25519_private_key", "ed25519_public_key", "user_slot_id", "rsa_private_key_v1",
                               "rsa_public_key_v1", "rsa_key_history_count", "rsa_private_key_history_0",
                               "contact_public_key_17", "contact_identity_key_17"}));
  EXPECT_EQ(stored("contact_identity_key_17"), QString("c-id"));
  // The skipped names are logged, their values never.
  const QString logText = logs.warnings().join('\n');
  EXPECT_TRUE(logText.contains("account_profiles_secure_v1_AB12CD"));
  EXPECT_TRUE(logText.contains("foo"));
  for (const char* value : {"SECRET-TOKEN", "SECRET-REFRESH", "SECRET-PROFILE", "bogus"})
    EXPECT_FALSE(logText.contains(value)) << value;
  // Preferences of the wrong kind are not written; the right ones are.
  EXPECT_FALSE(prefs->containsKey("isDarkMode"));
  // The package gives isDarkMode as the text "true", which isn't a boolean, so that one is dropped
  // while the string and the real boolean beside it are written.
  EXPECT_EQ(prefs->getString("app_language"), QString("en"));
  EXPECT_EQ(prefs->getBool("language_selected"), true);
}

TEST_F(DeviceLinkServiceTest, AFailedWritePutsBackWhatItReplacedAndLeavesNoPlainCopy) {
  // Values from before the import, different from those in the package, so the test can tell a
  // restored item from a new one.
  memory.poke(kService, "ed25519_private_key", "mine-priv");
  memory.poke(kService, "ed25519_public_key", "mine-pub");
  // The two key writes go through; the store then refuses the slot id, as a locked store would.
  store.refusedKey = QStringLiteral("user_slot_id");
  // The package replaces both stored keys before the slot id is refused, so the import has
  // something to undo when it fails.
  EXPECT_FALSE(importError(Json{{"secure_storage", requiredItems()}}).isEmpty());

  EXPECT_EQ(stored("ed25519_private_key"), QString("mine-priv"));
  EXPECT_EQ(stored("ed25519_public_key"), QString("mine-pub"));
  // These had no earlier value, so undoing the import means that they are absent and not left
  // empty.
  for (const char* key : {"user_slot_id", "rsa_private_key_v1", "rsa_public_key_v1"}) EXPECT_FALSE(stored(key)) << key;
  // Nothing of the package went into the plain preferences instead.
  for (const QString& key : prefs->keys()) {
    // Searches the values and not the key names, so a copy under any key would be found.
    const auto value = prefs->getString(key);
    EXPECT_FALSE(value && (value->contains("ed-priv") || value->contains("ab12cd"))) << key.toStdString();
  }
}

TEST_F(DeviceLinkServiceTest, AKeychainRefusalKeepsTheItemAsItsFallbackCopyAndTheImportGoesOn) {
  store.refusedKey = QStringLiteral("rsa_private_key_v1");
  // The code is what makes the difference: the default refusal ends the import, while this one is
  // taken as a store that can't hold the item.
  store.refusal = {-34018, "A required entitlement isn't present."};
  // An empty string means that the import as a whole succeeded even though one item was refused.
  EXPECT_EQ(importError(Json{{"secure_storage", requiredItems()}}), QString());
  for (const char* key : {"ed25519_private_key", "ed25519_public_key", "user_slot_id", "rsa_public_key_v1"})
    EXPECT_TRUE(stored(key)) << key;
  // The item exists in one place only, the preferences; the secure store must not hold it too.
  EXPECT_FALSE(stored("rsa_private_key_v1"));
  EXPECT_EQ(prefs->getString("secure_fallback_rsa_private_key_v1"), QString("rsa-priv"));
  // A mark that the storage has fallen back is kept next to the copy itself.
  EXPECT_TRUE(prefs->getString("secure_fallback_degraded_at"));
  EXPECT_FALSE(prefs->containsKey("secure_fallback_rsa_public_key_v1")) << "only the refused item";
  // The key store reads the imported key from there.
  tamrix::SecureStorageE2eSecretStore secrets{storage};
  tamrix::KeyCacheScope scope;
  tamrix::EncryptionService encryption{scope, secrets, prefs.get()};
  EXPECT_EQ(runTask(encryption.getPrivateKey()), QString("rsa-priv"));
}

// The desktop's secret service answers with QtKeychain's codes: a store that is missing or cannot
// do what is asked refuses the item, and the import keeps it as its fallback copy and goes on; a
// store that stays locked (or fails otherwise) ends the import with what it replaced put back.
TEST_F(DeviceLinkServiceTest, TheSecretServicesCodesDecideBetweenTheFallbackCopyAndARollBack) {
  using Code = tamrix::platform::KeychainSecureStore::Code;
  // fallback is true for the codes that mean the store can't do the job, and false for those where
  // it exists but refused or failed.
  struct Case {
    const char* name;
    tamrix::platform::SecureStoreError error;
    bool fallback;
  };
  const Case cases[] = {
      {"no secret service", {Code::noBackendAvailable, "No keychain service available"}, true},
      {"not implemented", {Code::notImplemented, "Not implemented on platform"}, true},
      {"locked, unlock refused", {Code::accessDeniedByUser, "User denied access to keychain"}, false},
      {"locked", {Code::accessDenied, "Could not unlock the collection"}, false},
      {"other failure", {Code::otherError, "D-Bus call failed"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Store, preferences and services are new for each case, so a copy left by one can't satisfy
    // the checks of the next.
    MemorySecureStore keys;
    RefusingStore refusing{keys};
    refusing.refusedKey = QStringLiteral("rsa_private_key_v1");
    refusing.refusal = c.error;
    SecureStorageService secure{refusing};
    // The counter gives each case a directory of its own, from case0 to case4.
    auto settings = Preferences::open(dir.file(QStringLiteral("case%1").arg(n++)));
    ASSERT_TRUE(settings);
    TokenManager sessionTokens(secure, *settings);
    DeviceLinkService link(api, secure, sessionTokens, *settings);
    // Only the private key has an earlier value, which shows the two outcomes apart: it ends as
    // "ed-priv" after a fallback and as "mine-priv" after a rollback.
    keys.poke(kService, "ed25519_private_key", "mine-priv");
    bool failed = false;
    try {
      runTask(link.importAccountPackage(Json{{"secure_storage", requiredItems()}}));
    } catch (const std::exception&) {
      // The type and text of the exception don't matter here, only whether the import ended with
      // one.
      failed = true;
    }
    EXPECT_EQ(failed, !c.fallback);
    // True in both outcomes: the refused item is never in the secure store, whether it was kept
    // elsewhere or dropped.
    EXPECT_FALSE(keys.peek(kService, "rsa_private_key_v1"));
    if (c.fallback) {
      EXPECT_EQ(settings->getString("secure_fallback_rsa_private_key_v1"), QString("rsa-priv"));
      EXPECT_TRUE(settings->getString("secure_fallback_degraded_at"));
      for (const char* key : {"ed25519_public_key", "user_slot_id", "rsa_public_key_v1"})
        EXPECT_TRUE(keys.peek(kService, key)) << "what the store took stays: " << key;
      EXPECT_EQ(keys.peek(kService, "ed25519_private_key"), QString("ed-priv"));
    } else {
      // A locked store must not lead to a plain copy, so the fallback key has to be absent.
      EXPECT_FALSE(settings->containsKey("secure_fallback_rsa_private_key_v1"));
      EXPECT_EQ(keys.peek(kService, "ed25519_private_key"), QString("mine-priv")) << "put back";
    }
  }
}

TEST_F(DeviceLinkServiceTest, AStoredContactKeyIsNeverReplacedByADifferentOne) {
  // One contact key differs from the package and one is the same. The stored one wins in the first
  // case, so a package can add contact keys but not exchange them.
  memory.poke(kService, "contact_public_key_17", "first-seen");
  memory.poke(kService, "contact_identity_key_18", "same");
  Json secure = requiredItems();
  secure["contact_public_key_17"] = "swapped";
  secure["contact_identity_key_18"] = "same";
  import(Json{{ "secure_storage", secure }});
  EXPECT_EQ(stored("contact_public_key_17"), QString("first-seen"));
  EXPECT_EQ(stored("contact_identity_key_18"), QString("same"));
  // The conflict doesn't fail the import; it leaves a warning as its only sign.
  EXPECT_FALSE(logs.warningsWith("contact key kept").isEmpty());
}

TEST_F(DeviceLinkServiceTest, AnImportedServerMustBeOneThisInstallationUses) {
  struct Case {
    const char* server;
    // With nullopt the key must not be written at all, which is different from storing an empty
    // address.
    std::optional<QString> kept;
  };
  // The first address differs from the configured one only in letter case and the trailing slash,
  // so it is accepted and stored in normalised form. The expected value comes from ApiConfig, so
  // the test doesn't spell that form out.
  const std::vector<Case> cases = {
      {"https://CHAT.example.org/", tamrix::ApiConfig::normalizePublicBaseUrl("https://CHAT.example.org/")},
      {"https://evil.example.net", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    // The fixture's preferences are shared by all the cases, so the address kept by the first one
    // must go before the next is judged.
    prefs->remove("selected_server");
    import(Json{{"secure_storage", requiredItems()}, { "prefs", Json { { "selected_server", c.server } } }});
    // The import itself succeeds in every case; a foreign or blank server costs only this
    // preference and not the account.
    EXPECT_EQ(prefs->getString("selected_server"), c.kept);
  }
}

TEST_F(DeviceLinkServiceTest, RefusesAPackageWithoutSecureItems) {
  EXPECT_EQ(importError(Json{{"version", 1}}), QString("secure_storage отсутствует"));
  // A value that isn't an object is treated like a missing one, with the same message.
  EXPECT_EQ(importError(Json{{"secure_storage", "text"}}), QString("secure_storage отсутствует"));
}

}  // namespace

}  // namespace device_link_service_test
