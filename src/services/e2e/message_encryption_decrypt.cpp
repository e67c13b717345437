/*
 * Decrypts the encrypted entries of a message list and returns the list in its old order.
 * decryptMessages sets plain messages and binary attachments aside and hands the rest to
 * _decryptWork as one batch; mergeResults then puts the results back at their positions. Without
 * private keys the batch is skipped and its messages get a plaintext copy or a placeholder. If the
 * batch throws, decryptMessagesFallback goes through the whole list one message at a time. The
 * outcome is stored in the messages themselves, in "text", "decrypted" and the "decryption_"
 * fields.
 */
#include "logging/perf_trace.h"
#include "logging/remote_logger_service.h"
#include "services/account/device_id_helper.h"
#include "services/crypto/e2e_error.h"
#include "services/crypto/e2e_key_material.h"
#include "services/crypto/e2e_payload_extractor.h"
#include "services/crypto/encryption_workers.h"
#include "services/e2e/message_encryption_service.h"
#include "services/storage/current_identity.h"

// Decryption of message history: one worker batch, the marking of messages without own keys, and
// the main-loop fallback that also shows the plaintext copy a server may carry.
namespace tamrix {
namespace {

// Only the JSON boolean true counts. A number 1, the string "true" or a missing field makes the
// message plain, and the type check keeps get<bool> from throwing on them.
bool isEncrypted(const Json& message) {
  if (!message.is_object()) return false;
  auto it = message.find("encrypted");
  return it != message.end() && it->is_boolean() && it->get<bool>();
}

// Removes the marks of an earlier text attempt, so a file payload does not appear as a failed or
// pending text.
void markAsFilePayload(Json& message) {
  message["file_encrypted_payload"] = true;
  message.erase("decryption_error");
  message.erase("decryption_warning");
  message.erase("decryption_pending");
}

// Returns a reference into the map, or to a shared null when the key is missing, so callers can
// test the type without a separate lookup. The reference is valid only as long as the map's entry
// is.
const Json& memberOf(const Json& map, const char* key) {
  static const Json none;
  if (!map.is_object()) return none;
  auto it = map.find(key);
  return it == map.end() ? none : *it;
}

// The named reasons are decided first; another one, such as "exception", is refined by the
// message's "_last_error". If that text contains "keys", the placeholder says the key has changed,
// otherwise it reports a decryption error. The texts returned here begin with the lock sign, which
// extractLegacyText relies on to skip them.
QString placeholderFor(const QString& reason, const Json& message) {
  if (reason == QLatin1String("keychain_locked"))
    return QStringLiteral("🔒 Зашифровано (хранилище ключей временно недоступно)");
  if (reason == QLatin1String("missing_keys")) return QStringLiteral("🔒 Зашифровано (ключ не найден)");
  if (reason == QLatin1String("incomplete_payload")) return QStringLiteral("🔒 Зашифровано (неполные данные)");
  if (reason == QLatin1String("candidate_keys_failed")) return QStringLiteral("🔒 Зашифровано");
  const QString lastError = jsonString(memberOf(message, "_last_error")).value_or(QString());
  if (lastError.contains(QStringLiteral("ключей")) || lastError.contains(QLatin1String("keys"))) {
    return QStringLiteral("🔒 Зашифровано (ключ изменился)");
  }
  return QStringLiteral("🔒 Зашифровано (ошибка расшифровки)");
}

Json optionalText(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(nullptr); }
Json optionalNumber(const std::optional<int64_t>& value) { return value ? Json(*value) : Json(nullptr); }
QString optionalNumberText(const std::optional<int64_t>& value) { return value ? QString::number(*value) : QString(); }
QString noKeysLine(bool locked) {
  return locked ? QStringLiteral(
                      "⚠️ Keychain временно недоступен, используем отложенную "
                      "дешифровку")
                : QStringLiteral("⚠️ Нет приватных ключей для расшифровки");
}
// A locked keychain overrides the given reason, because applyDecryptionFallback marks a message as
// pending for that reason alone.
QString lockedReason(bool locked, const QString& otherwise) {
  return locked ? QStringLiteral("keychain_locked") : otherwise;
}
// Empty for a format other than "v3", so the additional data takes part in decryption for "v3"
// messages alone.
QByteArray additionalDataOf(const Json& message) {
  if (jsonString(memberOf(message, "encrypted_keys_format")) != QStringLiteral("v3")) return {};
  return computeMessageAad(message);
}

}  // namespace

// The order of the names is their priority, and the first usable one wins, trimmed. Skipping texts
// that start with the lock sign keeps a placeholder from an earlier attempt from passing as the
// original: with "text" set to "🔒 Зашифровано" and "body" to " hi ", the result is "hi".
std::optional<QString> MessageEncryptionService::extractLegacyText(const Json& message) {
  for (const char* key : {"legacy_text", "plain_text", "text", "body", "content", "message", "preview", "raw_text"}) {
    const Json& value = memberOf(message, key);
    if (!value.is_string()) continue;
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (text.isEmpty() || text.startsWith(QStringLiteral("🔒"))) continue;
    return text;
  }
  return std::nullopt;
}

// Writes the outcome for a message that could not be decrypted. With a plaintext copy the message
// is readable, so it carries a warning and no error, while "decrypted" stays false and
// "legacy_plaintext" tells where the text came from. Without a copy, or with a blank one, it gets
// a placeholder and the error mark.
void MessageEncryptionService::applyDecryptionFallback(Json& message, const std::optional<QString>& plaintextCopy,
                                                       const QString& reason) {
  const bool hasCopy = plaintextCopy && !plaintextCopy->trimmed().isEmpty();
  if (hasCopy) {
    message["text"] = toStd(*plaintextCopy);
    message["decrypted"] = false;
    message["legacy_plaintext"] = true;
    message["decryption_warning"] = toStd(reason);
    message.erase("decryption_error");
  } else {
    message["text"] = toStd(placeholderFor(reason, message));
    message["decryption_error"] = true;
    message["decryption_warning"] = toStd(reason);
  }
  // The pending mark is set or erased on each call, so one left by an earlier locked keychain does
  // not outlive a different failure.
  if (reason == QLatin1String("keychain_locked")) {
    message["decryption_pending"] = true;
  } else {
    message.erase("decryption_pending");
  }
  LeveledLogger(QStringLiteral("MessageEncryptionService"))
      .fine(QStringLiteral("Decryption fallback for message %1 (reason: %2, hasFallback: %3)")
                .arg(e2eTextForm(memberOf(message, "id")).value_or(QString()), reason,
                     hasCopy ? QStringLiteral("true") : QStringLiteral("false")));
}

// Results hold entries for the sent positions only, in the same order, so one running index is
// enough. Input [A, B, C] with sent [true, false, true] and results [a, c] gives [a, B, c]; with
// results [a] the unanswered C stays as it was.
Json MessageEncryptionService::mergeResults(const Json& input, const Json& results, const std::vector<bool>& sent) {
  Json merged = Json::array();
  size_t next = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    if (i < sent.size() && sent[i] && results.is_array() && next < results.size()) {
      merged.push_back(results[next++]);
    } else {
      merged.push_back(input[i]);
    }
  }
  return merged;
}

