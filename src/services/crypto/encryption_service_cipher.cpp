// The message and file cipher of EncryptionService (the key store is in encryption_service.cpp).
#include "logging/logger.h"
#include "logging/remote_logger_service.h"
#include "services/crypto/e2e_error.h"
#include "services/crypto/encryption_service.h"
#include "services/crypto/encryption_workers.h"
#include "services/crypto/rsa_key_text.h"

#include <algorithm>

namespace tamrix {

namespace {

// A diagnostic 32-bit FNV-1a hash of a key text; never a secret.
QString keyHash(const QString& keyText) {
  // A fixed word stands in for an empty key, so the log tells a recipient without a key text from
  // one whose text merely hashes to something.
  if (keyText.isEmpty()) return QStringLiteral("empty");
  uint32_t hash = 2166136261u;
  for (char c : keyText.toUtf8()) {
    // The cast matters where char is signed: without it a byte from 0x80 up would be sign-extended
    // and flip the upper 24 bits of the hash as well. The multiplication relies on unsigned 32-bit
    // wrap-around.
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  // Padded to eight hex digits so that hashes line up and compare as text: 0xabc becomes
  // "00000abc".
  return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

// Recipients in the JSON form that the worker calls take as parameters.
Json recipientsJson(const std::vector<ContactPublicKey>& recipients) {
  Json list = Json::array();
  for (const auto& r : recipients) list.push_back(r.toJson());
  return list;
}

// Metadata stored under the same key id as the wrapped key. Optional members that are not set are
// left out rather than written as null, so a reader has to test for their presence.
Json perDeviceMeta(const ContactPublicKey& r) {
  Json meta = Json::object();
  meta["version"] = r.version;
  meta["source"] = toStd(r.source);
  if (r.updatedAt) meta["updated_at"] = toStd(e2eIsoTime(*r.updatedAt));
  if (r.deviceId) meta["device_id"] = toStd(*r.deviceId);
  return meta;
}

// The variant for the path without device ids: it carries the contact's name and email in place of
// a device id, with the same rule that unset members are left out.
Json perUserMeta(const ContactPublicKey& r) {
  Json meta = Json::object();
  meta["version"] = r.version;
  meta["source"] = toStd(r.source);
  if (r.updatedAt) meta["updated_at"] = toStd(e2eIsoTime(*r.updatedAt));
  if (r.name) meta["name"] = toStd(*r.name);
  if (r.email) meta["email"] = toStd(*r.email);
  return meta;
}

// Brings a worker's key map to string values. Anything but an object gives an empty map, and an
// entry without a text form keeps its key id with an empty string, so later code can rely on
// finding strings.
Json keyMapInTextForm(const Json& value) {
  Json out = Json::object();
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it)
    out[it.key()] = toStd(e2eTextForm(it.value()).value_or(QString()));
  return out;
}

// The counterpart for metadata: an entry that is not an object becomes an empty object, so every
// key id maps to something that can be indexed by name.
Json metaMapCopy(const Json& value) {
  Json out = Json::object();
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it)
    out[it.key()] = it.value().is_object() ? it.value() : Json::object();
  return out;
}

// For log lines: the device id when there is a non-empty one, else the user id.
QString recipientLabel(const ContactPublicKey& r) {
  return r.deviceId && !r.deviceId->isEmpty() ? *r.deviceId : QString::number(r.userId);
}

}  // namespace

// Wraps a symmetric key with RSA-OAEP. Whatever std::exception the primitive throws leaves as an
// E2eError with a prefix naming the step, which the per-recipient handlers then put in their
// warnings.
QByteArray EncryptionService::rsaEncrypt(const QByteArray& keyBytes, const crypto::Pkey& publicKey) {
  try {
    return crypto::rsaOaepSha1Encrypt(publicKey, keyBytes);
  } catch (const std::exception& error) {
    throw E2eError::general(QStringLiteral("RSA encryption failed: ") + errorText(error));
  }
}

// Throws instead of returning an empty value when the key does not fit; the loops over the private
// keys depend on that to move on to the next key.
QByteArray EncryptionService::rsaDecrypt(const QByteArray& wrapped, const crypto::Pkey& privateKey) {
  try {
    return crypto::rsaOaepSha1Decrypt(privateKey, wrapped);
  } catch (const std::exception& error) {
    throw E2eError::general(QStringLiteral("RSA decryption failed: ") + errorText(error));
  }
}

// Turns the worker's JSON answer into the same struct the main-loop path fills. Being static, it
// can still be called after the service has been destroyed during the wait.
EncryptMessageResult EncryptionService::_encryptMessageResultFromMap(const Json& map) {
  EncryptMessageResult result;
  // A missing member, or one without a text form, reads as empty text instead of throwing.
  auto text = [&](const char* name) {
    auto it = map.find(name);
    return it == map.end() ? QString() : e2eTextForm(*it).value_or(QString());
  };
  result.encryptedText = text("encrypted_text");
  result.nonce = text("nonce");
  result.mac = text("mac");
  result.encryptedKeys = keyMapInTextForm(map.value("encrypted_keys", Json()));
  result.encryptedKeysMeta = metaMapCopy(map.value("encrypted_keys_meta", Json()));
  return result;
}

// Chooses between two key layouts. Without device ids the wrapped keys are stored by user id
// through encryptMessage; with them they are stored per device, on a worker or inline. An empty
// recipient list takes the first branch and ends in the exception encryptMessage throws when no
// key was wrapped.
QCoro::Task<EncryptMessageResult> EncryptionService::encryptMessageWithMeta(QString plaintext,
                                                                            std::vector<ContactPublicKey> recipients) {
  // The diagnostic events of this path are built only when the remote log keeps them: a busy chat
  // sends the same events for every message, and most of them fall to the rate limit.
  remoteLogger().i(QStringLiteral("E2E: encryptMessageWithMeta"), [&recipients] {
    Json ids = Json::array();
    for (const auto& r : recipients) ids.push_back(r.userId);
    return Json{{"recipients_count", recipients.size()}, {"recipient_ids", ids}};
  });
  // One non-empty device id is enough to switch the whole list. On the inline path, recipients 7
  // with device "a" and 8 without a device then give the key ids "7:a" and "8".
  const bool perDevice = std::any_of(recipients.begin(), recipients.end(),
                                     [](const ContactPublicKey& r) { return r.deviceId && !r.deviceId->isEmpty(); });
  if (!perDevice) {
    QStringList keys;
    std::vector<int64_t> userIds;
    for (const auto& r : recipients) {
      keys.append(r.publicKey);
      userIds.push_back(r.userId);
    }
    EncryptMessageResult result = co_await encryptMessage(plaintext, keys, userIds);
    // The metadata uses the bare user id, the same key id encryptMessage gives the wrapped keys.
    // It is built from the full recipient list, so a recipient whose key could not be wrapped
    // still has an entry here.
    Json meta = Json::object();
    for (const auto& r : recipients) meta[std::to_string(r.userId)] = perUserMeta(r);
    co_return result.copyWith(std::move(meta));
  }
  const size_t n = recipients.size();
  AppLogger::instance().d(QStringLiteral("🔐 Multi-device шифрование для %1 устройств...").arg(n));
  remoteLogger().i(QStringLiteral("E2E: Multi-device encryption"), [n] {
    return Json{{"devices", n}, {"offloaded", n > 1}};
  });
  // One event per recipient, with a short hash of the public key in place of its text, enough to
  // see which key was used.
  for (const auto& r : recipients) {
    remoteLogger().i(QStringLiteral("E2E: Encrypting for recipient"), [&r] {
      return Json{{"userId", r.userId},
                  {"deviceId", r.deviceId ? Json(toStd(*r.deviceId)) : Json(nullptr)},
                  {"keyHash", toStd(keyHash(r.publicKey))},
                  {"isVerified", r.isVerified},
                  {"source", toStd(r.source)}};
    });
  }
  // A single recipient skips the worker and is encrypted directly below.
  if (n > 1) {
    // The worker may answer after the service went: its result is still the caller's, but nothing
    // of the service is touched then.
    const std::weak_ptr<bool> alive = _alive;
    try {
      // The parameters are built as a self-contained JSON value and moved into the closure, so the
      // worker reads nothing from this coroutine or from the service.
      Json params{{"plaintext", toStd(plaintext)}, {"recipients", recipientsJson(recipients)}};
      // Made apart from the co_await: GCC 12 mishandles a capturing lambda inside the awaited expression.
      auto work = runOnEncryptionWorker([params = std::move(params)] { return encryptMessageOnWorker(params); });
      Json map = co_await std::move(work);
      // This check has to come straight after the wait and before any member is touched, since
      // `this` may be gone by now. The static conversion still works without the object.
      if (alive.expired()) co_return _encryptMessageResultFromMap(map);
      _lastPath = Path::worker;
      co_return _encryptMessageResultFromMap(map);
    } catch (const std::exception& error) {
      // With the service gone there is nothing left to run the fallback on, so the worker's error
      // goes to the caller.
      if (alive.expired()) throw;
      AppLogger::instance().w(QStringLiteral("⚠️ Worker encryption failed, falling back to main loop"),
                              std::nullopt, errorText(error));
      remoteLogger().w(QStringLiteral("E2E: Multi-device worker encryption failed"), errorText(error), std::nullopt,
                       Json{{"devices", n}});
    }
    // The fallback starts over from the plaintext with its own key and nonce; nothing of the
    // failed worker call is reused. The path is recorded after it succeeds, so if it throws, the
    // previous value stays.
    auto result = encryptMessageWithMetaInlineMultiDevice(plaintext, recipients);
    _lastPath = Path::mainLoopAfterWorkerFailure;
    co_return result;
  }
  auto result = encryptMessageWithMetaInlineMultiDevice(plaintext, recipients);
  _lastPath = Path::mainLoop;
  co_return result;
}

// Hybrid encryption: the text is sealed once with a random AES key, and that key is then wrapped
// for each recipient. All recipients share one ciphertext, nonce and tag, so a further device adds
// a wrapped key and metadata but no second copy of the text.
EncryptMessageResult EncryptionService::encryptMessageWithMetaInlineMultiDevice(
    const QString& plaintext, const std::vector<ContactPublicKey>& recipients) {
  // A fresh 256-bit key and 96-bit nonce for every message. AES-GCM loses its guarantees if a
  // nonce repeats under the same key, so neither may be cached or carried over to another message.
  const QByteArray messageKey = crypto::randomBytes(32);
  const QByteArray nonce = crypto::randomBytes(12);
  const auto sealed = crypto::aesGcmEncrypt(messageKey, nonce, plaintext.toUtf8());
  EncryptMessageResult result;
  for (const auto& r : recipients) {
    // The handler sits inside the loop so that one unusable public key costs that recipient alone.
    // Parsing and wrapping come before both map writes, so a recipient that fails there leaves
    // neither a key nor metadata.
    try {
      const QByteArray wrapped = rsaEncrypt(messageKey, pemToPublicKey(r.publicKey));
      std::string keyId = std::to_string(r.userId);
      // The key id is the user id, joined with the device id by a colon: user 7 on device "a"
      // gives "7:a". Two recipients with the same id share one slot and the later one wins.
      if (r.deviceId) keyId += ":" + toStd(*r.deviceId);
      result.encryptedKeys[keyId] = toStd(crypto::encodeBase64(wrapped));
      result.encryptedKeysMeta[keyId] = perDeviceMeta(r);
    } catch (const std::exception& error) {
      AppLogger::instance().w(
          QStringLiteral("⚠️ Не удалось зашифровать для устройства %1: %2")
              .arg(r.deviceId.value_or(QString()), errorText(error)));
    }
  }
  // Also reached with an empty recipient list. Throwing here keeps a ciphertext that nobody could
  // open from being returned.
  if (result.encryptedKeys.empty())
    throw E2eError::general(QStringLiteral("Не удалось зашифровать сообщение ни для одного устройства"));
  AppLogger::instance().d(
      QStringLiteral("✅ Multi-device: сообщение зашифровано для %1 устройств").arg(result.encryptedKeys.size()));
  result.encryptedText = crypto::encodeBase64(sealed.ciphertext);
  result.nonce = crypto::encodeBase64(nonce);
  result.mac = crypto::encodeBase64(sealed.tag);
  return result;
}

// The per-user form: publicKeys[i] belongs to userIds[i], and the wrapped keys are stored by bare
// user id. The metadata map stays empty; encryptMessageWithMeta adds it afterwards. The work runs
// without a worker and without suspending.
QCoro::Task<EncryptMessageResult> EncryptionService::encryptMessage(QString plaintext, QStringList publicKeys,
                                                                    std::vector<int64_t> userIds) {
  try {
    AppLogger::instance().d(QStringLiteral("🔐 Шифрование сообщения для %1 получателей...").arg(userIds.size()));
    const QByteArray messageKey = crypto::randomBytes(32);
    const QByteArray nonce = crypto::randomBytes(12);
    const auto sealed = crypto::aesGcmEncrypt(messageKey, nonce, plaintext.toUtf8());
    EncryptMessageResult result;
    for (qsizetype i = 0; i < publicKeys.size(); ++i) {
      // The lists may differ in length. With three keys and two user ids, index 2 gets an empty
      // id, which the check below turns into a logged, skipped entry; surplus user ids are
      // ignored.
      const QString userId = i < static_cast<qsizetype>(userIds.size()) ? QString::number(userIds[i]) : QString();
      try {
        if (userId.isEmpty()) throw E2eError::general(QStringLiteral("no user id for key %1").arg(i));
        const QByteArray wrapped = rsaEncrypt(messageKey, pemToPublicKey(publicKeys[i]));
        // Keyed by user alone, so a user listed twice ends up with the last key that could be
        // wrapped.
        result.encryptedKeys[toStd(userId)] = toStd(crypto::encodeBase64(wrapped));
      } catch (const std::exception& error) {
        AppLogger::instance().w(
            QStringLiteral("⚠️ Не удалось зашифровать для пользователя %1: %2")
                .arg(userId, errorText(error)));
      }
    }
    if (result.encryptedKeys.empty())
      throw E2eError::general(QStringLiteral("Не удалось зашифровать сообщение ни для одного получателя"));
    AppLogger::instance().d(
        QStringLiteral("✅ Сообщение зашифровано для %1 получателей").arg(result.encryptedKeys.size()));
    result.encryptedText = crypto::encodeBase64(sealed.ciphertext);
    result.nonce = crypto::encodeBase64(nonce);
    result.mac = crypto::encodeBase64(sealed.tag);
    _lastPath = Path::mainLoop;
    co_return result;
  } catch (const std::exception& error) {
    // Logged here and passed on unchanged: the bare throw keeps the original exception type.
    AppLogger::instance().e(QStringLiteral("❌ Ошибка шифрования сообщения"), errorText(error));
    throw;
  }
}

QCoro::Task<QString> EncryptionService::decryptMessage(QString encryptedText, QString nonce, QString mac,
                                                       QString wrappedKey, QByteArray additionalData) {
  remoteLogger().i(QStringLiteral("E2E: decryptMessage started"));
  // The keys are held in a local vector, so dropping the service's cache later does not disturb
  // the loop. Index 0 is treated as the current key, higher ones as archived.
  const std::vector<crypto::Pkey> keys = co_await getCachedParsedKeys();
  if (keys.empty()) {
    remoteLogger().e(QStringLiteral("E2E: No private keys found"));
    throw E2eError::general(QStringLiteral("Приватный ключ не найден"));
  }
  remoteLogger().i(QStringLiteral("E2E: Trying %1 keys").arg(keys.size()));
  QString lastError;
  // The payload does not say which key pair it was wrapped for, so the keys are tried in order
  // until one passes every step. Each failure, wrong key or malformed payload alike, is an
  // exception that leads to the next attempt.
  for (size_t i = 0; i < keys.size(); ++i) {
    try {
      auto wrapped = crypto::decodeBase64(wrappedKey);
      auto cipher = crypto::decodeBase64(encryptedText);
      auto iv = crypto::decodeBase64(nonce);
      auto tag = crypto::decodeBase64(mac);
      // Bad base64 fails the same way for every key, so the caller sees the general error after
      // the loop; this text survives only as the last error in the remote log.
      if (!wrapped || !cipher || !iv || !tag) throw E2eError::format(QStringLiteral("Invalid base64 in payload"));
      const QByteArray messageKey = rsaDecrypt(*wrapped, keys[i]);
      // The wrapped value comes with the payload and could hold any length; what follows expects
      // an AES-256 key.
      if (messageKey.size() != 32) throw E2eError::general(QStringLiteral("Message key is not 32 bytes"));
      // The additional data must equal what was authenticated at encryption, or the tag does not
      // match. The main-loop encryption here passes none, which corresponds to the empty default.
      auto plain = crypto::aesGcmDecrypt(messageKey, *iv, *cipher, *tag, additionalData);
      if (!plain) throw E2eError::general(QStringLiteral("AES-GCM tag mismatch"));
      // Stateless makes a multi-byte character cut off at the end count as an error instead of
      // being kept for a next call. ConvertInitialBom keeps a leading byte order mark as part of
      // the text, where the decoder would otherwise drop it.
      QStringDecoder decoder(QStringDecoder::Utf8,
                             QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
      // The explicit QString type forces the conversion at this point. The decoder call returns a
      // lazy object, and hasError() says nothing about the input until the conversion has run.
      QString text = decoder(*plain);
      if (decoder.hasError()) throw E2eError::format(QStringLiteral("Invalid UTF-8 in plaintext"));
      AppLogger::instance().d(i == 0 ? QStringLiteral("✅ Сообщение расшифровано ТЕКУЩИМ ключом")
                                     : QStringLiteral("✅ Сообщение расшифровано ключом из истории (#%1)").arg(i));
      co_return text;
    } catch (const std::exception& error) {
      lastError = errorText(error);
      if (i + 1 < keys.size())
        AppLogger::instance().d(
            QStringLiteral("⚠️ Ключ #%1 не подошел, пробуем следующий...").arg(i));
    }
  }
  AppLogger::instance().e(QStringLiteral("❌ Ни один из %1 ключей не смог расшифровать сообщение").arg(keys.size()));
  remoteLogger().e(QStringLiteral("E2E: ALL keys failed to decrypt!"), std::nullopt, std::nullopt,
                   Json{{"totalKeys", keys.size()},
                        {"encryptedKeyLen", wrappedKey.size()},
                        {"lastError", toStd(lastError.left(150))}});
  throw E2eError::general(QStringLiteral("Не удалось расшифровать сообщение ни одним из доступных ключей"));
}

QCoro::Task<Json> EncryptionService::decryptMessageBatch(Json messages, std::optional<int64_t> myUserId,
                                                         std::optional<QString> myDeviceId) {
  // Anything but a non-empty array gives an empty array, before any key is read.
  if (!messages.is_array() || messages.empty()) co_return Json::array();
  // Key texts rather than parsed keys, because the worker parameters are plain JSON.
  const QStringList pems = co_await getAllPrivateKeys();
  Json pemList = Json::array();
  for (const QString& pem : pems) pemList.push_back(toStd(pem));
  // One worker call per part so that a history batch spreads over the pool's threads.
  const size_t threads = static_cast<size_t>(std::max(1, encryptionWorkerPool().maxThreadCount()));
  // Rounded-up division with a floor of 8 messages per part. With 4 threads, 100 messages give
  // four parts of 25; 20 messages would give 5 each, so the floor applies and the parts are 8, 8
  // and 4.
  const size_t partSize = std::max<size_t>(8, (messages.size() + threads - 1) / threads);
  std::vector<Json> parts;
  for (size_t start = 0; start < messages.size(); start += partSize) {
    Json part = Json::array();
    for (size_t i = start; i < std::min(messages.size(), start + partSize); ++i) part.push_back(messages[i]);
    parts.push_back(std::move(part));
  }
  // All tasks are created before the first is awaited; awaiting inside this loop would run the
  // parts one after another. Each part is copied into its parameters, since the original is needed
  // again if its worker fails.
  std::vector<QCoro::Task<Json>> running;
  for (const Json& part : parts) {
    Json params{{"messages", part},
                {"privateKeysPem", pemList},
                {"myUserId", myUserId ? Json(*myUserId) : Json(nullptr)},
                {"myDeviceId", myDeviceId ? Json(toStd(*myDeviceId)) : Json(nullptr)}};
    running.push_back(runOnEncryptionWorker([params = std::move(params)] { return decryptMessagesOnWorker(params); }));
  }
  Json results = Json::array();
  // Loaded for the first failed part and reused for later ones; a batch without failures never
  // asks for the parsed keys.
  std::optional<std::vector<crypto::Pkey>> mainLoopKeys;
  // Awaiting in the order of creation keeps the results in message order, whichever worker
  // finishes first.
  for (size_t p = 0; p < running.size(); ++p) {
    bool workerFailed = false;
    try {
      Json decrypted = co_await std::move(running[p]);
      for (Json& item : decrypted) results.push_back(std::move(item));
    } catch (const std::exception& error) {
      AppLogger::instance().w(QStringLiteral("⚠️ Worker decryption failed, decrypting on the main loop"),
                              std::nullopt, errorText(error));
      // C++ does not allow co_await inside a catch handler, so the failure is noted here and the
      // keys are fetched after the handler has ended.
      workerFailed = true;
    }
    if (!workerFailed) continue;
    if (!mainLoopKeys) mainLoopKeys = co_await getCachedParsedKeys();
    for (const Json& message : parts[p])
      results.push_back(decryptMessageMapSync(message, *mainLoopKeys, myUserId, myDeviceId));
  }
  co_return results;
}

// --- files ---

QCoro::Task<EncryptFileResult> EncryptionService::encryptFile(QByteArray fileBytes,
                                                              std::vector<ContactPublicKey> recipients) {
  const qsizetype n = fileBytes.size();
  const size_t k = recipients.size();
  AppLogger::instance().d(QStringLiteral("🔐 Шифрование файла (%1 bytes) для %2 получателей...").arg(n).arg(k));
  // Either a large file or a second recipient is reason enough for the worker. For one recipient,
  // 262143 bytes stay on the main loop and 262144 go to the worker.
  if (n >= kFileWorkerThreshold || k > 1) {
    try {
      // The bytes are copied into the parameters, not moved, because the fallback below needs them
      // if the worker fails.
      EncryptFileParams params{fileBytes, recipientsJson(recipients)};
      // Made apart from the co_await: GCC 12 mishandles a capturing lambda inside the awaited expression.
      auto work = runOnEncryptionWorker([params = std::move(params)] { return encryptFileOnWorker(params); });
      EncryptFileWorkerResult worker = co_await std::move(work);
      EncryptFileResult result;
      result.encryptedBytes = std::move(worker.encryptedBytes);
      result.nonce = worker.nonce;
      result.mac = worker.mac;
      result.encryptedKeys = keyMapInTextForm(worker.encryptedKeys);
      result.encryptedKeysMeta = metaMapCopy(worker.encryptedKeysMeta);
      AppLogger::instance().d(
          QStringLiteral("✅ Файл зашифрован для %1 получателей/устройств").arg(result.encryptedKeys.size()));
      _lastPath = Path::worker;
      co_return result;
    } catch (const std::exception& error) {
      AppLogger::instance().w(QStringLiteral("⚠️ Worker file encryption failed, falling back to main loop"),
                              std::nullopt, errorText(error));
      remoteLogger().w(QStringLiteral("E2E: File worker encryption failed"), errorText(error), std::nullopt,
                       Json{{"bytes", n}, {"recipients", k}});
      // Unlike in encryptMessageWithMeta, the path is recorded before the fallback runs, so it
      // shows this value even when the fallback throws.
      _lastPath = Path::mainLoopAfterWorkerFailure;
    }
  } else {
    _lastPath = Path::mainLoop;
  }
  // Shared by small single-recipient files and by the fallback after a failed worker call. It
  // follows the scheme of the inline message path, with a new key and nonce for each file.
  try {
    const QByteArray fileKey = crypto::randomBytes(32);
    const QByteArray nonce = crypto::randomBytes(12);
    auto sealed = crypto::aesGcmEncrypt(fileKey, nonce, fileBytes);
    EncryptFileResult result;
    for (const auto& r : recipients) {
      try {
        const QByteArray wrapped = rsaEncrypt(fileKey, pemToPublicKey(r.publicKey));
        std::string keyId = std::to_string(r.userId);
        // An empty device id counts as none here: the key id is then the bare user id, without a
        // trailing colon.
        if (r.deviceId && !r.deviceId->isEmpty()) keyId += ":" + toStd(*r.deviceId);
        result.encryptedKeys[keyId] = toStd(crypto::encodeBase64(wrapped));
        result.encryptedKeysMeta[keyId] = perDeviceMeta(r);
      } catch (const std::exception& error) {
        AppLogger::instance().w(
            QStringLiteral("⚠️ Не удалось зашифровать для устройства %1: %2")
                .arg(recipientLabel(r), errorText(error)));
      }
    }
    if (result.encryptedKeys.empty())
      throw E2eError::general(QStringLiteral("Не удалось зашифровать файл ни для одного получателя"));
    AppLogger::instance().d(
        QStringLiteral("✅ Файл зашифрован для %1 получателей/устройств").arg(result.encryptedKeys.size()));
    result.encryptedBytes = std::move(sealed.ciphertext);
    result.nonce = crypto::encodeBase64(nonce);
    result.mac = crypto::encodeBase64(sealed.tag);
    co_return result;
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка шифрования файла"), errorText(error));
    throw;
  }
}

// Gives more recipients access to a file that is already encrypted. Only the file key is wrapped
// again, so the stored ciphertext, nonce and tag stay valid as they are.
FileKeyWrapResult EncryptionService::wrapFileKeyForRecipients(const QByteArray& fileKey,
                                                              const std::vector<ContactPublicKey>& recipients,
                                                              bool markAsRepair) {
  FileKeyWrapResult result;
  for (const auto& r : recipients) {
    try {
      const QByteArray wrapped = rsaEncrypt(QByteArray(fileKey), pemToPublicKey(r.publicKey));
      std::string keyId = std::to_string(r.userId);
      if (r.deviceId) keyId += ":" + toStd(*r.deviceId);
      Json meta = perDeviceMeta(r);
      if (markAsRepair) meta["repair"] = true;
      result.encryptedKeys[keyId] = toStd(crypto::encodeBase64(wrapped));
      result.encryptedKeysMeta[keyId] = std::move(meta);
    } catch (const std::exception& error) {
      AppLogger::instance().w(
          QStringLiteral(
              "⚠️ Не удалось переобернуть ключ для устройства %1: %2")
              .arg(recipientLabel(r), errorText(error)));
    }
  }
  // Failed recipients are left out, and the maps may be empty: unlike encryptFile this does not
  // throw when no key could be wrapped, so the caller has to check.
  return result;
}

QCoro::Task<DecryptFileResult> EncryptionService::decryptFileWithKey(QByteArray encryptedBytes, QString nonce,
                                                                     QString mac, QString wrappedKey) {
  AppLogger::instance().d(QStringLiteral("🔓 Расшифровка файла (%1 bytes)...").arg(encryptedBytes.size()));
  // Key texts are used here because each RSA step runs on a worker, which receives the key as
  // text. The order, current key first and then the archive, is what gives keyIndex its meaning.
  const QStringList keys = co_await getAllPrivateKeys();
  if (keys.isEmpty()) throw E2eError::general(QStringLiteral("Приватный ключ не найден"));
  AppLogger::instance().d(QStringLiteral("🔑 Пробуем расшифровать %1 ключами...").arg(keys.size()));
  for (qsizetype i = 0; i < keys.size(); ++i) {
    try {
      auto wrapped = crypto::decodeBase64(wrappedKey);
      auto iv = crypto::decodeBase64(nonce);
      auto tag = crypto::decodeBase64(mac);
      if (!wrapped || !iv || !tag) throw E2eError::format(QStringLiteral("Invalid base64 in file payload"));
      RsaDecryptWorkerParams params{*wrapped, keys[i]};
      // Made apart from the co_await: GCC 12 mishandles a capturing lambda inside the awaited expression.
      auto work = runOnEncryptionWorker([params = std::move(params)] { return rsaDecryptOnWorker(params); });
      // The RSA step suspends once per key tried; the AES decryption after it runs on the loop
      // that resumed this coroutine.
      const QByteArray fileKey = co_await std::move(work);
      auto plain = crypto::aesGcmDecrypt(fileKey, *iv, encryptedBytes, *tag);
      if (!plain) throw E2eError::general(QStringLiteral("AES-GCM tag mismatch"));
      AppLogger::instance().d(i == 0 ? QStringLiteral("✅ Файл расшифрован ТЕКУЩИМ ключом")
                                     : QStringLiteral("✅ Файл расшифрован ключом из истории (#%1)").arg(i));
      // The plain file key is returned along with the data, in the form wrapFileKeyForRecipients
      // takes, and the index tells whether an archived key was needed.
      co_return DecryptFileResult{std::move(*plain), fileKey, static_cast<int>(i)};
    } catch (const std::exception&) {
      if (i + 1 < keys.size())
        AppLogger::instance().d(
            QStringLiteral("⚠️ Ключ #%1 не подошел, пробуем следующий...").arg(i));
    }
  }
  AppLogger::instance().e(QStringLiteral("❌ Ни один из %1 ключей не смог расшифровать файл").arg(keys.size()));
  throw E2eError::general(QStringLiteral("Не удалось расшифровать файл ни одним из доступных ключей"));
}

// Recovers the file key without the file. There is no ciphertext to check against, so the first
// private key whose unwrap does not throw decides the result.
QCoro::Task<QByteArray> EncryptionService::unwrapFileAesKey(QString wrappedKey) {
  const QStringList keys = co_await getAllPrivateKeys();
  if (keys.isEmpty()) throw E2eError::general(QStringLiteral("Приватный ключ не найден"));
  QString lastError;
  for (const QString& pem : keys) {
    try {
      auto wrapped = crypto::decodeBase64(wrappedKey);
      if (!wrapped) throw E2eError::format(QStringLiteral("Invalid base64 in wrapped key"));
      RsaDecryptWorkerParams params{*wrapped, pem};
      auto work = runOnEncryptionWorker([params = std::move(params)] { return rsaDecryptOnWorker(params); });
      auto unwrapped = co_await std::move(work);
      co_return unwrapped;
    } catch (const std::exception& error) {
      lastError = errorText(error);
    }
  }
  // The message carries the error of the last key tried, which is the oldest archived one when
  // there is a history.
  throw E2eError::general(QStringLiteral("Не удалось unwrap AES key: ") + lastError);
}

}  // namespace tamrix
