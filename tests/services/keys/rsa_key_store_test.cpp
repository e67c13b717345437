/*
 * Checks the text form of RSA keys, the storage of the current and archived private keys, the
 * cache in front of them and the repair signature. The storage tests change items behind the
 * service's back with poke, so the value returned tells whether the cache or the store answered.
 * Service instances made by the fixture share a store, a clock and a KeyCacheScope, but each keeps
 * its own cached keys. An injected failure hits the next operation of its kind and is then used
 * up, so the order of reads and writes inside a call matters.
 */
#include "core/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/e2e_error.h"
#include "services/crypto/encryption_service.h"
#include "services/crypto/rsa_key_text.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QRegularExpression>

#include <gtest/gtest.h>
#include <openssl/bn.h>

namespace rsa_key_store_test {

using namespace std::chrono_literals;
using tamrix::E2eError;
using tamrix::EncryptionService;
using tamrix::KeyCacheScope;
using tamrix::ManualClock;
using tamrix::PlatformE2eSecretStore;
using tamrix::RsaKeyText;
using tamrix::platform::MemorySecureStore;
using tamrix::testing::runTask;
namespace crypto = tamrix::crypto;

namespace {

const QString kService = QStringLiteral("com.tamrix.app");

// Generates one real key pair on first use and hands it to the tests that need valid key text,
// since RSA generation is slow. The store used for it is local, so nothing of the pair lands in a
// test's own memory.
const QMap<QString, QString>& generatedPair() {
  static QMap<QString, QString> pair = [] {
    MemorySecureStore memory;
    PlatformE2eSecretStore store(memory);
    KeyCacheScope scope;
    EncryptionService service(scope, store, nullptr);
    return runTask(service.generateRSAKeyPair());
  }();
  return pair;
}

// The members that service() passes on are declared here and must outlive the services made from
// them, which holds as tests keep those in local variables.
class RsaKeyStore : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = tamrix::platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
  }
  // Returns a new instance on each call. Two of them behave like separate users of the same
  // storage, tied together only through scope.
  std::unique_ptr<EncryptionService> service() {
    return std::make_unique<EncryptionService>(scope, store, prefs.get(), clock);
  }
  std::optional<QString> item(const QString& name) const { return memory.peek(kService, name); }

  tamrix::testing::TempDir dir;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  MemorySecureStore memory;
  PlatformE2eSecretStore store{memory};
  ManualClock clock;
  KeyCacheScope scope;
};

TEST(RsaKeyText, GeneratedKeyHasTheTextFormAndPassesOpenSslChecks) {
  const QString publicText = generatedPair()["publicKey"];
  const QString privateText = generatedPair()["privateKey"];
  // The prefix RSA-PUBLIC:v1: has 14 characters, the modulus 512 hex digits, then a colon and
  // 10001: 14 + 512 + 1 + 5 = 532. The 512 digits are a 2048-bit modulus, and hex 10001 is the
  // exponent 65537.
  EXPECT_EQ(publicText.size(), 532);
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^RSA-PUBLIC:v1:[1-9a-f][0-9a-f]{511}:10001$")).match(publicText).hasMatch());
  // Four lower-case hex numbers without leading zeros follow the tag and version. Split at the
  // colons, the modulus is element 2 and the primes are elements 4 and 5.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^RSA-PRIVATE:v1:([1-9a-f][0-9a-f]*:){3}[1-9a-f][0-9a-f]*$"))
                  .match(privateText)
                  .hasMatch());

  const QStringList parts = privateText.split(':');
  BIGNUM *n = nullptr, *p = nullptr, *q = nullptr;
  // BN_hex2bn allocates the number when the pointer is null, which is why the three start as
  // nullptr and are freed below.
  ASSERT_TRUE(BN_hex2bn(&n, parts[2].toLatin1().constData()));
  ASSERT_TRUE(BN_hex2bn(&p, parts[4].toLatin1().constData()));
  ASSERT_TRUE(BN_hex2bn(&q, parts[5].toLatin1().constData()));
  BIGNUM* product = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_mul(product, p, q, ctx);
  // Multiplying the primes independently of the parser proves that the fields are in the expected
  // order.
  EXPECT_EQ(BN_cmp(product, n), 0);
  BN_free(n), BN_free(p), BN_free(q), BN_free(product), BN_CTX_free(ctx);

  const crypto::Pkey parsed = RsaKeyText::parsePrivate(privateText);
  EXPECT_TRUE(crypto::rsaCheckPrivateKey(parsed));
  EXPECT_TRUE(crypto::rsaCheckPublicKey(RsaKeyText::parsePublic(publicText)));
  EXPECT_EQ(RsaKeyText::privateKeyToText(parsed), privateText);  // e and the CRT values are derived back
  EXPECT_EQ(RsaKeyText::publicKeyToText(parsed), publicText);
  EXPECT_EQ(RsaKeyText::publicTextFromPrivateText(privateText), publicText);
}