namespace {

Json spanFields(int64_t count, int64_t encrypted, const char* method) {
  Json fields = Json::object();
  fields["count"] = count;
  fields["encrypted"] = encrypted;
  fields["method"] = method;
  return fields;
}

// Wraps a finished value in a task, because decryptMessages is a plain function and cannot
// co_return. The list is taken by value so that the coroutine frame owns it.
QCoro::Task<Json> readyList(Json messages) { co_return messages; }

}  // namespace

// Not a coroutine itself: the identity is read before _decryptWork starts, so the reference need
// not outlive this call. The lists are moved into that coroutine, which then owns them across its
// suspensions. Input that is empty or not an array yields an empty array, before a trace is
// started.
QCoro::Task<Json> MessageEncryptionService::decryptMessages(Json messages, const CurrentIdentity& identity) {
  if (!messages.is_array() || messages.empty()) return readyList(Json::array());
  Json start = Json::object();
  start["count"] = static_cast<int64_t>(messages.size());
  PerfTrace::start(QStringLiteral("decrypt_messages"), start);

  Json work = Json::array();
  std::vector<bool> sent(messages.size(), false);
  for (size_t i = 0; i < messages.size(); ++i) {
    Json& message = messages[i];
    if (!isEncrypted(message)) continue;
    // The mark is set in the original list and the entry is not sent, so the merge carries it
    // through unchanged.
    if (e2eLooksLikeBinaryEncryptedAttachment(message)) {
      markAsFilePayload(message);
      continue;
    }
    // Copied, not moved, because the original is needed again if the batch fails or returns too
    // few results.
    work.push_back(message);
    sent[i] = true;
  }
  if (work.empty()) {
    PerfTrace::end(QStringLiteral("decrypt_messages"), spanFields(static_cast<int64_t>(messages.size()), 0, "none"));
    return readyList(std::move(messages));
  }
  return _decryptWork(std::move(messages), std::move(work), std::move(sent), currentUserIdOf(identity));
}

