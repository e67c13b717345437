// Decryption of message history: the worker batch, the marking without own keys and the
// main-loop fallback with the server's plaintext copies.
#include "services/crypto/encryption_workers.h"
#include "services/e2e/message_encryption_fixture.h"
#include "services/e2e/unified_decrypt_service.h"

using namespace std::chrono_literals;
using tamrix::ContactPublicKey;
using tamrix::EncryptMessageResult;
using tamrix::Json;
using tamrix::UnifiedDecryptService;
using tamrix::testing::MessageEncryptionFixture;
using tamrix::testing::publicKeyOf;
using tamrix::testing::runTask;

namespace {

class History : public MessageEncryptionFixture {
protected:
  // Carries this user and device id with the key of any pair. Pair 0 fits the keys from
  // installOwnKeys(0), while pair 1 gives a message addressed to this device that its private key
  // cannot open.
  ContactPublicKey myDevice(int pair) {
    ContactPublicKey key;
    key.userId = me.userId;
    key.deviceId = deviceId();
    key.publicKey = publicKeyOf(pair);
    return key;
  }

  // An encrypted text message as the server delivers it, for the given recipients.
  Json encryptedMessage(const QString& text, std::vector<ContactPublicKey> recipients, int64_t id) {
    // Sealing needs only the recipients' public keys, so this also works in a test that installs
    // no own keys.
    const EncryptMessageResult sealed = runTask(encryption->encryptMessageWithMeta(text, std::move(recipients)));
    Json message = sealed.toJson();
    message["id"] = id;
    message["chat_id"] = 9;
    message["encrypted"] = true;
    message["encrypted_keys_format"] = "v2";
    return message;
  }

  // The facade the chat code calls, over the fixture's service.
  UnifiedDecryptService facade() { return UnifiedDecryptService(*messages); }
};

TEST_F(History, BatchKeepsOrderAndOnlyTheEncryptedTextsChange) {
  installOwnKeys();
  EXPECT_EQ(runTask(facade().decryptMessages(Json::array(), identity)), Json::array());
  const Json plain{{"id", 1}, {"text", "обычное"}};
  // Marked as encrypted but without an encrypted_text, so there is no text to open. The old
  // decryption_error is there to show that it is removed while the visible text stays.
  const Json attachment{{"id", 2},
                        {"encrypted", true},
                        {"file_id", "f1"},
                        {"text", "📎 файл"},
                        {"nonce", "bm9uY2U="},
                        {"mac", "bWFj"},
                        {"encrypted_keys", {{"1", "k"}}},
                        {"decryption_error", true}};
  // The sealed texts stand at positions 1 and 3, so results put back into the wrong slots would
  // show.
  const Json input = Json::array(
      {plain, encryptedMessage("секрет", {myDevice(0)}, 3), attachment, encryptedMessage("второй", {myDevice(0)}, 4)});
  const Json out = runTask(facade().decryptMessages(input, identity));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], plain);
  EXPECT_EQ(out[1]["text"], "секрет");
  EXPECT_EQ(out[1]["decrypted"], true);
  EXPECT_EQ(out[2]["file_encrypted_payload"], true);
  EXPECT_EQ(out[2]["text"], "📎 файл");
  EXPECT_FALSE(out[2].contains("decryption_error"));
  EXPECT_EQ(out[3]["text"], "второй");

  // Nothing encrypted: the same maps back.
  const Json plainOnly = Json::array({plain, Json{{"id", 5}, {"text", "ещё"}}});
  EXPECT_EQ(runTask(facade().decryptMessages(plainOnly, identity)), plainOnly);
}

TEST_F(History, WithoutOwnKeysTheCopyIsShownOrAPlaceholder) {
  // This device has no private key at all.
  Json withCopy = encryptedMessage("x", {myDevice(1)}, 1);
  // A text with the lock sign is a placeholder, not a copy, so the body is used instead, with its
  // outer spaces trimmed.
  withCopy["text"] = "🔒 Зашифровано";
  withCopy["body"] = "  копия сервера ";
  const Json withoutCopy = encryptedMessage("y", {myDevice(1)}, 2);
  const Json out = runTask(facade().decryptMessages(Json::array({withCopy, withoutCopy}), identity));
  EXPECT_EQ(out[0]["text"], "копия сервера");
  EXPECT_EQ(out[0]["legacy_plaintext"], true);
  EXPECT_EQ(out[0]["decrypted"], false);
  EXPECT_EQ(out[0]["decryption_warning"], "missing_keys");
  // A readable copy is no error even though the sealed text stayed closed: decrypted is false and
  // the warning holds the reason. Missing keys are not marked pending either, unlike a locked
  // keychain.
  EXPECT_FALSE(out[0].contains("decryption_error"));
  EXPECT_FALSE(out[0].contains("decryption_pending"));
  EXPECT_EQ(out[1]["text"], "🔒 Зашифровано (ключ не найден)");
  EXPECT_EQ(out[1]["decryption_error"], true);
}