// Each text must be refused with an E2eError of the format kind carrying the private key prefix,
// whatever the cause underneath.
TEST(RsaKeyText, UnreadableTextsFailWithThePrefixedFormatError) {
  const QStringList parts = generatedPair()["privateKey"].split(':');
  struct Case {
    const char* name;
    QString text;
    QString message;
  };
  const QString privatePrefix = QStringLiteral("Ошибка парсинга приватного ключа: ");
  // An empty message means that only the prefix is compared. The damaged texts are cut from a
  // valid key, whose first four elements are the tag, the version, the modulus and the private
  // exponent, so a single fault is tested at a time. In the modulus case the second prime is put
  // in the place of the first and hex b follows it, a product that cannot equal the modulus.
  const Case cases[] = {
      {"public tag", generatedPair()["publicKey"], privatePrefix + "Неверный формат приватного ключа"},
      {"three elements", "RSA-PRIVATE:v1:abc", privatePrefix + "Неверный формат приватного ключа"},
      {"four elements", parts.mid(0, 4).join(':'), {}},
      {"empty p", (parts.mid(0, 4) + QStringList{"", parts[5]}).join(':'), {}},
      {"empty q", (parts.mid(0, 5) + QStringList{""}).join(':'), {}},
      {"primes not the modulus", (parts.mid(0, 4) + QStringList{parts[5], "b"}).join(':'), {}},
      {"not hex", (parts.mid(0, 3) + QStringList{"xyz", parts[4], parts[5]}).join(':'), {}},
  };
  for (const Case& c : cases) {
    try {
      RsaKeyText::parsePrivate(c.text);
      ADD_FAILURE() << c.name << " parsed";
    } catch (const E2eError& error) {
      EXPECT_EQ(error.kind(), E2eError::Kind::format) << c.name;
      EXPECT_TRUE(error.message().startsWith(privatePrefix)) << c.name << ": " << error.message().toStdString();
      if (!c.message.isEmpty()) {
        EXPECT_EQ(error.message(), c.message) << c.name;
      }
    }
  }
  try {
    RsaKeyText::parsePublic(QStringLiteral("RSA-PRIVATE:v1:ab:cd"));
    ADD_FAILURE();
  } catch (const E2eError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("Ошибка парсинга публичного ключа: Неверный формат публичного ключа"));
  }
}

// Saving a new key archives the one it replaces. Five saves archive K1 to K4, and the limit of
// three drops K1, so slot 0 holds K2 and slot 2 holds K4: slots run from oldest to newest.
TEST_F(RsaKeyStore, HistoryKeepsThreeArchivedKeysNewestFirst) {
  auto s = service();
  const QStringList k = {"RSA-PRIVATE:v1:1:K1:p:q", "RSA-PRIVATE:v1:2:K2:p:q", "RSA-PRIVATE:v1:3:K3:p:q",
                         "RSA-PRIVATE:v1:4:K4:p:q", "RSA-PRIVATE:v1:5:K5:p:q"};
  for (const QString& key : k) {
    runTask(s->savePrivateKey(key));
    clock.advance(1000ms);
  }
  EXPECT_EQ(item("rsa_key_history_count"), QString("3"));
  EXPECT_TRUE(item("rsa_private_key_history_0")->endsWith(":" + k[1]));
  EXPECT_TRUE(item("rsa_private_key_history_2")->endsWith(":" + k[3]));
  const int writesBefore = memory.callCount(MemorySecureStore::Operation::write);
  runTask(s->savePrivateKey(k[4]));  // the same key again archives nothing
  EXPECT_EQ(item("rsa_key_history_count"), QString("3"));
  // The single write shows that the current key is still stored again, while the history and its
  // count are left alone.
  EXPECT_EQ(memory.callCount(MemorySecureStore::Operation::write), writesBefore + 1);

  // Without this the list could come from the cache and would not prove what is in storage.
  s->clearKeyCache();
  EXPECT_EQ(runTask(s->getAllPrivateKeys()), (QStringList{k[4], k[3], k[2], k[1]}));
  // The archive time is the clock's, in milliseconds, before the key text.
  EXPECT_TRUE(item("rsa_private_key_history_2")->startsWith(QString::number(clock.nowMs() - 1000) + ":"));
}

