/*
 * Runs the encryption service end to end with real RSA and AES-GCM: a message or file is sealed
 * with a fresh key, that key is wrapped for each recipient, and the result is opened again from
 * the stored private key. Work goes either to a worker or to the main loop, and an injected
 * failure counter forces the fallback so both routes can be compared. That counter is shared by
 * the whole process, so the fixture resets it around each test. The service also caches private
 * keys, so tests that change the stored keys clear the cache before decrypting again.
 */
#include "core/clock.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/e2e_error.h"
#include "services/crypto/encryption_service.h"
#include "services/crypto/encryption_workers.h"
#include "services/crypto/rsa_key_text.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using tamrix::ContactPublicKey;
using tamrix::E2eError;
using tamrix::EncryptionService;
using tamrix::Json;
using tamrix::PlatformE2eSecretStore;
using tamrix::RsaKeyText;
using tamrix::platform::MemorySecureStore;
using tamrix::testing::runTask;
namespace crypto = tamrix::crypto;
namespace batch = tamrix::e2e_batch_text;
using Path = EncryptionService::Path;
using tamrix::toStd;

// Throws if the value is not a JSON string, so a wrong entry ends the test here instead of
// reaching decryption as an empty text.
QString qs(const Json& value) { return tamrix::toQString(value.get<std::string>()); }

namespace {

struct KeyPair {
  QString publicText;
  QString privateText;
};

// Small generated keys shared by the tests of this file (RSA-2048 takes a moment to make).
const std::vector<KeyPair>& keys() {
  // The static is filled on the first call and kept, so an index names the same pair in every
  // test. The fixture stores pair 0 as the device's own key; pairs 1 and 2 start out as keys it
  // does not hold.
  static std::vector<KeyPair> pairs = [] {
    std::vector<KeyPair> out;
    for (int i = 0; i < 3; ++i) {
      auto key = crypto::rsaGenerate(2048);
      out.push_back({RsaKeyText::publicKeyToText(key), RsaKeyText::privateKeyToText(key)});
    }
    return out;
  }();
  return pairs;
}

// An absent device and an empty one are different inputs: the first can give the id "5", the
// second "5:". The fixed time lets tests compare the metadata text exactly.
ContactPublicKey record(int64_t user, const KeyPair& key, std::optional<QString> device = std::nullopt) {
  ContactPublicKey r;
  r.userId = user;
  r.publicKey = key.publicText;
  r.deviceId = device;
  r.version = 2;
  r.source = "server_multi_device";
  r.updatedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
  r.name = "Anna";
  r.email = "anna@example.org";
  return r;
}

// Adds the two fields that the encryption result lacks but a received message carries. "v2" means
// the bytes were sealed without additional data, which is how encryptMessageWithMeta seals them.
Json payloadOf(const tamrix::EncryptMessageResult& result) {
  Json payload = result.toJson();
  payload["encrypted"] = true;
  payload["encrypted_keys_format"] = "v2";
  return payload;
}

class MessageCipher : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::injectEncryptionWorkerFailures(0);
    // Written straight into the secure store, before the service has read any key. A later poke
    // goes unseen by the service's cache, so tests that do so call clearKeyCache first.
    memory.poke("com.tamrix.app", "rsa_private_key_v1", keys()[0].privateText);
  }
  void TearDown() override { tamrix::injectEncryptionWorkerFailures(0); }

  Json decryptBatch(const Json& messages, std::optional<int64_t> user, std::optional<QString> device) {
    return runTask(service.decryptMessageBatch(messages, user, device));
  }

  // The order of these members matters: each initializer uses members declared above it, and
  // destruction runs the other way, so the service goes before the store it works on.
  MemorySecureStore memory;
  PlatformE2eSecretStore store{memory};
  tamrix::KeyCacheScope scope;
  EncryptionService service{scope, store, nullptr};
};

