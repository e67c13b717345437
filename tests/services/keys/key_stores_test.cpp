/*
 * Checks the sign-in key pair, contact and identity records and per-call key pairs against an
 * in-memory secure store. Tests plant raw text with poke and read it back with peek, going around
 * the services, so item names and text forms are pinned along with the API. Asynchronous calls are
 * run to their end by runTask before the next line, which makes the order of reads, writes and
 * injected failures exact. An injected failure is used up by the operation it hits, so the same
 * call can succeed when repeated. Call keys age by a manual clock.
 */
#include "core/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/crypto/crypto_primitives.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/ephemeral_key_service.h"
#include "services/keys/identity_keys_service.h"
#include "services/keys/key_service.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace key_stores_test {

using namespace std::chrono_literals;
using tamrix::ContactKeysService;
using tamrix::ContactPublicKey;
using tamrix::Json;
using tamrix::KeyService;
using tamrix::KeyServiceStorageIssue;
using tamrix::PlatformE2eSecretStore;
using tamrix::platform::MemorySecureStore;
using tamrix::testing::runTask;
namespace crypto = tamrix::crypto;

namespace {

// The service name under which the tests plant and look up items. It has to equal the one the
// store uses, or poke and peek would address items the services never see.
const QString kService = QStringLiteral("com.tamrix.app");
const tamrix::platform::SecureStoreError kNoEntitlement{-34018, "A required entitlement isn't present."};

// Members are built in declaration order: memory has to exist before store is constructed from it.
// The key service gets a plain pointer to prefs, so keys is declared last and is destroyed first.
class SignInKeys : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = tamrix::platform::Preferences::open(dir.path());
    keys = KeyService::createIsolated(store, prefs.get());
  }
  tamrix::testing::TempDir dir;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  MemorySecureStore memory;
  PlatformE2eSecretStore store{memory};
  std::unique_ptr<KeyService> keys;
};

// Follows one pair from creation through signing, reloading and clearing. Storage holds the seed
// as base64, and a second service built on the same store stands in for a restart.
TEST_F(SignInKeys, GenerateSignVerifyAndClear) {
  const auto pair = runTask(keys->generateKeyPair());
  EXPECT_EQ(memory.peek(kService, "ed25519_private_key"), crypto::encodeBase64(pair.seed));
  const QString publicKey = *runTask(keys->getPublicKeyBase64());
  // An Ed25519 public key is 32 bytes, which base64 turns into 11 groups of 4 characters, 44 in
  // all. The 64-byte signature below gives 22 groups, 88 characters.
  EXPECT_EQ(publicKey.size(), 44);
  const QString signature = *runTask(keys->sign(QStringLiteral("challenge ✓")));
  EXPECT_EQ(signature.size(), 88);
  EXPECT_TRUE(keys->verifySignature(QStringLiteral("challenge ✓"), publicKey, signature));
  EXPECT_FALSE(keys->verifySignature(QStringLiteral("other"), publicKey, signature));
  const QString otherKey = crypto::encodeBase64(crypto::ed25519PublicFromSeed(crypto::ed25519GenerateSeed()));
  EXPECT_FALSE(keys->verifySignature(QStringLiteral("challenge ✓"), otherKey, signature));
  // A public key that is not base64 has to give false, not an exception.
  EXPECT_FALSE(keys->verifySignature(QStringLiteral("challenge ✓"), "%%%", signature));

  // A fresh process loads the same pair from storage.
  auto reloaded = KeyService::createIsolated(store, prefs.get());
  EXPECT_TRUE(runTask(reloaded->loadKeys()));
  EXPECT_EQ(runTask(reloaded->getPublicKeyBase64()), publicKey);
  runTask(reloaded->clearKeys());
  // After clearKeys signing yields no value instead of throwing, so callers must check the
  // optional.
  EXPECT_EQ(runTask(reloaded->sign("x")), std::nullopt);
  EXPECT_FALSE(runTask(reloaded->hasKeys()));
}

