// Files of a chat: encryption before upload, decryption by candidate, repair and forwarding.
#include "services/crypto/e2e_error.h"
#include "services/crypto/encryption_required_exception.h"
#include "services/e2e/message_encryption_fixture.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using namespace std::chrono_literals;
using tamrix::ChatEncryptionPolicyEntry;
using tamrix::ContactPublicKey;
using tamrix::E2eError;
using tamrix::EncryptionRequiredException;
using tamrix::Json;
using tamrix::LeveledLogger;
using tamrix::testing::MessageEncryptionFixture;
using tamrix::testing::publicKeyOf;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

class Files : public MessageEncryptionFixture {
protected:
  // The index picks a test key pair. With a device the entry gets the exact "user:device" id,
  // without one the bare user id, and these are the two candidates a reader tries in that order.
  ContactPublicKey myKey(int pair, bool withDevice) {
    ContactPublicKey key;
    key.userId = me.userId;
    if (withDevice) key.deviceId = deviceId();
    key.publicKey = publicKeyOf(pair);
    return key;
  }
  // An entry that lets files go out unencrypted when keys are missing. The default entry, passed
  // as {} or left out, forbids that.
  const ChatEncryptionPolicyEntry allows{false, false};
};

TEST_F(Files, SenderWithoutKeyStillGetsAnEncryptedFileAndAKeylessMemberDoesNot) {
  installOwnKeys(0, false);
  auto bob = addPeer();
  registerDevice(bob, "bob-mac", publicKeyOf(1));
  const QByteArray bytes("содержимое файла");
  // The only member without a server key is the sender: encrypted for bob and this device.
  const auto payload = runTask(messages->encryptFileForSending(
      bytes, Json::array({memberMap(bob.userId), memberMap(me.userId)}), identity, *api));
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["encrypted"], true);
  EXPECT_EQ((*payload)["encrypted_keys_format"], "v2");
  // This device's entry has to be there although the server has no key for the sender, or the
  // sender could not open the sent file again.
  const std::string mine = std::to_string(me.userId) + ":" + deviceId().toStdString();
  EXPECT_TRUE((*payload)["encrypted_keys"].contains(mine));
  EXPECT_TRUE((*payload)["encrypted_keys"].contains(std::to_string(bob.userId) + ":bob-mac"));
  // The payload is JSON, so the sealed bytes travel as Base64 and must be decoded before
  // decryption.
  const QByteArray sealed = QByteArray::fromBase64(QByteArray::fromStdString((*payload)["encrypted_bytes"]));
  const QByteArray opened = runTask(messages->decryptFileAttachment(
      identity, sealed, (*payload)["encrypted_keys"], (*payload)["encrypted_keys_meta"],
      *tamrix::jsonString((*payload)["mac"]), *tamrix::jsonString((*payload)["nonce"])));
  EXPECT_EQ(opened, bytes);

  // A member without any key: no file payload where plaintext is allowed, the exception where not.
  auto carol = addPeer();
  // Carol has an email but no key and no registered device. Bob's key is available, but one member
  // without a key is enough to stop encryption for the whole chat.
  const Json withCarol = Json::array({memberMap(bob.userId), Json{{"user_id", carol.userId}, {"email", "c@x.org"}}});
  EXPECT_FALSE(runTask(messages->encryptFileForSending(bytes, withCarol, identity, *api, allows)));
  EXPECT_EQ(linesWith(LeveledLogger::Level::info,
                      "ℹ️ Не хватает E2E ключей для файла: c@x.org. Отправляю без "
                      "шифрования."),
            1);
  // Same members, but with the default entry. The missing key now raises an exception with a
  // reason, so the file cannot go out as plaintext unnoticed.
  try {
    runTask(messages->encryptFileForSending(bytes, withCarol, identity, *api));
    ADD_FAILURE() << "a forbidding entry gives no plaintext file";
  } catch (const EncryptionRequiredException& error) {
    EXPECT_EQ(error.reason(), "missing_user_key");
  }
  // The last argument permits plaintext for this one call. The entry still forbids it, yet the
  // result is "no encrypted file" instead of the exception.
  EXPECT_TRUE(runTask(messages->encryptFileForSending(bytes, withCarol, identity, *api, {}, true)) == std::nullopt);
}

