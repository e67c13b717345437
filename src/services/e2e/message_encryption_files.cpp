/*
 * Seals chat files for the devices of their recipients and opens received ones on this device.
 * Both encryptFileForSending overloads first ask _fileRecipients for public keys, which gives up
 * if another recipient has none; a failure then ends in nullopt, meaning plaintext may be sent, or
 * in an EncryptionRequiredException, as the chat's policy decides. For opening, the wrapped keys
 * meant for this device are tried in turn. Repair and forwarding leave the encrypted file alone
 * and wrap its existing key again for the recipients.
 */
#include "logging/remote_logger_service.h"
#include "platform/app_paths.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/crypto/e2e_error.h"
#include "services/crypto/e2e_key_material.h"
#include "services/crypto/encryption_required_exception.h"
#include "services/crypto/encryption_workers.h"
#include "services/e2e/message_encryption_service.h"
#include "services/storage/current_identity.h"
#include "utils/type_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <openssl/evp.h>

#include <memory>
#include <set>

// Files of a chat: encryption before upload (in memory, or from disk in chunks for large files),
// decryption with whichever wrapped key of this device opens it, the repair of an attachment's
// keys, and the file-key wrap and unwrap of forwarding.
namespace tamrix {
namespace {

// Gives a reference into the map or to a shared null, so nested lookups work without checks: a
// message without "audio" simply yields no file id from it.
const Json& filesMemberOf(const Json& map, const char* key) {
  static const Json none;
  if (!map.is_object()) return none;
  auto it = map.find(key);
  return it == map.end() ? none : *it;
}

// Counts entries after normalization, and input that cannot be normalized counts as 0. Used for
// log fields.
int64_t countEntries(const Json& value) {
  auto normalized = normalizeEncryptedKeysInput(value);
  return normalized ? static_cast<int64_t>(normalized->size()) : 0;
}

// "chat_id", else "chatId", read leniently; 0 when neither reads.
int64_t chatIdOf(const Json& message) {
  for (const char* name : {"chat_id", "chatId"}) {
    const Json& value = filesMemberOf(message, name);
    if (value.is_null()) continue;
    if (auto id = safeInt(value)) return *id;
  }
  // Zero stands for "no chat": repairFileAttachmentKeys stops on ids that are not positive.
  return 0;
}

Json filesOptionalNumber(const std::optional<int64_t>& value) { return value ? Json(*value) : Json(nullptr); }
Json filesOptionalText(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(nullptr); }

// The first of `names` in `map` whose trimmed text form is not empty.
QString textOf(const Json& map, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const QString text = e2eTextForm(filesMemberOf(map, name)).value_or(QString()).trimmed();
    if (!text.isEmpty()) return text;
  }
  return {};
}

// What sealFileToDisk hands back. The file at the path belongs to the receiver, who has to delete
// it if a later step fails.
struct SealedFile {
  QString path;
  // Bytes of ciphertext in the file. GCM does not pad, so this equals the source size; nonce and
  // tag are kept apart and not counted.
  qint64 size = 0;
  QByteArray nonce;
  QByteArray tag;
  // The raw key, needed for wrapping it for the recipients. It is not copied into the
  // EncryptedFileOnDisk given to the caller.
  QByteArray fileKey;
};

// AES-256-GCM over the file chunk by chunk into a new owner-only file in `dir`: the same
// ciphertext and tag as sealing the whole file at once, without holding it in memory.
SealedFile sealFileToDisk(const QString& sourcePath, const QString& dir) {
  QFile source(sourcePath);
  if (!source.open(QIODevice::ReadOnly)) throw E2eError::general(QStringLiteral("Файл недоступен: ") + sourcePath);
  QDir().mkpath(dir);
  QTemporaryFile target(dir + QStringLiteral("/tamrix-e2e-XXXXXX.bin"));
  // Until this is switched off at the end, an exception on the way out deletes the partial file.
  target.setAutoRemove(true);
  if (!target.open()) throw E2eError::general(QStringLiteral("Не удалось создать временный файл"));
  // Set before the first write, so the contents do not exist under wider permissions.
  target.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  SealedFile out;
  // 32 bytes are an AES-256 key and 12 bytes the usual GCM nonce. Both are drawn anew per file,
  // since GCM must not reuse a nonce under the same key.
  out.fileKey = crypto::randomBytes(32);
  out.nonce = crypto::randomBytes(12);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  auto bytes = [](const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); };
  // Cipher, nonce length, then key and nonce: OpenSSL has to know the length before it takes the
  // nonce, hence two init calls. The smart pointer frees the context when a step throws.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(out.nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(out.fileKey), bytes(out.nonce)) != 1) {
    throw crypto::CryptoFailure("AES-256-GCM init failed");
  }
  // One buffer serves all chunks. It has a block of 16 bytes to spare beyond the chunk size, the
  // room EVP updates may need for ciphers in general.
  QByteArray sealed(static_cast<qsizetype>(MessageEncryptionService::kFileChunkBytes) + 16, Qt::Uninitialized);
  while (true) {
    const QByteArray chunk = source.read(MessageEncryptionService::kFileChunkBytes);
    // An empty chunk means either the end of the file or a failed read. Without the error check a
    // read failure would produce a shortened file with a valid tag.
    if (chunk.isEmpty()) {
      if (source.error() != QFileDevice::NoError) throw E2eError::general(QStringLiteral("Ошибка чтения файла"));
      break;
    }
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(sealed.data()), &written, bytes(chunk),
                          static_cast<int>(chunk.size())) != 1) {
      throw crypto::CryptoFailure("AES-256-GCM update failed");
    }
    if (target.write(sealed.constData(), written) != written) {
      throw E2eError::general(QStringLiteral("Ошибка записи временного файла"));
    }
    out.size += written;
  }
  int tail = 0;
  // GCM has no bytes left to write at this point, so tail is normally 0. The call is still
  // required, because it completes the tag.
  if (EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(sealed.data()), &tail) != 1) {
    throw crypto::CryptoFailure("AES-256-GCM final failed");
  }
  if (tail > 0 && target.write(sealed.constData(), tail) != tail) {
    throw E2eError::general(QStringLiteral("Ошибка записи временного файла"));
  }
  out.size += tail;
  out.tag.resize(16);
  // The tag can be read only after the final step; before it there is no finished value.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, out.tag.data()) != 1) {
    throw crypto::CryptoFailure("AES-256-GCM tag failed");
  }
  // Buffered bytes reach the disk here, so a full disk may show up only now, while automatic
  // removal is still on.
  if (!target.flush()) throw E2eError::general(QStringLiteral("Ошибка записи временного файла"));
  out.path = target.fileName();
  // From here on the file survives this function and the caller is responsible for it.
  target.setAutoRemove(false);
  return out;
}

}  // namespace