TEST_F(History, MainLoopFallbackMarksEachMessageByItsReason) {
  installOwnKeys(0);
  // Same device id and fitting key pair, but another user id. The message therefore holds no key
  // entry for this user, which must be reported as missing keys and not as keys that failed.
  ContactPublicKey otherUser = myDevice(0);
  otherUser.userId = me.userId + 1;
  Json v3 = encryptedMessage("unused", {myDevice(0)}, 7);
  {
    // A "v3" message: the additional data binds chat, author and id.
    Json ids{{"chat_id", 9}, {"author_id", me.userId}, {"id", 7}};
    // Computed from the same three values that the message below carries. If that message had id 8
    // instead of 7, the GCM tag would not match and the text would not open.
    const QByteArray aad = tamrix::computeMessageAad(ids);
    const QByteArray key = tamrix::crypto::randomBytes(32);
    const QByteArray nonce = tamrix::crypto::randomBytes(12);
    const auto sealed = tamrix::crypto::aesGcmEncrypt(key, nonce, QByteArray("тройка"), aad);
    // The random message key is wrapped for pair 0, so the installed private key recovers it and
    // then opens the text. This is done by hand because encryptedMessage marks its result as "v2".
    const QByteArray wrapped =
        tamrix::crypto::rsaOaepSha1Encrypt(tamrix::EncryptionService::pemToPublicKey(publicKeyOf(0)), key);
    v3 = Json{{"id", 7},
              {"chat_id", 9},
              {"author_id", me.userId},
              {"encrypted", true},
              {"encrypted_keys_format", "v3"},
              {"encrypted_text", tamrix::toStd(tamrix::crypto::encodeBase64(sealed.ciphertext))},
              {"nonce", tamrix::toStd(tamrix::crypto::encodeBase64(nonce))},
              {"mac", tamrix::toStd(tamrix::crypto::encodeBase64(sealed.tag))},
              // The wrapped keys as a JSON text.
              {"encrypted_keys",
               Json{{std::to_string(me.userId), tamrix::toStd(tamrix::crypto::encodeBase64(wrapped))}}.dump()}};
  }
  Json incomplete = encryptedMessage("z", {myDevice(0)}, 4);
  // Without the tag AES-GCM cannot check the text, so the message is reported as incomplete and
  // not as a key problem.
  incomplete.erase("mac");
  Json copyAfterLock = encryptedMessage("z", {otherUser}, 5);
  // The lock sign rules this text out as a plaintext copy, so the preview is shown.
  copyAfterLock["text"] = "🔒 старый плейсхолдер";
  copyAfterLock["preview"] = "превью";

  const Json input = Json::array({
      Json{{"id", 0}, {"text", "plain"}},
      encryptedMessage("для другого", {otherUser}, 1),
      encryptedMessage("чужим ключом", {myDevice(1)}, 2),
      encryptedMessage("моё", {myDevice(1), myDevice(0)}, 3),
      incomplete,
      copyAfterLock,
      v3,
  });
  // Called on the service itself and not through the facade, so that the main-loop path runs and
  // not the worker batch.
  const Json out = runTask(messages->decryptMessagesFallback(input, me.userId, deviceId()));
  ASSERT_EQ(out.size(), input.size());
  EXPECT_EQ(out[0], input[0]);
  EXPECT_EQ(out[1]["text"], "🔒 Зашифровано (ключ не найден)");
  EXPECT_EQ(out[1]["decryption_warning"], "missing_keys");
  // An entry for this device exists but its key does not fit, which gives a shorter placeholder
  // and another warning than having no entry.
  EXPECT_EQ(out[2]["text"], "🔒 Зашифровано");
  EXPECT_EQ(out[2]["decryption_warning"], "candidate_keys_failed");
  // Sealed for pair 1 and pair 0 under one user and device id: the text must open although only
  // one of the two keys fits.
  EXPECT_EQ(out[3]["text"], "моё");
  EXPECT_EQ(out[4]["text"], "🔒 Зашифровано (неполные данные)");
  EXPECT_EQ(out[5]["text"], "превью");
  EXPECT_EQ(out[5]["legacy_plaintext"], true);
  EXPECT_EQ(out[6]["text"], "тройка");
  EXPECT_EQ(out[6]["decrypted"], true);
  // The ids run 0 to 5 and then 7, so they are compared with the input and not with the index.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i]["id"], input[i]["id"]);
}