TEST_F(MessageCipher, PayloadLayoutAndLengths) {
  const QString text = QStringLiteral("Привет, world");
  auto result = runTask(service.encryptMessageWithMeta(text, {record(5, keys()[0], "D1"), record(6, keys()[1], "D2")}));
  EXPECT_EQ(service.lastEncryptionPath(), Path::worker);
  // AES-GCM keeps the length, so the ciphertext is as long as the UTF-8 text, not the character
  // count: six Cyrillic letters take 12 bytes and ", world" takes 7, which makes 19.
  EXPECT_EQ(crypto::decodeBase64(result.encryptedText)->size(), text.toUtf8().size());
  // These are Base64 lengths: a 12-byte nonce gives 16 characters and a 16-byte tag gives 24.
  EXPECT_EQ(result.nonce.size(), 16);
  EXPECT_EQ(result.mac.size(), 24);
  ASSERT_EQ(result.encryptedKeys.size(), 2u);
  // RSA-2048 output is 256 bytes, which is 344 Base64 characters with padding.
  for (auto& [id, wrapped] : result.encryptedKeys.items()) EXPECT_EQ(wrapped.get<std::string>().size(), 344u) << id;
  // Once device ids are in use, the metadata names the device and leaves out the recipient's name
  // and email.
  EXPECT_EQ(result.encryptedKeysMeta["5:D1"], (Json{{"version", 2},
                                                    {"source", "server_multi_device"},
                                                    {"updated_at", "2023-11-14T22:13:20.000Z"},
                                                    {"device_id", "D1"}}));
  EXPECT_EQ(payloadOf(result)["encrypted_keys_format"], "v2");
  EXPECT_EQ(
      runTask(service.decryptMessage(result.encryptedText, result.nonce, result.mac, qs(result.encryptedKeys["5:D1"]))),
      text);
}

TEST_F(MessageCipher, KeyIdsPerDeviceAndPerUser) {
  struct Case {
    const char* name;
    std::vector<ContactPublicKey> recipients;
    std::vector<std::string> ids;
    bool perUserMeta;
  };
  // One record with a device id switches the whole call to device mode, where a record without one
  // still gets the bare user id. Only when no record has a device does the metadata carry the
  // email. The ids are compared in order, so they must also keep the order of the recipients.
  const Case cases[] = {
      {"device, empty device, none",
       {record(5, keys()[0], "D1"), record(5, keys()[1], ""), record(6, keys()[2])},
       {"5:D1", "5:", "6"},
       false},
      {"no device ids", {record(5, keys()[0]), record(6, keys()[1])}, {"5", "6"}, true},
      {"one user twice without device, later wins",
       {record(7, keys()[0], "X"), record(5, keys()[0]), record(5, keys()[1])},
       {"7:X", "5"},
       false},
  };
  for (const Case& c : cases) {
    // Every case has at least two recipients, so the worker is tried first and one injected
    // failure is enough to send the call to the main loop.
    for (int failures : {0, 1}) {  // worker and main-loop fallback write the same ids
      tamrix::injectEncryptionWorkerFailures(failures);
      auto result = runTask(service.encryptMessageWithMeta("hi", c.recipients));
      std::vector<std::string> ids;
      for (auto& [id, v] : result.encryptedKeys.items()) ids.push_back(id);
      EXPECT_EQ(ids, c.ids) << c.name << " failures=" << failures;
      const Json& firstMeta = result.encryptedKeysMeta[c.ids[0]];
      EXPECT_EQ(firstMeta.contains("email"), c.perUserMeta) << c.name;
      EXPECT_EQ(firstMeta.contains("device_id"), !c.perUserMeta) << c.name;
    }
  }
  tamrix::injectEncryptionWorkerFailures(0);
  auto later = runTask(service.encryptMessageWithMeta("hi", cases[2].recipients));
  // The entry of user 5 is the later record's: it opens with key 1, not key 0.
  const QString wrapped = qs(later.encryptedKeys["5"]);
  // The bare entry exists only once, so this shows which of the two records filled it. The 32
  // bytes are the unwrapped AES-256 key.
  EXPECT_EQ(crypto::rsaOaepSha1Decrypt(RsaKeyText::parsePrivate(keys()[1].privateText), *crypto::decodeBase64(wrapped))
                .size(),
            32);
}