// Sorts an error text into a label for the log by looking for substrings in lower case. The order
// decides when several match: "RSA unwrap: bad base64" becomes "rsa_key_mismatch", because "rsa"
// is tested first. An empty text ends as "unknown".
QString MessageEncryptionService::classifyFileDecryptError(const QString& text) {
  const QString lower = text.toLower();
  if (lower.contains(QLatin1String("rsa"))) return QStringLiteral("rsa_key_mismatch");
  for (const char* part : {"mac", "auth", "secretbox", "cipher"}) {
    if (lower.contains(QLatin1String(part))) return QStringLiteral("aes_mac_or_payload_mismatch");
  }
  if (lower.contains(QLatin1String("format")) || lower.contains(QLatin1String("base64"))) {
    return QStringLiteral("malformed_crypto_metadata");
  }
  return QStringLiteral("unknown");
}

// Collects the public keys for a file, all or nothing. Each nullopt comes with a reason written
// through the pointer, which must not be null and must stay valid until the task ends; the callers
// pass a local of their own awaiting coroutine. Members that are missing or not an array count as
// a chat without participants.
QCoro::Task<std::optional<std::vector<ContactPublicKey>>> MessageEncryptionService::_fileRecipients(
    ApiService& api, std::optional<int64_t> currentUserId, Json members, QString* reason) {
  if (!(co_await _encryption->hasKeys())) {
    _log.info(QStringLiteral(
        "ℹ️ Нет локальных E2E ключей, файл будет без шифрования"));
    *reason = QStringLiteral("missing_keys");
    co_return std::nullopt;
  }
  if (!members.is_array() || members.empty()) {
    _log.warning(QStringLiteral(
        "⚠️ Нет участников в чате, файл будет без шифрования"));
    *reason = QStringLiteral("missing_members");
    co_return std::nullopt;
  }
  const auto ids = recipientUserIds(members, currentUserId);
  auto keys = co_await resolveRecipientKeys(members, api, ids, currentUserId);
  // A user with several devices has several keys but appears once here; one key is enough to be
  // covered.
  std::set<int64_t> covered;
  for (const auto& key : keys) covered.insert(key.userId);
  std::vector<int64_t> missing;
  for (int64_t id : ids) {
    // The sender's own id does not block sending. With ids 1, 2 and 3, current user 1 and keys for
    // user 2 alone, the missing list is [3] and the file is not encrypted.
    if ((!currentUserId || id != *currentUserId) && !covered.contains(id)) missing.push_back(id);
  }
  if (!missing.empty()) {
    _log.info(QStringLiteral("ℹ️ Не хватает E2E ключей для файла: ") +
              _missingLabels(members, missing).join(QStringLiteral(", ")) +
              QStringLiteral(". Отправляю без шифрования."));
    *reason = QStringLiteral("missing_user_key");
    co_return std::nullopt;
  }
  // Still possible after the check above, for example when the sender is the one id without a key.
  if (keys.empty()) {
    *reason = QStringLiteral("missing_user_key");
    co_return std::nullopt;
  }
  co_return keys;
}