TEST_F(Files, AStaleFirstCandidateGivesWayToTheNextWithOneFineLine) {
  installOwnKeys(0);
  const QByteArray bytes(300'000, 'q');
  // The exact device entry wraps an old key; the bare user entry opens the file.
  const auto sealed = runTask(encryption->encryptFile(bytes, {myKey(1, true), myKey(0, false)}));
  const auto result = runTask(messages->decryptFileAttachmentWithKey(
      identity, sealed.encryptedBytes, sealed.encryptedKeys, sealed.encryptedKeysMeta, sealed.mac, sealed.nonce));
  EXPECT_EQ(result.bytes, bytes);
  EXPECT_EQ(result.fileKey.size(), 32);
  // One candidate failed, so there is exactly one line, and at the fine level, because moving on
  // to the next key is normal.
  EXPECT_EQ(linesWith(LeveledLogger::Level::fine, "не подошел, пробую следующий ключ"), 1);

  // Nothing for this user: the state error.
  ContactPublicKey other = myKey(0, true);
  // The wrapped key would fit this device, but it is filed under another user. No candidate is
  // found, and the error differs from the one for a key that does not open.
  other.userId = me.userId + 5;
  const auto foreign = runTask(encryption->encryptFile(bytes, {other}));
  try {
    runTask(messages->decryptFileAttachmentWithKey(identity, foreign.encryptedBytes, foreign.encryptedKeys,
                                                   foreign.encryptedKeysMeta, foreign.mac, foreign.nonce));
    ADD_FAILURE() << "no candidate must fail";
  } catch (const E2eError& error) {
    EXPECT_EQ(error.message(), "Encrypted key for текущего устройства не найден");
  }
}

TEST_F(Files, RepairRewrapsOncePerAttachmentAndForwardingIsNoRepair) {
  installOwnKeys(0);
  auto bob = addPeer();
  registerDevice(bob, "bob-mac", publicKeyOf(1));
  // The recipients are read from the chat on the server. The member "x" is not an object and has
  // to be passed over without stopping the repair.
  service.onJson("GET", "/api/v1/chat/9",
                 Json{{"id", 9}, {"members", Json::array({memberMap(bob.userId), memberMap(me.userId), "x"})}});
  service.onJson("POST", "/api/v1/encryption/messages/rewrap-keys", Json{{"ok", true}});
  const QByteArray fileKey = tamrix::crypto::randomBytes(32);
  const Json message{{"chat_id", "9"}, {"id", 77}, {"audio", {{"duration_ms", 1000}}}};
  runTask(messages->repairFileAttachmentKeys(fileKey, *api, identity, message));
  // The second call for the same message must not send anything, which the single recorded request
  // confirms.
  runTask(messages->repairFileAttachmentKeys(fileKey, *api, identity, message));
  const auto posts = service.requestsTo("/api/v1/encryption/messages/rewrap-keys");
  ASSERT_EQ(posts.size(), 1u);
  const Json body = *posts[0].json();
  // The ids change type on the way: the chat id "9" is sent as a number and the message id 77 as a
  // text. The message has no file id, so the field is left out instead of being sent empty.
  EXPECT_EQ(body["chat_id"], 9);
  EXPECT_EQ(body["message_id"], "77");
  EXPECT_FALSE(body.contains("file_id"));
  EXPECT_EQ(body["encrypted_keys_format"], "v2");
  // The mark tells a repaired key from one wrapped at sending time. Forwarding goes through
  // wrapFileKeyForRecipients and must leave it out.
  for (auto& [id, meta] : body["encrypted_keys_meta"].items()) EXPECT_EQ(meta["repair"], true) << id;

  const auto forwarded =
      runTask(messages->wrapFileKeyForRecipients(fileKey, *api, identity, Json::array({memberMap(bob.userId)})));
  ASSERT_FALSE(forwarded.encryptedKeys.empty());
  for (auto& [id, meta] : forwarded.encryptedKeysMeta.items()) EXPECT_FALSE(meta.contains("repair")) << id;
  // The forwarded key opens with this device's entry.
  EXPECT_EQ(
      runTask(messages->unwrapFileKeyFromMetadata(identity, forwarded.encryptedKeys, forwarded.encryptedKeysMeta)),
      fileKey);
  try {
    // An identity without a user and an empty member list leave nobody to wrap for. Here that is
    // an error, not an empty result.
    runTask(messages->wrapFileKeyForRecipients(fileKey, *api, tamrix::ManualIdentity(), Json::array()));
    ADD_FAILURE();
  } catch (const E2eError& error) {
    EXPECT_EQ(error.message(), "Нет получателей для wrap key");
  }
}

TEST_F(Files, LargeFilesAreSealedFromDiskIntoAPrivateFile) {
  installOwnKeys(0);
  const QString source = dir.file("big.bin");
  // Three full chunks and a shorter last one, so both the steps between chunks and the incomplete
  // end are covered.
  QByteArray bytes(3 * static_cast<int>(tamrix::MessageEncryptionService::kFileChunkBytes) + 12345, '\0');
  // The values repeat every 251 bytes, so the content is not uniform and bytes lost or moved
  // within it would show in the final comparison.
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
  {
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // This overload takes a path and writes the sealed copy into the given folder, so the result
  // carries a file path and not the bytes.
  const auto sealed = runTask(messages->encryptFileForSending(source, Json::array({memberMap(me.userId)}), identity,
                                                              *api, {}, false, dir.path()));
  ASSERT_TRUE(sealed);
  QFile out(sealed->encryptedFilePath);
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(sealed->encryptedFilePath).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const QByteArray cipher = out.readAll();
  // The mac is returned apart from the file, so the sealed file is exactly as long as the source.
  EXPECT_EQ(cipher.size(), bytes.size());
  EXPECT_EQ(sealed->encryptedSize, bytes.size());
  const Json payload = sealed->payloadFields();
  EXPECT_EQ(payload["encrypted_keys_format"], "v2");
  // The same payload the in-memory path gives: it opens with the ordinary file decryption.
  const QByteArray opened = runTask(messages->decryptFileAttachment(
      identity, cipher, payload["encrypted_keys"], payload["encrypted_keys_meta"], sealed->mac, sealed->nonce));
  EXPECT_EQ(opened, bytes);

  // Nothing decided for plaintext under the secure entry: the exception, no file left behind.
  auto bob = addPeer();
  EXPECT_THROW(runTask(messages->encryptFileForSending(source, Json::array({memberMap(bob.userId)}), identity, *api, {},
                                                       false, dir.path() + "/none")),
               EncryptionRequiredException);
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/none"));
}

}  // namespace