TEST_F(MessageCipher, MainLoopForOneDeviceWorkerForMoreAndSameResultAfterWorkerFailure) {
  runTask(service.encryptMessageWithMeta("one", {record(5, keys()[0], "D1")}));
  EXPECT_EQ(service.lastEncryptionPath(), Path::mainLoop);
  // One failure is used up by the next call alone. The call after it reaches the worker again
  // without a reset, which the third path check relies on.
  tamrix::injectEncryptionWorkerFailures(1);
  auto fallback =
      runTask(service.encryptMessageWithMeta("two", {record(5, keys()[0], "D1"), record(6, keys()[1], "D2")}));
  EXPECT_EQ(service.lastEncryptionPath(), Path::mainLoopAfterWorkerFailure);
  auto worker =
      runTask(service.encryptMessageWithMeta("two", {record(5, keys()[0], "D1"), record(6, keys()[1], "D2")}));
  EXPECT_EQ(service.lastEncryptionPath(), Path::worker);
  // Only the metadata can be compared directly. Content keys, nonces and RSA padding are random,
  // so the wrapped keys differ between two runs with the same text.
  EXPECT_EQ(fallback.encryptedKeysMeta, worker.encryptedKeysMeta);
  Json messages = Json::array({payloadOf(fallback), payloadOf(worker)});
  const Json viaWorker = decryptBatch(messages, 5, QString("D1"));
  // A count far above what the batch needs keeps the worker failing for the whole call, so this
  // result comes from the main loop.
  tamrix::injectEncryptionWorkerFailures(100);
  const Json viaMainLoop = decryptBatch(messages, 5, QString("D1"));
  EXPECT_EQ(viaWorker, viaMainLoop);
  EXPECT_EQ(viaWorker[0]["text"], "two");
  EXPECT_EQ(viaWorker[1]["decrypted"], true);
}

TEST_F(MessageCipher, FailuresOfEncryption) {
  ContactPublicKey broken = record(9, keys()[0], "D9");
  // "zz" is not a hexadecimal number, so this record cannot be turned into a key. A bad recipient
  // is skipped as long as another one succeeds.
  broken.publicKey = "RSA-PUBLIC:v1:zz:10001";
  auto partial = runTask(service.encryptMessageWithMeta("x", {broken, record(5, keys()[0], "D1")}));
  EXPECT_EQ(partial.encryptedKeys.size(), 1u);
  for (int failures : {0, 1}) {
    tamrix::injectEncryptionWorkerFailures(failures);
    try {
      // The broken record is passed twice because a single device would go to the main loop; two
      // of them reach the worker, and both routes must end in the same error.
      runTask(service.encryptMessageWithMeta("x", {broken, broken}));
      ADD_FAILURE();
    } catch (const E2eError& error) {
      EXPECT_EQ(error.message(), QStringLiteral("Не удалось зашифровать сообщение ни для одного устройства"));
    }
  }
  ContactPublicKey brokenUser = broken;
  // Without a device id the call runs in user mode, which has its own error text ("recipient"
  // instead of "device").
  brokenUser.deviceId.reset();
  auto perUser = runTask(service.encryptMessageWithMeta("x", {brokenUser, record(5, keys()[0])}));
  EXPECT_EQ(perUser.encryptedKeys.size(), 1u);
  EXPECT_TRUE(perUser.encryptedKeysMeta.contains("9"));  // metadata even for the key that failed
  try {
    runTask(service.encryptMessageWithMeta("x", {brokenUser}));
    ADD_FAILURE();
  } catch (const E2eError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("Не удалось зашифровать сообщение ни для одного получателя"));
  }
  try {
    // Calling the worker function directly with nobody to encrypt for gives the same error as when
    // every key fails.
    tamrix::encryptMessageOnWorker(Json{{"plaintext", "x"}, {"recipients", Json::array()}});
    ADD_FAILURE();
  } catch (const E2eError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("Не удалось зашифровать сообщение ни для одного устройства"));
  }
}

TEST(EncryptionWorkers, RecipientMapsAreReadLeniently) {
  // The text "42" and the whole-valued 43.0 both count as user ids, while "x" and an empty public
  // key drop the record without an error. That leaves two of four. A missing version becomes 1,
  // and the empty device id is kept, which gives the id "43:".
  const Json recipients =
      Json::array({{{"user_id", "42"}, {"public_key", toStd(keys()[0].publicText)}},
                   {{"user_id", 43.0}, {"public_key", toStd(keys()[0].publicText)}, {"device_id", ""}},
                   {{"user_id", "x"}, {"public_key", toStd(keys()[0].publicText)}},
                   {{"user_id", 44}, {"public_key", ""}}});
  const Json result = tamrix::encryptMessageOnWorker(Json{{"plaintext", "hi"}, {"recipients", recipients}});
  EXPECT_EQ(result["encrypted_keys"].size(), 2u);
  EXPECT_EQ(result["encrypted_keys_meta"]["42"], (Json{{"version", 1}}));
  EXPECT_EQ(result["encrypted_keys_meta"]["43:"], (Json{{"version", 1}, {"device_id", ""}}));
}