// Runs the batch for the collected messages. Each way out by co_return ends the trace begun in
// decryptMessages, with a method name that tells which path was taken.
QCoro::Task<Json> MessageEncryptionService::_decryptWork(Json messages, Json work, std::vector<bool> sent,
                                                         std::optional<int64_t> myUserId) {
  const int64_t count = static_cast<int64_t>(messages.size());
  const int64_t encrypted = static_cast<int64_t>(work.size());

  const std::optional<QString> myDeviceId = co_await _deviceIdOrWarn();
  // User 7 with device "abc" gives "7:abc"; when both are unknown only ":" remains.
  const QString keyLookup = optionalNumberText(myUserId) + QLatin1Char(':') + myDeviceId.value_or(QString());
  Json startEvent = Json::object();
  startEvent["count"] = encrypted;
  startEvent["myUserId"] = optionalNumber(myUserId);
  startEvent["myDeviceId"] = optionalText(myDeviceId);
  startEvent["keyLookup"] = toStd(keyLookup);
  remoteLogger().i(QStringLiteral("DECRYPT: start"), startEvent);

  const QStringList privateKeys = co_await _encryption->getAllPrivateKeys();
  if (privateKeys.isEmpty()) {
    // Tells keys that are out of reach for the moment from keys that do not exist; the first case
    // leaves the messages marked as pending.
    const bool locked = _encryption->keychainTemporarilyUnavailable();
    _log.warning(noKeysLine(locked));
    const QString reason = lockedReason(locked, QStringLiteral("missing_keys"));
    for (Json& message : work) applyDecryptionFallback(message, extractLegacyText(message), reason);
    PerfTrace::end(QStringLiteral("decrypt_messages"), spanFields(count, encrypted, "fallback_no_keys"));
    co_return mergeResults(messages, work, sent);
  }

  Json results;
  bool workerFailed = false;
  try {
    results = co_await _encryption->decryptMessageBatch(work, myUserId, myDeviceId);
  } catch (const std::exception& error) {
    remoteLogger().e(QStringLiteral("DECRYPT: worker_failed"), errorText(error));
    _log.warning(QStringLiteral("⚠️ Дешифровка в фоне не удалась, расшифровываю в основном "
                                "потоке"),
                 errorText(error));
    // co_await is not allowed inside a catch handler, so the flag carries the failure out to where
    // the fallback can be awaited.
    workerFailed = true;
  }
  if (workerFailed) {
    // Gets the whole list instead of the batch, since the fallback passes plain messages through
    // itself. Attachments marked earlier are simply marked again.
    Json fallback = co_await decryptMessagesFallback(messages, myUserId, myDeviceId);
    PerfTrace::end(QStringLiteral("decrypt_messages"), spanFields(count, encrypted, "fallback_sync"));
    co_return fallback;
  }

  // The counters need not add up to the total. Three results, one decrypted, one with both an
  // error and a pending mark and one with neither, give ok 1, fail 1, pending 1 and total 3.
  int64_t ok = 0;
  int64_t failed = 0;
  int64_t pending = 0;
  for (const Json& result : results) {
    const bool decrypted = memberOf(result, "decrypted") == Json(true);
    if (decrypted) ++ok;
    if (!decrypted && result.is_object() && result.contains("decryption_error")) ++failed;
    if (memberOf(result, "decryption_pending") == Json(true)) ++pending;
  }
  Json done = Json::object();
  done["total"] = static_cast<int64_t>(results.size());
  done["ok"] = ok;
  done["fail"] = failed;
  done["pending"] = pending;
  remoteLogger().i(QStringLiteral("DECRYPT: done"), done);
  PerfTrace::end(QStringLiteral("decrypt_messages"), spanFields(count, encrypted, "worker_batch"));
  co_return mergeResults(messages, results, sent);
}

