// The end-to-end signaling envelope: this device's registration check, the short-lived recipient
// cache per target, sealing, opening with the sender binding, and the fingerprint signature check.
#include "calls/keys/call_encryption_manager.h"
#include "calls/keys/call_key_wire.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/crypto/encryption_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/storage/current_identity.h"

namespace tamrix {
namespace {

QString encryptionSignalingErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// Serves log lines only. Values that textAt gives no text for are shown as raw JSON, so an odd
// sender_id still appears in the log.
QString senderText(const Json& payload) {
  if (!payload.contains("sender_id") || payload["sender_id"].is_null()) return QStringLiteral("null");
  return callkeys::textAt(payload, "sender_id").value_or(QString::fromUtf8(dumpJson(payload["sender_id"])));
}

}  // namespace

// Sealing and opening both build the bytes here, so a change breaks verification against peers
// that use the old layout. Cipher text AB, nonce CD, sender 7 and target 9 give
// "e2e_signaling:v1", AB, CD, 7 and 9 joined by line feeds. The separators keep sender 1 with
// target 23 apart from sender 12 with target 3.
QByteArray CallEncryptionManager::envelopeSignedBytes(const QString& cipherText, const QString& nonce, int64_t senderId,
                                                      int64_t targetId) {
  // Cipher text and nonce name the sealed message, sender and target whom it is from and for: a
  // relayed envelope verifies neither under another sender nor at another target.
  return QByteArrayLiteral("e2e_signaling:v1\n") + cipherText.toUtf8() + '\n' + nonce.toUtf8() + '\n' +
         QByteArray::number(static_cast<qlonglong>(senderId)) + '\n' +
         QByteArray::number(static_cast<qlonglong>(targetId));
}

// _myKeyOnServer has three states: unset means not yet answered, while true and false are both
// final answers returned without a request.
QCoro::Task<bool> CallEncryptionManager::_checkMyKeyOnServer() {
  if (_myKeyOnServer) co_return *_myKeyOnServer;
  // Messages sealed at once (a burst of candidates) share one question to the server.
  auto asking = _myKeyCheck.run([this] { return _queryMyKeyOnServer(); });
  const bool answer = co_await asking;
  co_return answer;
}

// A device list that was read settles the answer, also when this device isn't in it. An exception
// returns false but stores nothing, so the next message asks the server again.
QCoro::Task<bool> CallEncryptionManager::_queryMyKeyOnServer() {
  QPointer<CallEncryptionManager> self(this);
  const quint64 epoch = _epoch;
  try {
    auto readingDevice = _deviceIds.getDeviceId();
    const QString deviceId = co_await readingDevice;
    if (!self) co_return false;
    auto asking = _api.get(QStringLiteral("/encryption/devices/my"));
    const Json reply = co_await asking;
    if (!self) co_return false;
    const Json devices = reply.is_object() && reply.contains("devices") ? reply["devices"] : Json();
    bool found = false;
    if (devices.is_array() && !devices.empty()) {
      for (const Json& item : devices) {
        if (callkeys::textAt(item, "device_id") == deviceId) found = true;
      }
      _logLine(
          found
              ? QStringLiteral("✅ Мой ключ найден на сервере (device=%1)").arg(deviceId)
              : QStringLiteral("⚠️ Устройство %1 не найдено на сервере").arg(deviceId));
    } else {
      _logLine(QStringLiteral(
          "⚠️ Нет устройств на сервере — E2E signaling недоступен"));
    }
    // An answer that arrives after the epoch changed goes to the waiting caller but isn't
    // remembered for the new state.
    if (epoch == _epoch) _myKeyOnServer = found;
    co_return found;
  } catch (...) {
    if (!self) co_return false;
    _logLine(QStringLiteral("⚠️ Ошибка проверки ключа на сервере: ") +
             encryptionSignalingErrorText(std::current_exception()));
    co_return false;
  }
}

// Returns the target's keys together with this device's own, or an empty list when the target has
// none. An empty list is the signal for encryptSignaling to give up.
QCoro::Task<std::vector<ContactPublicKey>> CallEncryptionManager::_loadRecipientKeysForSignalingCached(
    int64_t targetUserId) {
  QPointer<CallEncryptionManager> self(this);
  // Expiry is measured on the monotonic clock, so a change of the system time neither prolongs nor
  // ends an entry. At exactly expiresAtMs the entry no longer counts.
  if (auto cached = _recipientKeysCache.find(targetUserId);
      cached != _recipientKeysCache.end() && _clock.monotonicMs() < cached->second.expiresAtMs) {
    std::vector<ContactPublicKey> keys = cached->second.keys;
    co_return keys;
  }
  const quint64 epoch = _epoch;
  auto loading = loadRecipientKeys({targetUserId});
  std::vector<ContactPublicKey> keys = co_await loading;
  // The lookup always adds this device; without a key of the target itself an envelope would be
  // sealed for this device alone, which the peer cannot open. That is no recipient at all, and it
  // is not kept, so a peer that registers a device is found on the next send.
  bool targetHasKey = false;
  for (const ContactPublicKey& key : keys) targetHasKey = targetHasKey || key.userId == targetUserId;
  if (!targetHasKey) keys.clear();
  // The keys are still good for the caller that asked, but after a change of epoch they must not
  // refill the cache.
  if (!self || epoch != _epoch) co_return keys;
  if (keys.empty()) {
    // Also removes an expired entry for the target, which would otherwise linger in the map.
    _recipientKeysCache.erase(targetUserId);
  } else {
    // The lifetime starts when the lookup has finished, so a slow request doesn't use up part of
    // it.
    _recipientKeysCache[targetUserId] =
        CachedRecipients{keys, _clock.monotonicMs() + static_cast<int64_t>(kRecipientCacheLifetime.count())};
  }
  co_return keys;
}

// Gives back an envelope, or nullopt when this device isn't registered, the target has no key or a
// step throws. It never falls back to the unsealed message; that nullopt is all the caller learns,
// and the reason goes to the log.
QCoro::Task<std::optional<Json>> CallEncryptionManager::encryptSignaling(Json message, int64_t targetUserId) {
  QPointer<CallEncryptionManager> self(this);
  try {
    auto checking = _checkMyKeyOnServer();
    const bool registered = co_await checking;
    if (!self) co_return std::nullopt;
    if (!registered) {
      _logLine(QStringLiteral(
          "⚠️ E2E Signaling: мой ключ не на сервере — E2E signaling недоступен"));
      co_return std::nullopt;
    }
    auto loading = _loadRecipientKeysForSignalingCached(targetUserId);
    const std::vector<ContactPublicKey> recipients = co_await loading;
    if (!self) co_return std::nullopt;
    if (recipients.empty()) {
      _logLine(QStringLiteral("⚠️ E2E Signaling: нет ключа для user=%1").arg(targetUserId));
      co_return std::nullopt;
    }
    const std::optional<int64_t> ownId = _ownUserId();
    // The sealed message has to be an object: the two binding ids are added to it, and
    // decryptSignaling rejects plaintext of any other kind. The ids are written after the copy, so
    // they replace fields of the same name in the message.
    Json inner = message.is_object() ? message : Json::object();
    inner["e2e_sender_id"] = ownId ? Json(*ownId) : Json();
    // Only this device reads its own envelopes without being their target; it learns the target
    // from inside, where the signature vouches for it.
    inner["e2e_target_id"] = targetUserId;
    auto sealing = _encryption.encryptMessageWithMeta(QString::fromUtf8(dumpJson(inner)), recipients);
    const EncryptMessageResult sealed = co_await sealing;
    if (!self) co_return std::nullopt;
    Json envelope = Json::object();
    envelope["e2e_encrypted"] = true;
    envelope["cipher_text"] = toStd(sealed.encryptedText);
    envelope["nonce"] = toStd(sealed.nonce);
    envelope["mac"] = toStd(sealed.mac);
    envelope["encrypted_keys"] = sealed.encryptedKeys;
    envelope["encrypted_keys_meta"] = sealed.encryptedKeysMeta;
    envelope["sender_id"] = ownId ? Json(*ownId) : Json();
    // The signed bytes include the sender, so without an own id the envelope leaves unsigned and
    // with a null sender_id. Signing follows sealing because it covers the cipher text and nonce
    // that sealing produces.
    if (ownId) {
      auto signing = _sign(envelopeSignedBytes(sealed.encryptedText, sealed.nonce, *ownId, targetUserId));
      const std::optional<QString> signature = co_await signing;
      if (!self) co_return std::nullopt;
      if (signature) envelope["signature"] = toStd(*signature);
    }
    _logLine(QStringLiteral("🔐 E2E Signaling: зашифровано для user=%1").arg(targetUserId));
    co_return envelope;
  } catch (...) {
    if (!self) co_return std::nullopt;
    const QString error = encryptionSignalingErrorText(std::current_exception());
    _logLine(QStringLiteral("⚠️ E2E Signaling encrypt error: ") + error);
    // The remote log gets the error text and the target id, not the message.
    remoteLogger().e(QStringLiteral("E2E Signaling: encryption failed"), error, std::nullopt,
                     Json{{"targetUserId", targetUserId}});
    co_return std::nullopt;
  }
}

// A payload without the e2e_encrypted mark is handed back unchanged. For a marked one the result
// is the inner message, or nullopt when a check fails. The steps build on each other: decrypt,
// agree on the sender, check the signature for that sender, then check the certificate
// fingerprint.
QCoro::Task<std::optional<Json>> CallEncryptionManager::decryptSignaling(Json payload,
                                                                         std::optional<int64_t> outerSenderId) {
  if (!callkeys::isTrueAt(payload, "e2e_encrypted")) co_return payload;
  QPointer<CallEncryptionManager> self(this);
  try {
    const auto cipherText = callkeys::textAt(payload, "cipher_text");
    const auto nonce = callkeys::textAt(payload, "nonce");
    const auto mac = callkeys::textAt(payload, "mac");
    if (!cipherText || !nonce || !mac || !payload.contains("encrypted_keys") || payload["encrypted_keys"].is_null()) {
      _logLine(QStringLiteral("⚠️ E2E Signaling: неполные данные для расшифровки"));
      co_return std::nullopt;
    }
    auto opening = _decrypt.decryptPlaintextBundle(
        _session, payload["encrypted_keys"], payload.value("encrypted_keys_meta", Json()), *cipherText, *mac, *nonce);
    const std::optional<QString> plaintext = co_await opening;
    if (!self) co_return std::nullopt;
    if (!plaintext || plaintext->isEmpty()) {
      _logLine(QStringLiteral("⚠️ E2E Signaling: расшифровка не дала plaintext"));
      co_return std::nullopt;
    }
    std::optional<Json> parsed = parseJson(plaintext->toUtf8());
    if (!parsed || !parsed->is_object()) throw AppException(QStringLiteral("plaintext is not a JSON object"));
    Json inner = std::move(*parsed);

    // The sender the server stamped is the one that counts; what the envelope and the sealed
    // message claim must agree with it.
    const bool envelopeNamesSender = payload.contains("sender_id") && !payload["sender_id"].is_null();
    const bool innerNamesSender = inner.contains("e2e_sender_id") && !inner["e2e_sender_id"].is_null();
    const std::optional<int64_t> envelopeSender = callkeys::idAt(payload, "sender_id");
    const std::optional<int64_t> innerSender = callkeys::idAt(inner, "e2e_sender_id");
    // With outer sender 7, an envelope naming 7 and an inner message naming 9, the inner claim
    // disagrees and the message is dropped. Without an outer sender the envelope's id takes its
    // place, and the inner one must match that.
    const std::optional<int64_t> sender = outerSenderId ? outerSenderId : envelopeSender;
    const bool envelopeDisagrees = envelopeNamesSender && envelopeSender != sender;
    const bool innerDisagrees = innerNamesSender && innerSender != sender;
    if (envelopeDisagrees || innerDisagrees) {
      _logLine(
          QStringLiteral("⚠️ E2E Signaling: отправитель не совпадает (user=%1, envelope=%2)")
              .arg(sender ? QString::number(*sender) : QStringLiteral("null"), senderText(payload)));
      co_return std::nullopt;
    }
    if (const auto signature = callkeys::textAt(payload, "signature")) {
      const std::optional<int64_t> ownId = _ownUserId();
      bool verified = false;
      // If the sender or the own id isn't known, the signed bytes can't be rebuilt; verified stays
      // false and the signed envelope is refused.
      if (sender && ownId) {
        // On device account 7, an envelope from 9 must have been signed for 7, so one meant for
        // someone else fails. An envelope from 7 itself was signed for its real target, say 9,
        // which is read from the inner message; if that is missing, the own id is used.
        const int64_t target = *sender == *ownId ? callkeys::idAt(inner, "e2e_target_id").value_or(*ownId) : *ownId;
        auto loading = _signerKeys(*sender);
        const std::vector<ContactPublicKey> keys = co_await loading;
        if (!self) co_return std::nullopt;
        verified = _verifiesWithAny(keys, envelopeSignedBytes(*cipherText, *nonce, *sender, target), *signature);
      }
      if (!verified) {
        _logLine(
            QStringLiteral(
                "⚠️ E2E Signaling: подпись конверта от user=%1 не прошла проверку")
                .arg(sender ? QString::number(*sender) : QStringLiteral("null")));
        co_return std::nullopt;
      }
      // The dereference holds because verified can become true only inside the branch that has a
      // sender.
      _signers.insert(*sender);
    } else {
      // The signature sits outside the cipher text, where the server can take it away.
      const bool strict = _strictEnvelopes && _strictEnvelopes();
      // Unlike with unsigned bundles, there is no exemption for the own account: once a sender is
      // a known signer, an envelope without a signature is dropped, whoever sent it.
      if (strict || (sender && knownSigner(*sender))) {
        _logLine(QStringLiteral("🛑 E2E Signaling: конверт от user=%1 без подписи — отклонён")
                     .arg(sender ? QString::number(*sender) : QStringLiteral("null")));
        Q_EMIT securityEvent(QStringLiteral("unsigned_signaling_envelope"),
                             Json{{"from_user_id", sender ? Json(*sender) : Json()}, {"strict", strict}});
        co_return std::nullopt;
      }
    }
    // The binding ids were added by encryptSignaling, so removing them returns the message in the
    // form its sender passed in.
    inner.erase("e2e_sender_id");
    inner.erase("e2e_target_id");

    const auto fingerprint = callkeys::textAt(inner, "certificate_fingerprint");
    const auto fingerprintSignature = callkeys::textAt(inner, "fingerprint_signature");
    // A message without either field skips this check. When both are there and the signature
    // fails, the whole message is dropped and not just the fingerprint, so a caller never receives
    // a fingerprint that failed here.
    if (fingerprint && fingerprintSignature && sender) {
      auto verifying = verifyFingerprintSignature(*sender, *fingerprint, *fingerprintSignature);
      const bool ok = co_await verifying;
      if (!self) co_return std::nullopt;
      if (!ok) {
        _logLine(QStringLiteral(
                     "⚠️ Не удалось верифицировать подпись fingerprint от user=%1")
                     .arg(*sender));
        co_return std::nullopt;
      }
      _logLine(QStringLiteral("🔐 Fingerprint подпись от user=%1 верифицирована").arg(*sender));
    }
    _logLine(QStringLiteral("🔓 E2E Signaling: расшифровано от user=") + senderText(payload));
    co_return inner;
  } catch (...) {
    if (!self) co_return std::nullopt;
    const QString error = encryptionSignalingErrorText(std::current_exception());
    _logLine(QStringLiteral("⚠️ E2E Signaling decrypt error: ") + error);
    remoteLogger().e(QStringLiteral("E2E Signaling: decryption failed"), error);
    co_return std::nullopt;
  }
}

// Returns true only if one of the sender's keys verifies the signature; no keys, a mismatch and an
// exception all give false. The signed bytes are the fingerprint's text as UTF-8, so a difference
// in letter case or separators already makes it fail.
QCoro::Task<bool> CallEncryptionManager::verifyFingerprintSignature(int64_t senderUserId, QString fingerprint,
                                                                    QString signature) {
  QPointer<CallEncryptionManager> self(this);
  try {
    auto loading = _signerKeys(senderUserId);
    const std::vector<ContactPublicKey> keys = co_await loading;
    if (!self) co_return false;
    // Handled apart from a mismatch so that the log tells a missing key from a wrong signature.
    // The mismatch below is silent here; decryptSignaling logs the failure itself.
    if (keys.empty()) {
      _logLine(
          QStringLiteral("⚠️ Нет публичного ключа для проверки подписи user=%1")
              .arg(senderUserId));
      co_return false;
    }
    if (!_verifiesWithAny(keys, fingerprint.toUtf8(), signature)) co_return false;
    _logLine(QStringLiteral("🔐 Fingerprint signature от user=%1 принята (E2E encrypted)").arg(senderUserId));
    co_return true;
  } catch (...) {
    if (!self) co_return false;
    _logLine(QStringLiteral("⚠️ Ошибка проверки подписи fingerprint: ") +
             encryptionSignalingErrorText(std::current_exception()));
    co_return false;
  }
}

}  // namespace tamrix