TEST_F(History, ALastErrorAboutKeysShowsThatTheKeyChanged) {
  Json message{{"id", 1}, {"_last_error", "rotated keys"}};
  tamrix::MessageEncryptionService::applyDecryptionFallback(message, std::nullopt, "exception");
  EXPECT_EQ(message["text"], "🔒 Зашифровано (ключ изменился)");
  // The same message is used again, so the placeholder left in its text by the first call must not
  // pass for a plaintext copy in the next.
  message["_last_error"] = "что-то ещё";
  tamrix::MessageEncryptionService::applyDecryptionFallback(message, std::nullopt, "exception");
  EXPECT_EQ(message["text"], "🔒 Зашифровано (ошибка расшифровки)");
  // Here the reason passed in picks the text, although _last_error is still set, and it also marks
  // the message as pending.
  tamrix::MessageEncryptionService::applyDecryptionFallback(message, std::nullopt, "keychain_locked");
  EXPECT_EQ(message["text"], "🔒 Зашифровано (хранилище ключей временно недоступно)");
  EXPECT_EQ(message["decryption_pending"], true);
}

TEST_F(History, PlaintextBundleGivesNoneWhenNoCandidateWorks) {
  installOwnKeys(0);
  const Json good = encryptedMessage("ключ звонка", {myDevice(1), myDevice(0)}, 1);
  // Dereferences the three texts directly, so it suits only messages that carry all of them as
  // strings.
  auto bundle = [&](const Json& m) {
    return runTask(facade().decryptPlaintextBundle(identity, m["encrypted_keys"], m["encrypted_keys_meta"],
                                                   *tamrix::jsonString(m["encrypted_text"]),
                                                   *tamrix::jsonString(m["mac"]), *tamrix::jsonString(m["nonce"])));
  };
  EXPECT_EQ(bundle(good), QString("ключ звонка"));
  // The result is empty when no key fits. No placeholder is made here, so a caller has to check
  // for a missing value.
  EXPECT_EQ(bundle(encryptedMessage("нет", {myDevice(1)}, 2)), std::nullopt);
}

TEST_F(History, ALockedKeychainMarksMessagesForALaterRetry) {
  installOwnKeys(0);
  Json withCopy = encryptedMessage("x", {myDevice(0)}, 1);
  withCopy["text"] = "копия";
  const Json withoutCopy = encryptedMessage("y", {myDevice(0)}, 2);
  // Saved keys may still be held in memory. Dropping them forces a read of the store, which is
  // made to fail next, after the messages have been sealed.
  encryption->clearKeyCache();
  memory.injectFailure(tamrix::platform::MemorySecureStore::Operation::read,
                       {-25308, "User interaction is not allowed."}, 20);
  const Json out = runTask(facade().decryptMessages(Json::array({withCopy, withoutCopy}), identity));
  memory.clearFailures();
  // The flag still stands although the failures are already cleared. If it were not set, the marks
  // below would have come from some other cause, so the test stops here.
  ASSERT_TRUE(encryption->keychainTemporarilyUnavailable());
  EXPECT_EQ(out[0]["text"], "копия");
  EXPECT_EQ(out[0]["legacy_plaintext"], true);
  EXPECT_EQ(out[0]["decrypted"], false);
  EXPECT_EQ(out[0]["decryption_warning"], "keychain_locked");
  // Set even on the message that shows a copy, since its sealed text may open once the keychain
  // can be read.
  EXPECT_EQ(out[0]["decryption_pending"], true);
  EXPECT_EQ(out[1]["text"], "🔒 Зашифровано (хранилище ключей временно недоступно)");
  EXPECT_EQ(out[1]["decryption_error"], true);
}

}  // namespace