// The seed is the authority. The stored public half belongs to another pair, and loadKeys has to
// replace it both in storage and in memory; otherwise signatures would not verify under the key
// that is handed out.
TEST_F(SignInKeys, MismatchedStoredPublicKeyIsRepairedFromTheSeed) {
  const QByteArray seed = crypto::ed25519GenerateSeed();
  const QByteArray wrongPublic = crypto::ed25519PublicFromSeed(crypto::ed25519GenerateSeed());
  memory.poke(kService, "ed25519_private_key", crypto::encodeBase64(seed));
  memory.poke(kService, "ed25519_public_key", crypto::encodeBase64(wrongPublic));
  ASSERT_TRUE(runTask(keys->loadKeys()));
  const QString derived = crypto::encodeBase64(crypto::ed25519PublicFromSeed(seed));
  EXPECT_EQ(memory.peek(kService, "ed25519_public_key"), derived);
  EXPECT_EQ(runTask(keys->getPublicKeyBase64()), derived);
  EXPECT_TRUE(keys->verifySignature("m", derived, *runTask(keys->sign("m"))));
}

// The steps build on each other: the slot id planted here, the failed save and the plain copies
// are all still in place when the later checks run.
TEST_F(SignInKeys, SlotIdAndLegacyCopies) {
  memory.poke(kService, "ed25519_public_key", "cHVi");
  EXPECT_FALSE(runTask(keys->loadKeys()));  // only the public half
  memory.poke(kService, "user_slot_id", "AB12CD");
  // A slot id does not make up for the missing seed, so loading still fails, yet the id itself can
  // be read.
  EXPECT_FALSE(runTask(keys->loadKeys()));
  EXPECT_EQ(runTask(keys->getUserId()), QString("AB12CD"));
  memory.injectFailure(MemorySecureStore::Operation::write, {-1, "refused"});
  EXPECT_THROW(runTask(keys->saveUserId("ZZ99ZZ")), std::exception);
  EXPECT_EQ(runTask(keys->getUserId()), QString("ZZ99ZZ"));  // cached before the write

  // The degraded marker with a plain copy: the copy is read without asking the Keychain.
  auto fresh = KeyService::createIsolated(store, prefs.get());
  prefs->setString("secure_fallback_degraded_at", "2024-01-01T00:00:00.000");
  prefs->setString("secure_fallback_user_slot_id", "OLD111");
  const int reads = memory.callCount(MemorySecureStore::Operation::read);
  // The secure store still holds AB12CD, because the write of ZZ99ZZ was refused. Getting OLD111
  // therefore shows that the plain copy wins while the marker is set, and the unchanged read count
  // shows the store was not consulted.
  EXPECT_EQ(runTask(fresh->getUserId()), QString("OLD111"));
  EXPECT_EQ(memory.callCount(MemorySecureStore::Operation::read), reads);

  // Migration counts only copies that read back equal; the marker goes once no copy is left.
  prefs->setString("secure_fallback_ed25519_public_key", "PUB");
  // The two copies are the slot id and the public key. Migration overwrites what the secure store
  // had: AB12CD becomes OLD111.
  EXPECT_EQ(runTask(fresh->migrateFallbackToSecureStorage()), 2);
  EXPECT_EQ(memory.peek(kService, "user_slot_id"), QString("OLD111"));
  EXPECT_FALSE(prefs->containsKey("secure_fallback_degraded_at"));

  // A missing entitlement: the issue is reported and the write fails.
  memory.injectFailure(MemorySecureStore::Operation::write, kNoEntitlement);
  EXPECT_THROW(runTask(fresh->saveUserId("NEW000")), std::exception);
  EXPECT_EQ(fresh->storageIssue(), KeyServiceStorageIssue::keychainUnavailable);
  // Migration had just removed the marker, so its presence here comes from the failed write.
  EXPECT_TRUE(prefs->containsKey("secure_fallback_degraded_at"));
  // The injected failure was spent on the save, so the health check finds storage working and
  // resets the reported issue.
  EXPECT_TRUE(runTask(fresh->checkStorageHealth()));
  EXPECT_EQ(fresh->storageIssue(), KeyServiceStorageIssue::none);
}

