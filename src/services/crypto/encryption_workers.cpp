/*
 * Seals messages and files with AES-GCM under a fresh 32-byte key, wraps that key with RSA for
 * each recipient device, and reverses this for batches of received messages. Both encrypt entries
 * go through sealForRecipientMaps and throw when it returns no wrapped key. Batch decryption
 * parses the private keys once, then decryptMessageMapSync tries the user's wrapped keys against
 * them through decryptMessageSync, where an empty optional means "try the next pair". The worker
 * pool and an atomic count of injected failures are shared between threads.
 */
#include "services/crypto/encryption_workers.h"

#include "services/crypto/contact_public_key.h"
#include "services/crypto/e2e_key_material.h"
#include "services/crypto/e2e_payload_extractor.h"
#include "services/crypto/rsa_key_text.h"
#include "utils/type_helpers.h"

#include <QStringDecoder>

#include <atomic>

namespace tamrix {

namespace {

// Atomic because the count is set on one thread and taken down on the pool's threads.
std::atomic<int> gInjectedFailures{0};

// A missing member, or a `map` that is no object, reads as a shared static null, so lookups need
// no checks. Otherwise the reference points into `map`, which must outlive it.
const Json& field(const Json& map, const char* name) {
  static const Json kNull;
  if (!map.is_object()) return kNull;
  auto it = map.find(name);
  return it == map.end() ? kNull : *it;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
  // Stateless makes a sequence cut off at the end count as an error instead of being held for a
  // next call; ConvertInitialBom keeps a leading BOM as a character of the text.
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  // The decoder converts when its result is assigned to the QString, so hasError() means something
  // only after this line.
  QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// One ciphertext for everyone. `keys` and `meta` share their key ids, and empty `keys` tells the
// caller that nobody could open the result.
struct SealedForRecipients {
  crypto::GcmSealed sealed;
  QByteArray nonce;
  Json keys = Json::object();
  Json meta = Json::object();
};

// The per-device steps on recipient maps, as the worker runs them: lenient reads, failing
// recipients skipped without a log line (the worker has no logger).
SealedForRecipients sealForRecipientMaps(const QByteArray& plaintext, const Json& recipients) {
  SealedForRecipients out;
  // Key and nonce are drawn anew on each call, since GCM must not see the same pair for two
  // plaintexts.
  const QByteArray messageKey = crypto::randomBytes(32);
  out.nonce = crypto::randomBytes(12);
  // Stands outside the loop's try: a failure here ends the call, while a failing recipient costs
  // only that recipient.
  out.sealed = crypto::aesGcmEncrypt(messageKey, out.nonce, plaintext);
  if (!recipients.is_array()) return out;
  for (const Json& recipient : recipients) {
    try {
      auto userId = safeInt(field(recipient, "user_id"));
      if (!userId) continue;
      auto keyText = e2eTextForm(field(recipient, "public_key"));
      if (!keyText || keyText->isEmpty()) continue;
      const QByteArray wrapped = crypto::rsaOaepSha1Encrypt(RsaKeyText::parsePublic(*keyText), messageKey);
      const Json& device = field(recipient, "device_id");
      // User 42 on device "A1" becomes "42:A1", and without a device plain "42". A later recipient
      // with the same id replaces the earlier one.
      std::string keyId = std::to_string(*userId);
      if (!device.is_null()) keyId += ":" + toStd(e2eTextForm(device).value_or(QString()));
      Json meta = Json::object();
      meta["version"] = safeInt(field(recipient, "version")).value_or(1);
      if (auto source = e2eTextForm(field(recipient, "source"))) meta["source"] = toStd(*source);
      if (auto updated = e2eTextForm(field(recipient, "updated_at"))) meta["updated_at"] = toStd(*updated);
      if (!device.is_null()) meta["device_id"] = toStd(e2eTextForm(device).value_or(QString()));
      // Both maps are written last, after the wrap and the metadata reads, so a recipient that
      // throws on the way leaves no entry in either.
      out.keys[keyId] = toStd(crypto::encodeBase64(wrapped));
      out.meta[keyId] = std::move(meta);
    } catch (const std::exception&) {
      continue;
    }
  }
  return out;
}

}  // namespace

Json EncryptFileParams::toMap() const {
  const auto* data = reinterpret_cast<const uint8_t*>(fileBytes.constData());
  return Json{{"file_bytes", Json::binary(std::vector<uint8_t>(data, data + fileBytes.size()))},
              {"recipients", recipients}};
}

EncryptFileParams EncryptFileParams::fromMap(const Json& map) {
  EncryptFileParams params;
  const Json& bytes = field(map, "file_bytes");
  if (bytes.is_binary()) {
    const auto& data = bytes.get_binary();
    params.fileBytes = QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  } else if (bytes.is_array()) {
    params.fileBytes.reserve(static_cast<qsizetype>(bytes.size()));
    // The mask keeps the low eight bits (256 gives 0, -1 gives 255), and each element adds one
    // byte, so the length matches the list.
    for (const Json& b : bytes) params.fileBytes.append(static_cast<char>(safeIntOr(b, 0) & 0xff));
  }
  const Json& recipients = field(map, "recipients");
  params.recipients = recipients.is_array() ? recipients : Json::array();
  return params;
}

Json RsaDecryptWorkerParams::toMap() const {
  Json list = Json::array();
  // Through uint8_t first: where char is signed, byte 0xff would otherwise enter the list as -1
  // instead of 255.
  for (char c : encrypted) list.push_back(static_cast<uint8_t>(c));
  return Json{{"encrypted", list}, {"pem", toStd(pem)}};
}

RsaDecryptWorkerParams RsaDecryptWorkerParams::fromMap(const Json& map) {
  RsaDecryptWorkerParams params;
  const Json& bytes = field(map, "encrypted");
  // Takes the integer list that toMap writes; a binary value is not an array here and leaves
  // `encrypted` empty.
  if (bytes.is_array())
    for (const Json& b : bytes) params.encrypted.append(static_cast<char>(safeIntOr(b, 0) & 0xff));
  params.pem = jsonString(field(map, "pem")).value_or(QString());
  return params;
}

Json encryptMessageOnWorker(const Json& params) {
  const QString plaintext = jsonString(field(params, "plaintext")).value_or(QString());
  auto sealed = sealForRecipientMaps(plaintext.toUtf8(), field(params, "recipients"));
  // One wrapped key is enough to go on; recipients that were skipped are not reported to the
  // caller.
  if (sealed.keys.empty())
    throw E2eError::general(QStringLiteral("Не удалось зашифровать сообщение ни для одного устройства"));
  Json result = Json::object();
  result["encrypted_text"] = toStd(crypto::encodeBase64(sealed.sealed.ciphertext));
  result["nonce"] = toStd(crypto::encodeBase64(sealed.nonce));
  result["mac"] = toStd(crypto::encodeBase64(sealed.sealed.tag));
  result["encrypted_keys"] = std::move(sealed.keys);
  result["encrypted_keys_meta"] = std::move(sealed.meta);
  return result;
}

EncryptFileWorkerResult encryptFileOnWorker(const EncryptFileParams& params) {
  auto sealed = sealForRecipientMaps(params.fileBytes, params.recipients);
  if (sealed.keys.empty())
    throw E2eError::general(QStringLiteral("Не удалось зашифровать файл ни для одного получателя"));
  EncryptFileWorkerResult result;
  // The file's ciphertext stays raw bytes, unlike the message entry's base64 text; nonce and tag
  // are base64 in both.
  result.encryptedBytes = std::move(sealed.sealed.ciphertext);
  result.nonce = crypto::encodeBase64(sealed.nonce);
  result.mac = crypto::encodeBase64(sealed.sealed.tag);
  result.encryptedKeys = std::move(sealed.keys);
  result.encryptedKeysMeta = std::move(sealed.meta);
  return result;
}

// Chat 7, author 42 and id 100 hash "7:42:100". `message_id` stands in only when `id` is absent or
// null, and an absent part leaves its place empty with the colons kept.
QByteArray computeMessageAad(const Json& message) {
  auto part = [&](const char* name) { return e2eTextForm(field(message, name)).value_or(QString()); };
  const QString id = field(message, "id").is_null() ? part("message_id") : part("id");
  return crypto::sha256((part("chat_id") + QLatin1Char(':') + part("author_id") + QLatin1Char(':') + id).toUtf8());
}

// Bad base64, a failed unwrap, a tag mismatch and invalid UTF-8 all end as nullopt, so the caller
// can simply go on. An empty message is still a success: the optional then holds an empty string.
std::optional<QString> decryptMessageSync(const QString& wrappedKey, const QString& ciphertext, const QString& nonce,
                                          const QString& mac, const crypto::Pkey& privateKey, const QByteArray& aad) {
  try {
    auto wrapped = crypto::decodeBase64(wrappedKey);
    auto cipher = crypto::decodeBase64(ciphertext);
    auto iv = crypto::decodeBase64(nonce);
    auto tag = crypto::decodeBase64(mac);
    if (!wrapped || !cipher || !iv || !tag) return std::nullopt;
    const QByteArray messageKey = crypto::rsaOaepSha1Decrypt(privateKey, *wrapped);
    // sealForRecipientMaps wraps 32-byte keys, so another length cannot be a message key.
    if (messageKey.size() != 32) return std::nullopt;
    auto plain = crypto::aesGcmDecrypt(messageKey, *iv, *cipher, *tag, aad);
    if (!plain) return std::nullopt;
    return strictUtf8(*plain);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Works on a copy and reports each failure inside it, so one bad message does not stop the batch.
// A message that is no object yields an object with just the outcome members.
Json decryptMessageMapSync(const Json& message, const std::vector<crypto::Pkey>& privateKeys,
                           const std::optional<int64_t>& myUserId, const std::optional<QString>& myDeviceId) {
  Json out = message.is_object() ? message : Json::object();
  auto mark = [&](const QString& text) {
    out["text"] = toStd(text);
    out["decryption_error"] = true;
    return out;
  };
  try {
    if (privateKeys.empty()) return mark(e2e_batch_text::noKeys);
    QStringList candidates;
    if (myUserId) {
      auto combined = combineEncryptedKeySourcesMessagingStyle(field(message, "encrypted_keys"),
                                                               field(message, "encrypted_keys_meta"));
      if (combined) candidates = wrappedKeyCandidatesForUser(*combined, *myUserId, myDeviceId);
    }
    // Also reached when `myUserId` is absent, because candidates are looked up only for a known
    // user.
    if (candidates.isEmpty()) return mark(e2e_batch_text::noOwnKey);
    const E2eCipherTriplet triplet = e2ePickCiphertextNonceMacForTextDecrypt(message);
    if (!triplet.isComplete()) return mark(e2e_batch_text::incomplete);
    const Json& format = field(message, "encrypted_keys_format");
    // Computed once for all attempts. GCM authenticates these bytes, so a "v3" message whose chat,
    // author or id differs from what was sealed fails with the right key too.
    const QByteArray aad =
        format.is_string() && format.get<std::string>() == "v3" ? computeMessageAad(message) : QByteArray();
    for (const QString& candidate : candidates) {
      // Each candidate meets each key until one opens: two candidates and three keys cost at most
      // six RSA unwraps.
      for (const crypto::Pkey& key : privateKeys) {
        if (auto text = decryptMessageSync(candidate, *triplet.ciphertext, *triplet.nonce, *triplet.mac, key, aad)) {
          out["text"] = toStd(*text);
          out["decrypted"] = true;
          // Marks left by an earlier failed or pending attempt must go, or the opened message
          // would still carry them.
          out.erase("decryption_error");
          out.erase("decryption_warning");
          out.erase("decryption_pending");
          return out;
        }
      }
    }
    return mark(e2e_batch_text::keyMismatch);
  } catch (const std::exception&) {
    return mark(e2e_batch_text::failed);
  }
}

Json decryptMessagesOnWorker(const Json& params) {
  const Json& userId = field(params, "myUserId");
  const Json& deviceId = field(params, "myDeviceId");
  // A wrongly typed id, such as the text "5", fails the whole batch, whereas an unreadable key or
  // message costs only itself.
  if (!userId.is_null() && !userId.is_number_integer() && !userId.is_number_unsigned())
    throw E2eError::general(QStringLiteral("myUserId must be an integer or null"));
  if (!deviceId.is_null() && !deviceId.is_string())
    throw E2eError::general(QStringLiteral("myDeviceId must be a text or null"));
  std::optional<int64_t> myUserId;
  if (!userId.is_null()) myUserId = userId.get<int64_t>();
  std::optional<QString> myDeviceId = jsonString(deviceId);

  std::vector<crypto::Pkey> keys;
  const Json& pems = field(params, "privateKeysPem");
  if (pems.is_array()) {
    for (const Json& pem : pems) {
      if (!pem.is_string()) continue;
      // A key that does not parse is dropped and the rest still serve; with none left, each
      // message gets the noKeys text.
      try {
        keys.push_back(RsaKeyText::parsePrivate(toQString(pem.get<std::string>())));
      } catch (const std::exception&) {
      }
    }
  }
  Json results = Json::array();
  const Json& messages = field(params, "messages");
  if (!messages.is_array()) return results;
  for (const Json& message : messages) results.push_back(decryptMessageMapSync(message, keys, myUserId, myDeviceId));
  return results;
}

// Failures propagate from here, unlike in decryptMessageSync; the unprefixed parser keeps its own
// wording in the error.
QByteArray rsaDecryptOnWorker(const RsaDecryptWorkerParams& params) {
  const crypto::Pkey key = RsaKeyText::parsePrivateUnprefixed(params.pem);
  return crypto::rsaOaepSha1Decrypt(key, params.encrypted);
}

QThreadPool& encryptionWorkerPool() {
  // Created on first use and never deleted, so no pool destructor waits for running jobs at exit.
  // At least two threads, even on one core, let a short job run beside a long one.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool();
    p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    p->setExpiryTimeout(30000);
    return p;
  }();
  return *pool;
}

// Replaces the remaining count instead of adding to it; 0 turns injection off.
void injectEncryptionWorkerFailures(int count) { gInjectedFailures.store(count); }

bool takeInjectedEncryptionWorkerFailure() {
  int current = gInjectedFailures.load();
  while (current > 0) {
    // A failed exchange reloads `current`, and the loop checks it again. With a count of 1 and two
    // workers racing, exactly one gets true and the count never drops below 0.
    if (gInjectedFailures.compare_exchange_weak(current, current - 1)) return true;
  }
  return false;
}

}  // namespace tamrix