TEST_F(MessageCipher, BatchOutcomesAndCandidateOrder) {
  auto forUser = runTask(service.encryptMessageWithMeta("secret", {record(5, keys()[0], "D1")}));
  Json good = payloadOf(forUser);
  // A wrong key under the exact device entry and the right one under the bare user id.
  auto other = runTask(service.encryptMessageWithMeta("secret", {record(5, keys()[1], "D1")}));
  Json secondCandidate = good;
  // The exact device entry is tried first and cannot be opened with this device's key, so the
  // message is readable only if the batch goes on to the bare entry.
  secondCandidate["encrypted_keys"] = Json{{"5:D1", other.encryptedKeys["5:D1"]}, {"5", forUser.encryptedKeys["5:D1"]}};
  // An empty mac stops the message before any key is tried, which is why its text differs from the
  // one for a wrong key.
  Json incomplete = good;
  incomplete["mac"] = "";
  Json mismatch = good;
  mismatch["encrypted_keys"] = Json{{"5:D1", other.encryptedKeys["5:D1"]}};
  Json v3 = good;
  v3["encrypted_keys_format"] = "v3";
  Json notMine = good;
  // The wrapped key itself would open here, but it is filed under user 6. Entries are chosen by
  // id, so user 5 gets the "no own key" text.
  notMine["encrypted_keys"] = Json{{"6:D1", forUser.encryptedKeys["5:D1"]}};

  // Each message gets a result at its own position, and one that fails leaves its neighbours
  // untouched.
  const Json out =
      decryptBatch(Json::array({good, secondCandidate, incomplete, mismatch, v3, notMine}), 5, QString("D1"));
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0]["text"], "secret");
  EXPECT_EQ(out[0]["decrypted"], true);
  // The payload carries no sender signature: nothing may claim the message was verified.
  for (auto& [member, value] : out[0].items()) EXPECT_FALSE(QString::fromStdString(member).contains("verif")) << member;
  EXPECT_EQ(out[1]["text"], "secret");
  EXPECT_EQ(out[2]["text"], toStd(batch::incomplete));
  EXPECT_EQ(out[3]["text"], toStd(batch::keyMismatch));
  EXPECT_EQ(out[4]["text"], toStd(batch::keyMismatch));  // v2 bytes read as v3 fail the tag
  EXPECT_EQ(out[5]["text"], toStd(batch::noOwnKey));
  EXPECT_EQ(out[3]["decryption_error"], true);

  // Without a user id no key entry can be chosen, so even a good message ends as "no own key".
  EXPECT_EQ(decryptBatch(Json::array({good, good}), std::nullopt, QString("D1"))[1]["text"], toStd(batch::noOwnKey));
  memory.poke("com.tamrix.app", "rsa_private_key_v1", "RSA-PRIVATE:v1:ab:cd");  // no primes: does not parse
  // Without this the service could go on using the valid key it has already loaded, and the
  // unreadable one would not be noticed.
  service.clearKeyCache();
  EXPECT_EQ(decryptBatch(Json::array({good}), 5, QString("D1"))[0]["text"], toStd(batch::noKeys));
  // The request has a user but no message list. That is an error of the call itself, so it throws
  // instead of returning texts per message.
  EXPECT_THROW(tamrix::decryptMessagesOnWorker(Json{{"myUserId", "5"}}), E2eError);
}