// Builds a record with a fixed device id, which lets the merge test show that this field does not
// come back from storage.
ContactPublicKey contact(int64_t user, const QString& source, bool verified, int64_t version,
                         std::optional<QDateTime> updated, const QString& key = "RSA-PUBLIC:v1:ab:10001") {
  ContactPublicKey r;
  r.userId = user;
  r.publicKey = key;
  r.source = source;
  r.isVerified = verified;
  r.version = version;
  r.updatedAt = updated;
  r.deviceId = "dev";
  return r;
}

// Each case plants a stored record for user 1, saves an incoming one over it and checks whose key
// text remains. Planting replaces the previous case's result, so the cases do not depend on each
// other.
TEST(ContactKeys, MergeRules) {
  MemorySecureStore memory;
  PlatformE2eSecretStore store(memory);
  ContactKeysService service(store);
  const QDateTime t1 = QDateTime::fromMSecsSinceEpoch(1'000'000, Qt::UTC);
  struct Case {
    const char* name;
    ContactPublicKey stored;
    ContactPublicKey incoming;
    QString winnerKey;
    bool scanned = false;  // through the QR-scan entry point
  };
  // A verified scan at version 1 survives a server record at version 5, while a real scan at
  // version 1 replaces a verified one at version 9. With trust out of play the higher version
  // wins: an incoming claim of verification at version 1 loses to version 3. With equal versions
  // the later time decides, and a tie changes nothing.
  const Case cases[] = {
      {"verified qr beats unverified server", contact(1, "qr", true, 1, t1, "STORED"),
       contact(1, "server", false, 5, t1, "NEW"), "STORED"},
      {"new qr verified wins", contact(1, "qr", true, 9, t1, "STORED"), contact(1, "qr", true, 1, t1, "NEW"), "NEW",
       true},
      {"a claimed qr scan from elsewhere does not count", contact(1, "qr", true, 1, t1, "STORED"),
       contact(1, "qr", true, 9, t1, "NEW"), "STORED"},
      {"server claim of verification does not count", contact(1, "server", false, 3, t1, "STORED"),
       contact(1, "server", true, 1, t1, "NEW"), "STORED"},
      {"higher version", contact(1, "server", false, 1, t1, "STORED"), contact(1, "server", false, 2, t1, "NEW"),
       "NEW"},
      {"new without time counts as now", contact(1, "server", false, 1, t1, "STORED"),
       contact(1, "server", false, 1, std::nullopt, "NEW"), "NEW"},
      {"equal times keep stored", contact(1, "server", false, 1, t1, "STORED"),
       contact(1, "server", false, 1, t1, "NEW"), "STORED"},
  };
  for (const Case& c : cases) {
    memory.poke(kService, "contact_public_key_1", QString::fromUtf8(tamrix::dumpJson(c.stored.toJson())));
    // Counted after the planting, so the difference covers the service's own writes alone.
    const int writes = memory.callCount(MemorySecureStore::Operation::write);
    // The entry point, not the record's source text, decides whether a scan is believed. The
    // second and third cases differ in this way: the same kind of record wins here and loses
    // there.
    runTask(c.scanned ? service.saveScannedQrContactKey(c.incoming) : service.saveContactPublicKey(c.incoming));
    EXPECT_EQ(memory.callCount(MemorySecureStore::Operation::write), writes + 1) << c.name;  // written even when kept
    auto read = runTask(service.getContactPublicKey(1));
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->publicKey, c.winnerKey) << c.name;
    EXPECT_EQ(read->deviceId, std::nullopt) << c.name;
  }
}