// Seals a file held in memory. The result is the upload metadata with "encrypted" set to true,
// nullopt when encryption failed but plaintext is allowed, or an exception when it is not.
QCoro::Task<std::optional<Json>> MessageEncryptionService::encryptFileForSending(QByteArray fileBytes, Json members,
                                                                                 const CurrentIdentity& identity,
                                                                                 ApiService& api,
                                                                                 ChatEncryptionPolicyEntry entry,
                                                                                 bool plaintextConfirmed) {
  const auto currentUserId = currentUserIdOf(identity);
  const bool plaintextAllowed = entry.allowsPlaintext() || plaintextConfirmed;
  QString reason;
  const auto keys = co_await _fileRecipients(api, currentUserId, std::move(members), &reason);
  if (keys) {
    _log.info(QStringLiteral("🔐 Шифрование файла для %1 устройств...").arg(keys->size()));
    try {
      // Builds a deep copy, so the sealing works on a buffer that is not shared with fileBytes.
      auto sealing = _encryption->encryptFile(QByteArray(fileBytes.constData(), fileBytes.size()), *keys);
      const EncryptFileResult sealed = co_await std::move(sealing);
      Json payload = sealed.toJson();
      Json out = Json::object();
      out["encrypted"] = true;
      // The payload is copied after "encrypted" and before the format, so a field of the same name
      // would replace the former but not the latter.
      for (auto it = payload.begin(); it != payload.end(); ++it) out[it.key()] = it.value();
      out["encrypted_keys_format"] = "v2";
      co_return out;
    } catch (const std::exception& error) {
      _log.warning(QStringLiteral("⚠️ Ошибка шифрования файла: ") + errorText(error));
      reason = QStringLiteral("encryption_exception");
    }
  }
  // Reached both when recipients lacked keys and when sealing threw; the reason tells the two
  // apart.
  if (!plaintextAllowed) throw EncryptionRequiredException(reason);
  co_return std::nullopt;
}