TEST_F(MessageCipher, V3PayloadNeedsItsAdditionalData) {
  // A v3 payload as another client writes it: AAD = SHA-256("chat:author:id").
  const QByteArray key = crypto::randomBytes(32), nonce = crypto::randomBytes(12);
  Json message{{"chat_id", 77}, {"author_id", "5"}, {"message_id", 901}, {"encrypted", true}};
  const QByteArray aad = crypto::sha256("77:5:901");
  // Ids count by their text, so the number 77 and the text "5" both go in as written: "77:5:901".
  // Missing ids become empty parts and leave the two colons.
  EXPECT_EQ(tamrix::computeMessageAad(message), aad);
  EXPECT_EQ(tamrix::computeMessageAad(Json::object()), crypto::sha256("::"));
  const auto sealed = crypto::aesGcmEncrypt(key, nonce, "v3 text", aad);
  const QByteArray wrapped = crypto::rsaOaepSha1Encrypt(RsaKeyText::parsePublic(keys()[0].publicText), key);
  message["encrypted_text"] = toStd(crypto::encodeBase64(sealed.ciphertext));
  message["nonce"] = toStd(crypto::encodeBase64(nonce));
  message["mac"] = toStd(crypto::encodeBase64(sealed.tag));
  message["encrypted_keys"] = Json{{"5", toStd(crypto::encodeBase64(wrapped))}};
  // The three copies hold identical bytes and differ only in the format field. Only "v3" makes the
  // reader compute the additional data. With "v2" or no field the tag check fails, and the batch
  // shows that as a key mismatch.
  Json asV2 = message;
  asV2["encrypted_keys_format"] = "v2";
  Json asV3 = message;
  asV3["encrypted_keys_format"] = "v3";
  const Json out = decryptBatch(Json::array({asV3, asV2, message}), 5, std::nullopt);
  EXPECT_EQ(out[0]["text"], "v3 text");
  EXPECT_EQ(out[1]["text"], toStd(batch::keyMismatch));
  EXPECT_EQ(out[2]["text"], toStd(batch::keyMismatch));
  // decryptMessage does not see the message ids, so its caller has to hand over the additional
  // data.
  EXPECT_EQ(runTask(service.decryptMessage(qs(message["encrypted_text"]), qs(message["nonce"]), qs(message["mac"]),
                                           crypto::encodeBase64(wrapped), aad)),
            "v3 text");
}

TEST_F(MessageCipher, ArchivedKeysOpenOldPayloadsAndEveryKeyFailingIsAnError) {
  auto old = runTask(service.encryptMessageWithMeta("old", {record(5, keys()[0])}));
  runTask(service.savePrivateKey(keys()[1].privateText));  // key 0 moves to the history
  // Forces the keys to be read back from the store, so the test shows that the archived key was
  // really saved there and not just kept in memory.
  service.clearKeyCache();
  EXPECT_EQ(runTask(service.decryptMessage(old.encryptedText, old.nonce, old.mac, qs(old.encryptedKeys["5"]))), "old");
  // Pair 2 is neither the current nor an archived key. The id "5" does not help, because
  // decryptMessage receives the wrapped text alone and tries each key it holds.
  auto foreign = runTask(service.encryptMessageWithMeta("x", {record(5, keys()[2])}));
  try {
    runTask(service.decryptMessage(foreign.encryptedText, foreign.nonce, foreign.mac, qs(foreign.encryptedKeys["5"])));
    ADD_FAILURE();
  } catch (const E2eError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("Не удалось расшифровать сообщение ни одним из доступных ключей"));
  }
  // An empty text is a valid message: its ciphertext is empty, while the nonce, the mac and the
  // wrapped key are still needed to open it.
  auto empty = runTask(service.encryptMessageWithMeta("", {record(5, keys()[1])}));
  EXPECT_EQ(empty.encryptedText, "");
  EXPECT_EQ(runTask(service.decryptMessage(empty.encryptedText, empty.nonce, empty.mac, qs(empty.encryptedKeys["5"]))),
            "");
  // Both the current key and the history count are cleared, since a key left in either place could
  // still be tried.
  memory.poke("com.tamrix.app", "rsa_private_key_v1", "");
  memory.poke("com.tamrix.app", "rsa_key_history_count", "0");
  service.clearKeyCache();
  EXPECT_THROW(runTask(service.decryptMessage(empty.encryptedText, empty.nonce, empty.mac, "AAAA")), E2eError);
}