// The source and trust fields of a listed record are only claims. Applying the list must strip
// them for both users, or a server could mark its own keys as verified.
TEST(ContactKeys, TrustComesOnlyFromALocalQrScan) {
  MemorySecureStore memory;
  PlatformE2eSecretStore store(memory);
  ContactKeysService service(store);
  // A server list whose entries claim a QR scan and every trust flag.
  const Json listed = Json::parse(R"([
    {"user_id":7,"public_key":"RSA-PUBLIC:v1:ab:10001","source":"qr","trusted":true,"is_verified":true,
     "is_mutual_qr_verified":true,"is_remote_trusted":true},
    {"user_id":8,"public_key":"RSA-PUBLIC:v1:cd:10001","source":"qr","is_verified":true}])");
  std::vector<ContactPublicKey> records;
  for (const Json& entry : listed) records.push_back(ContactPublicKey::fromJson(entry));
  runTask(service.applyContactKeys(records));
  for (int64_t user : {7, 8}) {
    SCOPED_TRACE(user);
    const auto stored = runTask(service.getContactPublicKey(user));
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->source, "qr");
    EXPECT_FALSE(stored->isVerified || stored->isMutualQrVerified || stored->isRemoteTrusted);
  }
  // The scan on this device is what makes the same key trusted.
  ContactPublicKey scanned = records.front();
  scanned.version = 2;
  runTask(service.saveScannedQrContactKey(scanned));
  const auto trusted = runTask(service.getContactPublicKey(7));
  EXPECT_EQ(trusted->source, "qr");
  EXPECT_TRUE(trusted->isVerified && trusted->isMutualQrVerified && trusted->isRemoteTrusted);
}

// Combines the server path, the reading of damaged or loosely typed records, selection by user id
// and the identity key store.
TEST(ContactKeys, ServerKeysCarryNoTrustAndListingIsSortedAndStrict) {
  MemorySecureStore memory;
  PlatformE2eSecretStore store(memory);
  ContactKeysService service(store);
  ContactPublicKey claimed = contact(120, "qr", true, 1, std::nullopt);
  claimed.isMutualQrVerified = claimed.isRemoteTrusted = true;
  runTask(service.applyServerContactKeys({claimed, contact(3, "server_multi_device", true, 1, std::nullopt)}));
  auto stored = *runTask(service.getContactPublicKey(120));
  EXPECT_EQ(stored.source, "server");
  EXPECT_FALSE(stored.isVerified || stored.isMutualQrVerified || stored.isRemoteTrusted);
  runTask(service.saveScannedQrContactKey(contact(17, "qr", true, 1, std::nullopt)));
  EXPECT_TRUE(runTask(service.getContactPublicKey(17))->isVerified);

  // Three odd records: a name whose suffix is not a number, a body without user_id, and one with
  // its numbers and a flag written as text. The first two must be missing from the listing, so
  // neither 5 nor 44 appears.
  memory.poke(kService, "contact_public_key_abc", R"({"user_id":5,"public_key":"k"})");
  memory.poke(kService, "contact_public_key_44", R"({"public_key":"k"})");
  memory.poke(kService, "contact_public_key_45",
              R"({"user_id":"45","public_key":"k","is_verified":"true","is_mutual_verified":true,"version":"7"})");
  std::vector<int64_t> ids;
  for (const auto& r : runTask(service.getAllContactKeys())) ids.push_back(r.userId);
  // The order is numeric. Sorted as text, 120 would come first.
  EXPECT_EQ(ids, (std::vector<int64_t>{3, 17, 45, 120}));
  auto lenient = *runTask(service.getContactPublicKey(45));
  // The text "true" does not count as a verified flag, whereas the text "7" is accepted as a
  // version. The is_mutual_verified field fills isMutualQrVerified.
  EXPECT_FALSE(lenient.isVerified);
  EXPECT_TRUE(lenient.isMutualQrVerified);
  EXPECT_EQ(lenient.version, 7);
  EXPECT_EQ(runTask(service.getContactPublicKey(44)), std::nullopt);
  // The result follows the order of the request, not the sorted order, and user 9 is left out
  // because nothing is stored for it.
  auto picked = runTask(service.getContactKeysForUserIds({120, 9, 3}));
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].first, 120);
  EXPECT_EQ(picked[1].first, 3);
  runTask(service.deleteContactPublicKey(3));
  EXPECT_EQ(runTask(service.getContactPublicKey(3)), std::nullopt);

  tamrix::IdentityKeysService identities(store);
  // An identity record without a key is still returned, with empty text, so callers must check for
  // that. A user_id that is not a number, as in the last record, makes the whole record
  // unreadable.
  memory.poke(kService, "contact_identity_key_8", R"({"user_id":"8","source":"call"})");
  auto identity = *runTask(identities.getIdentityKey(8));
  EXPECT_EQ(identity.identityPublicKey, "");
  EXPECT_EQ(identity.source, "call");
  identity.identityPublicKey = "AAAA";
  runTask(identities.saveIdentityKey(identity));
  EXPECT_EQ(runTask(identities.getIdentityKey(8))->identityPublicKey, "AAAA");
  memory.poke(kService, "contact_identity_key_9", R"({"user_id":"nine"})");
  EXPECT_EQ(runTask(identities.getIdentityKey(9)), std::nullopt);
}