// An entry is split at its first colon only, because the key text has colons of its own: 1700 is
// cut off and the rest stays whole. Slot 0 has no colon and is skipped without spoiling the
// others.
TEST_F(RsaKeyStore, HistoryEntriesAreReadWholeAndBrokenOnesSkipped) {
  memory.poke(kService, "rsa_private_key_v1", "CUR");
  memory.poke(kService, "rsa_key_history_count", "3");
  memory.poke(kService, "rsa_private_key_history_0", "no-colon-here");
  memory.poke(kService, "rsa_private_key_history_1", "1700:RSA-PRIVATE:v1:a:b:c:d");
  memory.poke(kService, "rsa_private_key_history_2", "1800:NEWEST");
  EXPECT_EQ(runTask(service()->getAllPrivateKeys()), (QStringList{"CUR", "NEWEST", "RSA-PRIVATE:v1:a:b:c:d"}));
}

// The old key must be archived before it is overwritten. If the order were reversed, a failed
// history write would lose OLD for good, and with it whatever was encrypted to it.
TEST_F(RsaKeyStore, FailedArchiveStopsTheSaveAndKeepsTheOldKey) {
  auto s = service();
  runTask(s->savePrivateKey("OLD"));
  // read current, read count, then the history write fails
  memory.injectFailure(MemorySecureStore::Operation::write, {-25293, "write refused"});
  EXPECT_THROW(runTask(s->savePrivateKey("NEW")), std::exception);
  EXPECT_EQ(item("rsa_private_key_v1"), QString("OLD"));
  // The count is missing because it is written only after the entry itself, so it never counts an
  // entry that failed.
  EXPECT_EQ(item("rsa_key_history_count"), std::nullopt);
  runTask(s->savePrivateKey("NEW"));
  EXPECT_EQ(item("rsa_private_key_v1"), QString("NEW"));
  EXPECT_TRUE(item("rsa_private_key_history_0")->endsWith(":OLD"));
}