TEST_F(MessageCipher, FilesRoundTripOnBothPathsWithTheirKeyIds) {
  struct Case {
    qsizetype size;
    std::vector<ContactPublicKey> recipients;
    Path path;
    std::string id;
  };
  // With one recipient the size decides: 262144 bytes go to the worker, one byte less stays on the
  // main loop. With two recipients even an empty file goes to the worker. The two routes name an
  // empty device differently, "5" on the main loop and "5:" on the worker, so the expected id
  // belongs to the path.
  const Case cases[] = {
      {262143, {record(5, keys()[0], "")}, Path::mainLoop, "5"},
      {262144, {record(5, keys()[0], "")}, Path::worker, "5:"},
      {0, {record(5, keys()[0], "D1"), record(6, keys()[1])}, Path::worker, "5:D1"},
  };
  for (const Case& c : cases) {
    const QByteArray bytes = crypto::randomBytes(static_cast<int>(c.size));
    auto encrypted = runTask(service.encryptFile(bytes, c.recipients));
    EXPECT_EQ(service.lastEncryptionPath(), c.path) << c.size;
    EXPECT_EQ(encrypted.encryptedBytes.size(), bytes.size());
    ASSERT_TRUE(encrypted.encryptedKeys.contains(c.id)) << encrypted.encryptedKeys.dump();
    auto opened = runTask(service.decryptFileWithKey(encrypted.encryptedBytes, encrypted.nonce, encrypted.mac,
                                                     qs(encrypted.encryptedKeys[c.id])));
    EXPECT_EQ(opened.decryptedBytes, bytes);
    // Index 0 is the current key; archived keys follow from 1.
    EXPECT_EQ(opened.keyIndex, 0);
    EXPECT_EQ(opened.fileKey.size(), 32);
  }
  tamrix::injectEncryptionWorkerFailures(1);
  // 300000 bytes are above the size limit, so a single recipient still tries the worker and uses
  // up the injected failure.
  auto fallback = runTask(service.encryptFile(QByteArray(300000, 'a'), {record(5, keys()[0])}));
  EXPECT_EQ(service.lastEncryptionPath(), Path::mainLoopAfterWorkerFailure);
  auto fileKey = runTask(service.unwrapFileAesKey(qs(fallback.encryptedKeys["5"])));
  // Opening the bytes with the bare primitive shows that the unwrapped value is the file key
  // itself and that no additional data was used.
  EXPECT_EQ(*crypto::aesGcmDecrypt(fileKey, *crypto::decodeBase64(fallback.nonce), fallback.encryptedBytes,
                                   *crypto::decodeBase64(fallback.mac)),
            QByteArray(300000, 'a'));

  // Re-wrap: repair mark by default, none when asked; failures skipped without an error.
  auto repaired = service.wrapFileKeyForRecipients(fileKey, {record(6, keys()[1], "")});
  EXPECT_EQ(repaired.encryptedKeysMeta["6:"]["repair"], true);
  auto plain = service.wrapFileKeyForRecipients(fileKey, {record(6, keys()[1], "D")}, false);
  EXPECT_FALSE(plain.encryptedKeysMeta["6:D"].contains("repair"));
  ContactPublicKey broken = record(7, keys()[0]);
  broken.publicKey = "junk";
  // Unlike encryption, wrapping for nobody is not an error here. Both maps come back empty, so
  // callers have to look at them.
  auto none = service.wrapFileKeyForRecipients(fileKey, {broken});
  EXPECT_TRUE(none.encryptedKeys.empty() && none.encryptedKeysMeta.empty());

  // A file key wrapped for the previous key pair opens with the archived key and says which.
  runTask(service.savePrivateKey(keys()[1].privateText));
  service.clearKeyCache();
  auto old = runTask(service.decryptFileWithKey(fallback.encryptedBytes, fallback.nonce, fallback.mac,
                                                qs(fallback.encryptedKeys["5"])));
  EXPECT_EQ(old.keyIndex, 1);
  try {
    // The 256 bytes have the right length for an RSA-2048 block but were not wrapped for any key,
    // so the failure comes from unwrapping and not from the size.
    runTask(service.unwrapFileAesKey(crypto::encodeBase64(QByteArray(256, 'x'))));
    ADD_FAILURE();
  } catch (const E2eError& error) {
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("Не удалось unwrap AES key: ")))
        << error.message().toStdString();
  }
}

}  // namespace