// Seals a file from disk into a new file in tempDir, or in the private temporary folder when that
// is empty. On success the caller owns the new file. The other outcomes match the in-memory
// overload.
QCoro::Task<std::optional<EncryptedFileOnDisk>> MessageEncryptionService::encryptFileForSending(
    QString filePath, Json members, const CurrentIdentity& identity, ApiService& api, ChatEncryptionPolicyEntry entry,
    bool plaintextConfirmed, QString tempDir) {
  const auto currentUserId = currentUserIdOf(identity);
  const bool plaintextAllowed = entry.allowsPlaintext() || plaintextConfirmed;
  if (tempDir.isEmpty()) tempDir = platform::AppPaths::privateTempDir();
  QString reason;
  const auto keys = co_await _fileRecipients(api, currentUserId, std::move(members), &reason);
  if (keys) {
    _log.info(QStringLiteral("🔐 Шифрование файла для %1 устройств...").arg(keys->size()));
    // Set once the sealed file is complete, so the handler can delete it when key wrapping fails.
    // If sealFileToDisk itself throws, this stays empty and the partial file has already removed
    // itself.
    std::optional<QString> written;
    try {
      // The paths are captured by value, because the work runs on another thread and must not
      // depend on this frame.
      auto sealing = runOnEncryptionWorker([filePath, tempDir] { return sealFileToDisk(filePath, tempDir); });
      const SealedFile sealed = co_await std::move(sealing);
      written = sealed.path;
      const FileKeyWrapResult wrapped = _encryption->wrapFileKeyForRecipients(sealed.fileKey, *keys, false);
      // A file whose key is wrapped for no one could not be opened again, so this counts as a
      // failure and goes through the same cleanup.
      if (wrapped.encryptedKeys.empty()) {
        throw E2eError::general(QStringLiteral("Не удалось зашифровать файл ни для одного получателя"));
      }
      EncryptedFileOnDisk out;
      out.encryptedFilePath = sealed.path;
      out.encryptedSize = sealed.size;
      out.nonce = crypto::encodeBase64(sealed.nonce);
      out.mac = crypto::encodeBase64(sealed.tag);
      out.encryptedKeys = wrapped.encryptedKeys;
      out.encryptedKeysMeta = wrapped.encryptedKeysMeta;
      co_return out;
    } catch (const std::exception& error) {
      if (written) QFile::remove(*written);
      _log.warning(QStringLiteral("⚠️ Ошибка шифрования файла: ") + errorText(error));
      reason = QStringLiteral("encryption_exception");
    }
  }
  if (!plaintextAllowed) throw EncryptionRequiredException(reason);
  co_return std::nullopt;
}

// Opens a file and returns its raw key with the bytes, so the key can be wrapped again without a
// second unwrap. Fails with a state error if no wrapped key fits this device, otherwise with the
// error of the last candidate.
QCoro::Task<DecryptFileAttachmentResult> MessageEncryptionService::decryptFileAttachmentWithKey(
    const CurrentIdentity& identity, QByteArray encryptedBytes, Json encryptedKeys, Json encryptedKeysMeta, QString mac,
    QString nonce) {
  const auto myUserId = currentUserIdOf(identity);
  const QString failureLine = QStringLiteral("⚠️ Не удалось получить device_id: ");
  auto readingDeviceId = _deviceIdOrNone(failureLine);
  const auto myDeviceId = co_await readingDeviceId;
  const QStringList candidates = resolveEncryptedKeysForDevice(encryptedKeys, encryptedKeysMeta, myUserId, myDeviceId);
  // Fields shared by both failure reports. They hold counts and flags instead of nonce, tag or key
  // values, so the log does not expose them.
  Json event = Json::object();
  event["encryptedKeysCount"] = countEntries(encryptedKeys);
  event["encryptedKeysMetaCount"] = countEntries(encryptedKeysMeta);
  event["hasNonce"] = !nonce.trimmed().isEmpty();
  event["hasMac"] = !mac.trimmed().isEmpty();
  event["encryptedBytes"] = static_cast<int64_t>(encryptedBytes.size());
  if (candidates.isEmpty()) {
    Json noKey = Json::object();
    noKey["myUserId"] = filesOptionalNumber(myUserId);
    noKey["myDeviceId"] = filesOptionalText(myDeviceId);
    for (auto it = event.begin(); it != event.end(); ++it) noKey[it.key()] = it.value();
    remoteLogger().w(QStringLiteral("VOICE_FILE_DECRYPT_NO_DEVICE_KEY"), std::nullopt, std::nullopt, noKey);
    throw E2eError::state(QStringLiteral("Encrypted key for текущего устройства не найден"));
  }
  // Keeps the original exception with its type, to be thrown after the report is sent. The
  // candidate list is not empty at this point, so the pointer is set whenever the loop ends
  // without a result.
  std::exception_ptr lastError;
  QString lastText;
  for (int i = 0; i < candidates.size(); ++i) {
    try {
      auto opening = _encryption->decryptFileWithKey(encryptedBytes, nonce, mac, candidates[i]);
      const DecryptFileResult opened = co_await std::move(opening);
      co_return DecryptFileAttachmentResult{opened.decryptedBytes, opened.fileKey};
    } catch (const std::exception& error) {
      lastError = std::current_exception();
      lastText = errorText(error);
      // Logged only while another key remains: with three candidates, failures 0 and 1 get a line
      // and the last is covered by the report below.
      if (i + 1 < candidates.size()) {
        _log.fine(QStringLiteral("⚠️ Wrapped file key #%1 не подошел, пробую следующий ключ "
                                 "текущего "
                                 "пользователя")
                      .arg(i));
      }
    }
  }
  Json failed = Json::object();
  failed["reason"] = toStd(classifyFileDecryptError(lastText));
  failed["candidateCount"] = static_cast<int64_t>(candidates.size());
  for (auto it = event.begin(); it != event.end(); ++it) failed[it.key()] = it.value();
  remoteLogger().w(QStringLiteral("VOICE_FILE_DECRYPT_CANDIDATES_FAILED"), std::nullopt, std::nullopt, failed);
  std::rethrow_exception(lastError);
}