// Both services share one clock, so advancing it ages the pairs of both sides together.
TEST(EphemeralKeys, LifetimeReplacementAndDerivation) {
  tamrix::ManualClock clock;
  tamrix::EphemeralKeyService alice(clock), bob(clock);
  auto first = runTask(alice.generateCallKeyPair("c1"));
  auto second = runTask(alice.generateCallKeyPair("c1"));
  // A call id has one active pair. Generating again disposes the earlier one, and the pointer kept
  // by the test lets its state still be inspected.
  EXPECT_TRUE(first->isDisposed());
  EXPECT_EQ(alice.getActiveKey("c1"), second);
  auto bobPair = runTask(bob.generateCallKeyPair("c1"));
  EXPECT_EQ(runTask(second->publicKeyBase64()).size(), 44);

  // Each side combines its own pair with the other's public key, and both must arrive at the same
  // audio key and the same video key. The two media keys have to differ from each other.
  auto a = runTask(alice.deriveSharedSecret("c1", runTask(bobPair->publicKeyBase64())));
  auto b = runTask(bob.deriveSharedSecret("c1", runTask(second->publicKeyBase64())));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->audioKey, b->audioKey);
  EXPECT_EQ(a->videoKey, b->videoKey);
  EXPECT_NE(a->audioKey, a->videoKey);
  EXPECT_EQ(a->audioKey.size(), 32);
  EXPECT_EQ(tamrix::EphemeralKeyService::audioKeyLabel(), "tamrix-call-audio-1");
  EXPECT_EQ(tamrix::EphemeralKeyService::videoKeyLabel(), "tamrix-call-video-1");
  // Text that cannot be decoded and a call id without a pair both give no value instead of an
  // exception.
  EXPECT_EQ(runTask(alice.deriveSharedSecret("c1", "not base64!")), std::nullopt);
  EXPECT_EQ(runTask(alice.deriveSharedSecret("other", runTask(bobPair->publicKeyBase64()))), std::nullopt);

  clock.advance(7200s);
  EXPECT_EQ(alice.getActiveKey("c1"), second);  // exactly two hours: still active
  clock.advance(1s);
  // At 7201 seconds the pair is past its life: the lookup returns null and the pair ends up
  // disposed, even though the test still holds a pointer to it.
  EXPECT_EQ(alice.getActiveKey("c1"), nullptr);
  EXPECT_TRUE(second->isDisposed());
  bob.disposeAll();
  EXPECT_EQ(runTask(bob.deriveSharedSecret("c1", runTask(second->publicKeyBase64()))), std::nullopt);
}

}  // namespace

}  // namespace key_stores_test