// Planted values A to G each mark a moment in time, so the letter returned says when that instance
// last read the store.
TEST_F(RsaKeyStore, CacheLivesFiveMinutesAndFollowsGenerationAndSlot) {
  memory.poke(kService, "rsa_private_key_v1", "A");
  auto first = service();
  auto second = service();
  EXPECT_EQ(runTask(first->getAllPrivateKeys()), QStringList{"A"});
  EXPECT_EQ(runTask(second->getAllPrivateKeys()), QStringList{"A"});
  memory.poke(kService, "rsa_private_key_v1", "B");
  clock.advance(299s);
  // At 299 seconds the cache still answers with A. At exactly 300 it has expired, so the limit
  // itself is already too old.
  EXPECT_EQ(runTask(first->getAllPrivateKeys()), QStringList{"A"});
  clock.advance(1s);
  EXPECT_EQ(runTask(first->getAllPrivateKeys()), QStringList{"B"});

  memory.poke(kService, "rsa_private_key_v1", "C");
  // Invalidating the scope reaches both instances, although neither was told directly.
  scope.invalidate("test");
  EXPECT_EQ(runTask(first->getAllPrivateKeys()), QStringList{"C"});
  EXPECT_EQ(runTask(second->getAllPrivateKeys()), QStringList{"C"});

  // clearKeyCache on one instance: the other re-reads, the first keeps its fresh cache.
  memory.poke(kService, "rsa_private_key_v1", "D");
  first->clearKeyCache();
  EXPECT_EQ(runTask(first->getAllPrivateKeys()), QStringList{"D"});
  memory.poke(kService, "rsa_private_key_v1", "E");
  EXPECT_EQ(runTask(first->getAllPrivateKeys()), QStringList{"D"});
  EXPECT_EQ(runTask(second->getAllPrivateKeys()), QStringList{"E"});

  // Slot ids are trimmed and put in upper case before they are compared. The second switch
  // therefore names the same slot and must not drop the caches again, so the generation rises by
  // one, not two.
  const auto generation = scope.generation();
  scope.switchTo(QStringLiteral("  ab12cd "));
  scope.switchTo(QStringLiteral("AB12CD"));
  EXPECT_EQ(scope.generation(), generation + 1);
  EXPECT_EQ(scope.slotId(), QString("AB12CD"));
  memory.poke(kService, "rsa_private_key_v1", "F");
  EXPECT_EQ(runTask(first->getAllPrivateKeys()), QStringList{"F"});

  // Another slot's scope: its caches stay when this one switches.
  KeyCacheScope otherSlot;
  EncryptionService elsewhere(otherSlot, store, prefs.get(), clock);
  EXPECT_EQ(runTask(elsewhere.getAllPrivateKeys()), QStringList{"F"});
  memory.poke(kService, "rsa_private_key_v1", "G");
  scope.switchTo(QStringLiteral("CD34EF"));
  EXPECT_EQ(runTask(elsewhere.getAllPrivateKeys()), QStringList{"F"});
  EXPECT_EQ(runTask(first->getAllPrivateKeys()), QStringList{"G"});
}

// While the Keychain is locked, old keys are better than none, so the age limit is ignored for
// this one error.
TEST_F(RsaKeyStore, TemporarilyLockedKeychainGivesTheLastKeysWhateverTheirAge) {
  memory.poke(kService, "rsa_private_key_v1", "A");
  auto s = service();
  EXPECT_EQ(runTask(s->getAllPrivateKeys()), QStringList{"A"});
  // Ten minutes is twice the cache life, so the next call has to go to the store and meets the
  // injected error.
  clock.advance(600s);
  memory.injectFailure(MemorySecureStore::Operation::read, {-25308, "User interaction is not allowed."});
  EXPECT_EQ(runTask(s->getAllPrivateKeys()), QStringList{"A"});
  EXPECT_TRUE(s->keychainTemporarilyUnavailable());
  // Any other failure gives what was read so far and caches nothing.
  memory.injectFailure(MemorySecureStore::Operation::read, {-1, "broken"});
  memory.poke(kService, "rsa_private_key_v1", "B");
  // The read of the current key fails first, so the list is empty. That A does not return also
  // shows that serving it during the lock did not renew its age.
  EXPECT_EQ(runTask(s->getAllPrivateKeys()), QStringList{});
  EXPECT_FALSE(s->keychainTemporarilyUnavailable());
  EXPECT_EQ(runTask(s->getAllPrivateKeys()), QStringList{"B"});
}

// The public key is worked out from the private one, and the stored text is only a copy that is
// corrected when it differs.
TEST_F(RsaKeyStore, PublicKeyIsDerivedAndAMismatchRewritten) {
  const QString privateText = generatedPair()["privateKey"];
  memory.poke(kService, "rsa_private_key_v1", privateText);
  memory.poke(kService, "rsa_public_key_v1", "RSA-PUBLIC:v1:stale:10001");
  auto s = service();
  memory.injectFailure(MemorySecureStore::Operation::write, {-1, "refused"});
  EXPECT_EQ(runTask(s->getPublicKey()), std::nullopt);  // the failed rewrite gives none
  // The failure was spent on the first attempt, so this call repeats the rewrite and succeeds.
  EXPECT_EQ(runTask(s->getPublicKey()), generatedPair()["publicKey"]);
  EXPECT_EQ(item("rsa_public_key_v1"), generatedPair()["publicKey"]);
  EXPECT_TRUE(runTask(s->hasKeys()));

  runTask(s->deleteKeys());
  EXPECT_FALSE(runTask(s->hasKeys()));
  EXPECT_EQ(runTask(s->getPublicKey()), std::nullopt);
}