// The same as decryptFileAttachmentWithKey for callers that do not need the key. Its exceptions
// pass through unchanged.
QCoro::Task<QByteArray> MessageEncryptionService::decryptFileAttachment(const CurrentIdentity& identity,
                                                                        QByteArray encryptedBytes, Json encryptedKeys,
                                                                        Json encryptedKeysMeta, QString mac,
                                                                        QString nonce) {
  auto opening = decryptFileAttachmentWithKey(identity, std::move(encryptedBytes), std::move(encryptedKeys),
                                              std::move(encryptedKeysMeta), std::move(mac), std::move(nonce));
  QByteArray bytes = (co_await std::move(opening)).bytes;
  co_return bytes;
}

// Wraps a known file key for the chat's current members and posts the result to the server. It is
// a best-effort step: incomplete input ends it silently, and errors from the requests or the
// wrapping are logged instead of thrown.
QCoro::Task<void> MessageEncryptionService::repairFileAttachmentKeys(QByteArray fileKey, ApiService& api,
                                                                     const CurrentIdentity& identity, Json message) {
  const auto currentUserId = currentUserIdOf(identity);
  const int64_t chatId = chatIdOf(message);
  const QString messageId = textOf(message, {"id", "message_id", "messageId"});
  if (chatId <= 0 || messageId.isEmpty() || fileKey.isEmpty()) co_return;
  const QString attachment = QString::number(chatId) + QLatin1Char(':') + messageId;
  // Chat 12 and message "345" form the entry "12:345". It is recorded before the first request, so
  // a second call made while that is still running returns here.
  if (_repairedAttachments.contains(attachment)) co_return;
  // Tried at most once per process, whatever the outcome.
  _repairedAttachments.insert(attachment);
  // The shared flag is copied into the coroutine frame, so it can be read after the request even
  // if the service is gone by then.
  const std::shared_ptr<const bool> alive = _alive;
  try {
    auto reading = api.get(QStringLiteral("/chat/") + QString::number(chatId));
    const Json chat = co_await std::move(reading);
    if (!*alive) co_return;
    Json members = Json::array();
    const Json& listed = filesMemberOf(chat, "members");
    if (listed.is_array()) {
      // Entries that are not objects are dropped, so the recipient lookup sees objects only.
      for (const Json& m : listed) {
        if (m.is_object()) members.push_back(m);
      }
    }
    if (members.empty()) co_return;
    const auto ids = recipientUserIds(members, currentUserId);
    if (ids.empty()) co_return;
    const auto keys = co_await resolveRecipientKeys(members, api, ids, currentUserId);
    if (keys.empty()) co_return;
    const FileKeyWrapResult wrapped = _encryption->wrapFileKeyForRecipients(fileKey, keys, true);
    if (wrapped.encryptedKeys.empty()) co_return;
    // The audio entry is asked first, then the file entry, then the message itself. If none has an
    // id, the field is left out of the request.
    QString fileId = textOf(filesMemberOf(message, "audio"), {"file_id", "fileId"});
    if (fileId.isEmpty()) fileId = textOf(filesMemberOf(message, "file"), {"id", "_id"});
    if (fileId.isEmpty()) fileId = textOf(message, {"file_id", "fileId"});
    Json body = Json::object();
    body["chat_id"] = chatId;
    body["message_id"] = toStd(messageId);
    if (!fileId.isEmpty()) body["file_id"] = toStd(fileId);
    body["encrypted_keys"] = wrapped.encryptedKeys;
    body["encrypted_keys_meta"] = wrapped.encryptedKeysMeta;
    body["encrypted_keys_format"] = "v2";
    auto posting = api.post(QStringLiteral("/encryption/messages/rewrap-keys"), std::move(body));
    co_await std::move(posting);
    Json sent = Json::object();
    sent["chatId"] = chatId;
    sent["messageId"] = toStd(messageId);
    sent["keyCount"] = static_cast<int64_t>(wrapped.encryptedKeys.size());
    sent["hasFileId"] = !fileId.isEmpty();
    remoteLogger().i(QStringLiteral("VOICE_FILE_REWRAP_REPAIR_SENT"), sent);
  } catch (const std::exception& error) {
    Json failed = Json::object();
    failed["chatId"] = chatId;
    failed["messageId"] = toStd(messageId);
    failed["error"] = toStd(errorText(error));
    remoteLogger().w(QStringLiteral("VOICE_FILE_REWRAP_REPAIR_FAILED"), std::nullopt, std::nullopt, failed);
  }
}