// Decrypts one message after another on the caller's side. Each encrypted message has its own try
// block, so a failure turns into a fallback text for that message and the loop goes on. Every
// input entry is pushed once, which keeps length and order.
QCoro::Task<Json> MessageEncryptionService::decryptMessagesFallback(Json messages, std::optional<int64_t> myUserId,
                                                                    std::optional<QString> myDeviceId) {
  Json out = Json::array();
  if (!messages.is_array()) co_return out;
  for (Json& message : messages) {
    if (!isEncrypted(message)) {
      out.push_back(std::move(message));
      continue;
    }
    if (e2eLooksLikeBinaryEncryptedAttachment(message)) {
      markAsFilePayload(message);
      out.push_back(std::move(message));
      continue;
    }
    try {
      const QStringList candidates = resolveEncryptedKeysForDevice(
          memberOf(message, "encrypted_keys"), memberOf(message, "encrypted_keys_meta"), myUserId, myDeviceId);
      Json context = Json::object();
      context["candidateCount"] = static_cast<int64_t>(candidates.size());
      context["myUserId"] = optionalNumber(myUserId);
      context["myDeviceId"] = optionalText(myDeviceId);
      // Without a user id the message is treated as having no key, even if candidates were found.
      if (candidates.isEmpty() || !myUserId) {
        remoteLogger().w(QStringLiteral("DECRYPT_FB: missing_keys"), std::nullopt, std::nullopt, context);
        applyDecryptionFallback(message, extractLegacyText(message), QStringLiteral("missing_keys"));
        out.push_back(std::move(message));
        continue;
      }
      const E2eCipherTriplet triplet = e2ePickCiphertextNonceMacForTextDecrypt(message);
      // Must come before the key loop, which dereferences the three optional parts.
      if (!triplet.isComplete()) {
        applyDecryptionFallback(message, extractLegacyText(message), QStringLiteral("incomplete_payload"));
        out.push_back(std::move(message));
        continue;
      }
      const QByteArray aad = additionalDataOf(message);
      std::optional<QString> plaintext;
      std::optional<QString> lastError;
      // Candidates are tried in order until one opens the message. A wrong key shows up as an
      // exception, so that is expected here, and only the last error is kept for the log.
      for (const QString& candidate : candidates) {
        try {
          auto attempt = _encryption->decryptMessage(*triplet.ciphertext, *triplet.nonce, *triplet.mac, candidate, aad);
          plaintext = co_await std::move(attempt);
          break;
        } catch (const std::exception& error) {
          lastError = errorText(error);
        }
      }
      // Tests whether a plaintext was set, not whether it has characters: a message that decrypts
      // to an empty text is a success.
      if (!plaintext) {
        Json event = context;
        event["lastError"] = optionalText(lastError);
        remoteLogger().w(QStringLiteral("DECRYPT_FB: candidates_failed"), std::nullopt, std::nullopt, event);
        applyDecryptionFallback(message, extractLegacyText(message), QStringLiteral("candidate_keys_failed"));
      } else {
        message["text"] = toStd(*plaintext);
        message["decrypted"] = true;
        // Clears what an earlier failed attempt may have left, or the decrypted message would
        // still look broken.
        message.erase("decryption_error");
        message.erase("decryption_warning");
        message.erase("decryption_pending");
      }
    } catch (const std::exception&) {
      // Reached by errors outside the key loop, such as unreadable key metadata. A locked keychain
      // is reported as such, so the message stays pending.
      applyDecryptionFallback(message, extractLegacyText(message),
                              lockedReason(_encryption->keychainTemporarilyUnavailable(), QStringLiteral("exception")));
    }
    out.push_back(std::move(message));
  }
  co_return out;
}

// An unreadable device id is logged and becomes nullopt, so decryption continues and the key
// lookup runs without it.
QCoro::Task<std::optional<QString>> MessageEncryptionService::_deviceIdOrWarn() {
  try {
    const QString id = co_await _deviceIds.getDeviceId();
    co_return id;
  } catch (const std::exception& error) {
    _log.warning(QStringLiteral("⚠️ Не удалось получить device_id: ") + errorText(error));
  }
  co_return std::nullopt;
}

// Opens one ciphertext with the first candidate key that yields text, and returns nullopt when
// none does. Errors are swallowed without a log line, so the caller cannot tell a missing key from
// a wrong one. The identity is read before the first suspension.
QCoro::Task<std::optional<QString>> MessageEncryptionService::decryptE2ePlaintextBundle(const CurrentIdentity& identity,
                                                                                        Json encryptedKeys,
                                                                                        Json encryptedKeysMeta,
                                                                                        QString ciphertext, QString mac,
                                                                                        QString nonce) {
  const auto myUserId = currentUserIdOf(identity);
  std::optional<QString> myDeviceId;
  try {
    myDeviceId = co_await _deviceIds.getDeviceId();
  } catch (const std::exception&) {
  }
  // Anything but an object is replaced by null before the key lookup.
  if (!encryptedKeys.is_object()) encryptedKeys = Json();
  if (!encryptedKeysMeta.is_object()) encryptedKeysMeta = Json();
  const QStringList candidates = resolveEncryptedKeysForDevice(encryptedKeys, encryptedKeysMeta, myUserId, myDeviceId);
  for (const QString& candidate : candidates) {
    try {
      auto attempt = _encryption->decryptMessage(ciphertext, nonce, mac, candidate);
      const QString plain = co_await std::move(attempt);
      // An empty plaintext counts as a miss here and the next candidate is tried, unlike in
      // decryptMessagesFallback.
      if (!plain.isEmpty()) co_return plain;
    } catch (const std::exception&) {
    }
  }
  co_return std::nullopt;
}

void MessageEncryptionService::clearLocalKeyCache() { _encryption->clearKeyCache(true); }

}  // namespace tamrix