// A plain copy is removed once the secure store holds a key, but it must stay while the secure
// store cannot be used, as it may then be the only readable one.
TEST_F(RsaKeyStore, LegacyPlainCopyMovesIntoSecureStorage) {
  prefs->setString("secure_fallback_rsa_private_key_v1", "LEGACY");
  auto s = service();
  EXPECT_EQ(runTask(s->getPrivateKey()), QString("LEGACY"));
  EXPECT_EQ(item("rsa_private_key_v1"), QString("LEGACY"));
  EXPECT_FALSE(prefs->containsKey("secure_fallback_rsa_private_key_v1"));

  // A missing entitlement reads the plain copy and leaves it where it is.
  memory.poke(kService, "rsa_private_key_v1", "SECURE");
  prefs->setString("secure_fallback_rsa_private_key_v1", "PLAIN");
  memory.injectFailure(MemorySecureStore::Operation::read, {-34018, "A required entitlement isn't present."});
  EXPECT_EQ(runTask(s->getPrivateKey()), QString("PLAIN"));
  EXPECT_TRUE(prefs->containsKey("secure_fallback_rsa_private_key_v1"));
  // Any other read failure is no key at all.
  memory.injectFailure(MemorySecureStore::Operation::read, {-1, "broken"});
  EXPECT_EQ(runTask(s->getPrivateKey()), std::nullopt);
  // The secure value wins over a differing plain copy, and this successful read also removes the
  // leftover.
  EXPECT_EQ(runTask(s->getPrivateKey()), QString("SECURE"));
  EXPECT_FALSE(prefs->containsKey("secure_fallback_rsa_private_key_v1"));
}

// Four NUL characters separate five fields, so the fields cannot run into each other.
TEST(RepairKeySignature, CanonicalMessageAndPssSignaturesVerify) {
  const QString message = EncryptionService::buildRepairKeyCanonicalMessage("challenge-1", "macos_mac_abcd1234",
                                                                            generatedPair()["publicKey"], "42");
  EXPECT_EQ(message.count(QChar(u'\0')), 4);
  EXPECT_TRUE(message.startsWith(QStringLiteral("TAMRIX-REPAIR-KEY-V2") + QChar(u'\0')));
  // An empty second argument still keeps its separators: the key text pk is followed by two NULs
  // in a row. The explicit length 4 is needed because the literal would otherwise end at the first
  // NUL.
  EXPECT_TRUE(
      EncryptionService::buildRepairKeyCanonicalMessage("c", "", "pk", "1").contains(QString::fromUtf8("pk\0\0", 4)));

  MemorySecureStore memory;
  PlatformE2eSecretStore store(memory);
  KeyCacheScope scope;
  // No preferences and no stored keys are needed, as signing takes the private key text as an
  // argument.
  EncryptionService service(scope, store, nullptr);
  const QString a = service.signRepairKeyMessageWithPrivateKey(message, generatedPair()["privateKey"]);
  const QString b = service.signRepairKeyMessageWithPrivateKey(message, generatedPair()["privateKey"]);
  // A 2048-bit key gives 256 signature bytes, which base64 turns into 86 groups of 4 characters,
  // 344 in all.
  EXPECT_EQ(a.size(), 344);
  // PSS mixes in a random salt, so two signatures of one message differ and both must verify.
  // Comparing signature texts for equality would be wrong.
  EXPECT_NE(a, b);
  const auto publicKey = RsaKeyText::parsePublic(generatedPair()["publicKey"]);
  EXPECT_TRUE(crypto::rsaPssSha256Verify(publicKey, message.toUtf8(), *crypto::decodeBase64(a)));
  EXPECT_TRUE(crypto::rsaPssSha256Verify(publicKey, message.toUtf8(), *crypto::decodeBase64(b)));
  EXPECT_FALSE(crypto::rsaPssSha256Verify(publicKey, (message + "x").toUtf8(), *crypto::decodeBase64(a)));
  EXPECT_THROW(service.signRepairKeyMessageWithPrivateKey(message, generatedPair()["publicKey"]), E2eError);
}

}  // namespace

}  // namespace rsa_key_store_test