// Wraps an existing file key for a new set of members, as forwarding needs. Unlike encryption for
// sending, it has no plaintext way out: no recipients or no public keys at all raise a state
// error. It does not report single recipients for whom no key was found.
QCoro::Task<FileKeyWrapResult> MessageEncryptionService::wrapFileKeyForRecipients(QByteArray fileKey, ApiService& api,
                                                                                  const CurrentIdentity& identity,
                                                                                  Json members) {
  const auto currentUserId = currentUserIdOf(identity);
  const auto ids = recipientUserIds(members, currentUserId);
  if (ids.empty()) throw E2eError::state(QStringLiteral("Нет получателей для wrap key"));
  const auto keys = co_await resolveRecipientKeys(members, api, ids, currentUserId);
  if (keys.empty()) throw E2eError::state(QStringLiteral("Не удалось получить публичные ключи получателей"));
  co_return _encryption->wrapFileKeyForRecipients(fileKey, keys, false);
}

// Recovers the file key from its metadata without touching the file contents. Candidates for this
// device are tried in order and the first that unwraps wins. As no tag of the file is checked
// here, success says nothing about the file itself.
QCoro::Task<QByteArray> MessageEncryptionService::unwrapFileKeyFromMetadata(const CurrentIdentity& identity,
                                                                            Json encryptedKeys,
                                                                            Json encryptedKeysMeta) {
  const auto myUserId = currentUserIdOf(identity);
  const QString failureLine = QStringLiteral("⚠️ Не удалось получить device_id: ");
  auto readingDeviceId = _deviceIdOrNone(failureLine);
  const auto myDeviceId = co_await readingDeviceId;
  const QStringList candidates = resolveEncryptedKeysForDevice(encryptedKeys, encryptedKeysMeta, myUserId, myDeviceId);
  if (candidates.isEmpty()) throw E2eError::state(QStringLiteral("Encrypted key for текущего устройства не найден"));
  QString lastError;
  for (const QString& candidate : candidates) {
    try {
      auto unwrapping = _encryption->unwrapFileAesKey(candidate);
      QByteArray fileKey = co_await std::move(unwrapping);
      co_return fileKey;
    } catch (const std::exception& error) {
      lastError = errorText(error);
    }
  }
  // Carries the text of the last failure only; those of earlier candidates are overwritten in the
  // loop.
  throw E2eError::state(QStringLiteral("Не удалось unwrap AES key: ") + lastError);
}

}  // namespace tamrix
