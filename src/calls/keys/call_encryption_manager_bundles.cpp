// Call key bundles: this device's call keys sealed for the participants' devices and published,
// and the bundles of the others fetched, checked against their publishers and installed.
#include "calls/keys/call_encryption_manager.h"
#include "calls/keys/call_key_wire.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/encryption_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/storage/current_identity.h"

#include <algorithm>
#include <array>

namespace tamrix {
namespace {

QString encryptionBundlesErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// These strings travel in the bundle's metadata and decide how the other side treats it:
// _decryptCallKeyEntry skips a bundle whose format is none of the three. A changed spelling would
// make peers that know the old one drop the keys without a log line.
const QString kFormatV1 = QStringLiteral("e2e_call_v1");
const QString kFormatPfsV1 = QStringLiteral("e2e_call_pfs_v1");
const QString kFormatPfsV2 = QStringLiteral("e2e_call_pfs_v2");

// fromUcs4 is needed because most of the table lies above U+FFFF, where a single QChar can't hold
// the code point. U+FE0F asks for the emoji form of characters that default to a text glyph; it is
// part of the string and so takes part in the comparison of fingerprints.
QString icon(char32_t codePoint, bool variationSelector = false) {
  QString text = QString::fromUcs4(&codePoint, 1);
  if (variationSelector) text += QChar(0xFE0F);
  return text;
}

// Position matters: fingerprintIcons picks by index, and the reader compares its own picks with
// the list the publisher sent. Moving, adding or replacing an icon changes the fingerprints, so
// bundles from devices with another table would no longer match. The size must stay equal to the
// divisor 48 used there.
const std::array<QString, 48>& iconTable() {
  static const std::array<QString, 48> table = {
      icon(0x1F34E), icon(0x1F34B), icon(0x1F349),      icon(0x1F347),       icon(0x1F353), icon(0x1F95D),
      icon(0x1F351), icon(0x1F965), icon(0x1F951),      icon(0x1F336, true), icon(0x1F352), icon(0x1F34D),
      icon(0x1F345), icon(0x1F33D), icon(0x1F955),      icon(0x1F954),       icon(0x1F36A), icon(0x1F370),
      icon(0x1F36D), icon(0x1F37F), icon(0x1F9C1),      icon(0x1F36B),       icon(0x1F369), icon(0x1F36C),
      icon(0x1F9C3), icon(0x1F375), icon(0x2615),       icon(0x1F37B),       icon(0x1F377), icon(0x1F942),
      icon(0x1F37A), icon(0x1F943), icon(0x1F378),      icon(0x1F6E1, true), icon(0x1F511), icon(0x1F9FF),
      icon(0x1F300), icon(0x2B50),  icon(0x1F319),      icon(0x1F308),       icon(0x26A1),  icon(0x1F525),
      icon(0x1F4A7), icon(0x1F30A), icon(0x2744, true), icon(0x1F31F),       icon(0x1F33A), icon(0x1F44B)};
  return table;
}

// Starting from an array keeps an empty list as [] in the JSON; a default Json would be sent as
// null.
Json bundlesIdList(const std::vector<int64_t>& ids) {
  Json list = Json::array();
  for (int64_t id : ids) list.push_back(id);
  return list;
}

Json textList(const QStringList& texts) {
  Json list = Json::array();
  for (const QString& text : texts) list.push_back(toStd(text));
  return list;
}

// Publishing posts to this path and both fetches read from it. An id that can't be encoded as one
// segment gives nullopt, which _publish turns into an error and the fetches into false.
std::optional<QString> keysPath(const QString& callId) {
  const std::optional<QString> segment = ApiService::encodePathSegment(callId);
  if (!segment) return std::nullopt;
  return QStringLiteral("/encryption/calls/") + *segment + QStringLiteral("/keys");
}

}  // namespace

// Maps bytes 0, 2, 4 and 6 of the text's SHA-256 to four icons, which may repeat. A byte of 100
// gives 100 % 48 = 4, the fifth icon. The hash covers the exact text, so publisher and reader
// agree only when both use the same serialized JSON, down to key order and spacing.
QStringList CallEncryptionManager::fingerprintIcons(const QString& text) {
  const QByteArray digest = crypto::sha256(text.toUtf8());
  QStringList icons;
  // The cast to quint8 comes before the remainder because char may be signed: byte 200 would read
  // as -56, whose remainder -8 becomes a huge index as size_t. With the cast it is 200 % 48 = 8.
  for (int position : {0, 2, 4, 6})
    icons << iconTable()[static_cast<size_t>(static_cast<quint8>(digest[position]) % 48)];
  return icons;
}

// 32 random bytes are 256 bits of key; they are kept as Base64 text since they travel inside JSON.
QString CallEncryptionManager::_generateCallSecret() const { return crypto::encodeBase64(crypto::randomBytes(32)); }

// The text holds local time with no offset, so a reader in another time zone can't turn it back
// into an exact instant.
QString CallEncryptionManager::_localTimestamp() const {
  const QDateTime local = _clock.nowUtc().toLocalTime();
  return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Holds the keys of one call at a time: asking for another call id replaces the stored set, and
// going back to the earlier call then makes new keys.
CallEncryptionManager::OwnCallKeys CallEncryptionManager::_ownKeysFor(const QString& callId, bool withVideo) {
  // A publish again in the same call (a participant joined) wraps the same keys for the new set:
  // peers keep the first record of each user, so new keys would never reach them.
  if (!_ownKeys || _ownKeys->callId != callId) _ownKeys = OwnCallKeys{callId, _generateCallSecret(), std::nullopt};
  // The video key is made on the first publish that wants video and then stays for the call, so
  // switching from audio to video leaves the audio key as it was.
  if (withVideo && !_ownKeys->videoKey) _ownKeys->videoKey = _generateCallSecret();
  OwnCallKeys keys = *_ownKeys;
  // The key is dropped from the returned copy only. An audio publish after a video one sends no
  // video key, yet the next video publish finds the same one still stored.
  if (!withVideo) keys.videoKey.reset();
  return keys;
}

// Publishes in the plain format, which carries no ephemeral key. The outcomes, including nullopt
// when another publish is under way, are those of _publish.
QCoro::Task<std::optional<CallEncryptionManager::KeyPublishResult>> CallEncryptionManager::publishCallKeyBundle(
    QString callId, Json chatId, std::vector<int64_t> participantIds, bool withVideo) {
  auto publishing = _publish(std::move(callId), std::move(chatId), std::move(participantIds), kFormatV1, withVideo);
  std::optional<KeyPublishResult> result = co_await publishing;
  co_return result;
}

// The fallback flag picks the format and with it where the ephemeral public key shows:
// e2e_call_pfs_v1 repeats it in the clear in the metadata and the request body, while
// e2e_call_pfs_v2 has it only inside the sealed text.
QCoro::Task<std::optional<CallEncryptionManager::KeyPublishResult>> CallEncryptionManager::publishCallKeyBundleWithPFS(
    QString callId, Json chatId, std::vector<int64_t> participantIds, bool legacyPlainEphemeralFallback,
    bool withVideo) {
  auto publishing = _publish(std::move(callId), std::move(chatId), std::move(participantIds),
                             legacyPlainEphemeralFallback ? kFormatPfsV1 : kFormatPfsV2, withVideo);
  std::optional<KeyPublishResult> result = co_await publishing;
  co_return result;
}

// Collects recipients and keys, serializes the bundle once, seals and signs that text, then posts
// it. Success returns the keys that were sent, so the caller can use them for its own media;
// nullopt covers a publish already running, a missing user id in the plain format, a destroyed
// manager and any exception.
QCoro::Task<std::optional<CallEncryptionManager::KeyPublishResult>> CallEncryptionManager::_publish(
    QString callId, Json chatId, std::vector<int64_t> participantIds, QString format, bool withVideo) {
  // One publish at a time, shared by the formats. A second call isn't queued: it gets nullopt at
  // once and has to be made again by the caller.
  if (_isPublishingKeys) co_return std::nullopt;
  // The manager can be destroyed while the coroutine is suspended, and the QPointer then reads
  // null. Each resume therefore checks self before it touches a member; an await added here needs
  // the same check.
  QPointer<CallEncryptionManager> self(this);
  // If _epoch has moved on by the time an await returns, the flags belong to a newer state.
  // Clearing or setting them then would disturb a publish started since, hence the comparison
  // before each write.
  const quint64 epoch = _epoch;
  _isPublishingKeys = true;
  const bool forwardSecrecy = format != kFormatV1;
  try {
    // Checked before any key is made or sealed. The throw ends in the catch below, which logs it
    // and lets the flag be released.
    const std::optional<QString> path = keysPath(callId);
    if (!path) throw AppException(QStringLiteral("call id is not a path segment"));
    const std::optional<int64_t> ownId = _ownUserId();
    std::vector<ContactPublicKey> recipients;
    QString ephemeralKey;
    if (!forwardSecrecy) {
      auto loading = loadRecipientKeys(participantIds);
      recipients = co_await loading;
      if (!self) co_return std::nullopt;
      // The plain format is not published without an own user id. This return bypasses the reset
      // at the end of the method, so it releases the flag itself.
      if (!ownId) {
        if (epoch == _epoch) _isPublishingKeys = false;
        co_return std::nullopt;
      }
    } else {
      // The two forward-secrecy formats carry the call's ephemeral X25519 key, yet every reader
      // opens them with its device key, as the plain format: the keys are wrapped by the
      // recipients' long-term RSA keys, so they are reported as what they are.
      _logLine(QStringLiteral("🔐 Эфемерный X25519 ключ звонка для формата %1 (ключи обёрнуты ключами устройств)")
                   .arg(format));
      // A second publish in the same call reuses the active pair, so the call keeps one ephemeral
      // key. The shared pointer keeps the pair alive through the awaits below, even if its owner
      // lets go of it meanwhile.
      std::shared_ptr<EphemeralKeyPair> pair = _ephemeralKeys.getActiveKey(callId);
      if (!pair) {
        auto generating = _ephemeralKeys.generateCallKeyPair(callId);
        pair = co_await generating;
        if (!self) co_return std::nullopt;
      }
      auto reading = pair->publicKeyBase64();
      ephemeralKey = co_await reading;
      if (!self) co_return std::nullopt;
    }
    // A copy is taken, so the values sealed below and those returned at the end are the same even
    // if _ownKeys is replaced during a later await.
    const OwnCallKeys keys = _ownKeysFor(callId, withVideo);
    auto readingDevice = _deviceIds.getDeviceId();
    const QString deviceId = co_await readingDevice;
    if (!self) co_return std::nullopt;

    Json plain = Json::object();
    plain["call_id"] = toStd(callId);
    plain["chat_id"] = chatId;
    plain["audio_key"] = toStd(keys.audioKey);
    // An audio-only bundle carries an explicit null, and the reader ends up with a record without
    // a video key.
    plain["video_key"] = keys.videoKey ? Json(toStd(*keys.videoKey)) : Json();
    if (forwardSecrecy) {
      plain["ephemeral_public_key"] = toStd(ephemeralKey);
      plain["pfs_enabled"] = false;
    }
    plain["ts"] = toStd(_localTimestamp());
    // Readers take the keys only from a bundle that names the account the server says published it.
    plain["publisher_user_id"] = ownId ? Json(*ownId) : Json();
    plain["publisher_device_id"] = toStd(deviceId);
    // This one string is hashed for the icons, sealed and signed. The reader repeats the hash and
    // the signature check on the decrypted text, so the object must not be changed or serialized
    // anew after this point.
    const QString plaintext = QString::fromUtf8(dumpJson(plain));
    const QStringList icons = fingerprintIcons(plaintext);

    // The forward-secrecy formats look up their recipients here, the plain one did so at the
    // start; from here on the steps are common to both.
    if (forwardSecrecy) {
      auto loading = loadRecipientKeys(participantIds);
      recipients = co_await loading;
      if (!self) co_return std::nullopt;
    }
    auto sealing = _encryption.encryptMessageWithMeta(plaintext, recipients);
    const EncryptMessageResult sealed = co_await sealing;
    if (!self) co_return std::nullopt;
    // The signature covers the plaintext, not the cipher text, so a reader can check it only after
    // decrypting.
    auto signing = _sign(plaintext.toUtf8());
    const std::optional<QString> signature = co_await signing;
    if (!self) co_return std::nullopt;

    Json metadata = Json::object();
    metadata["format"] = toStd(format);
    metadata["cipher_text"] = toStd(sealed.encryptedText);
    metadata["nonce"] = toStd(sealed.nonce);
    metadata["mac"] = toStd(sealed.mac);
    metadata["encrypted_keys"] = sealed.encryptedKeys;
    metadata["encrypted_keys_meta"] = sealed.encryptedKeysMeta;
    metadata["participants"] = bundlesIdList(participantIds);
    metadata["fingerprint"] = textList(icons);
    // Only this format shows the ephemeral key outside the sealed text, here and once more in the
    // body.
    if (format == kFormatPfsV1) metadata["ephemeral_public_key"] = toStd(ephemeralKey);
    // Without a signature the bundle still goes out, just without the field. Whether it is then
    // accepted is up to the reader's rules for unsigned bundles in _decryptCallKeyEntry.
    if (signature) metadata["signature"] = toStd(*signature);

    Json body = Json::object();
    body["device_id"] = toStd(deviceId);
    body["key_version"] = forwardSecrecy ? 2 : 1;
    // The field holds a fixed marker instead of a key; the real keys leave the device only within
    // cipher_text.
    body["audio_key"] = forwardSecrecy ? "cGZzX2VuY3J5cHRlZA==" : "ZW5jcnlwdGVk";  // "pfs_encrypted", "encrypted"
    if (!forwardSecrecy) body["video_key"] = nullptr;
    if (forwardSecrecy) body["pfs_mode"] = true;
    body["metadata"] = std::move(metadata);
    if (format == kFormatPfsV1) body["ephemeral_public_key"] = toStd(ephemeralKey);

    auto posting = _api.post(*path, std::move(body));
    co_await posting;
    if (!self) co_return std::nullopt;
    // Reached only when the post didn't throw, so a failed request leaves _hasPublishedKeys as it
    // was.
    if (epoch == _epoch) _hasPublishedKeys = true;
    if (!forwardSecrecy) {
      _logLine(QStringLiteral("🔐 Keys published"));
    } else {
      const QString prefix = ephemeralKey.left(20);
      _logLine(QStringLiteral("🔐 Keys published (%1, ключи устройств, без forward secrecy; ephemeral key: %2...)")
                   .arg(format, prefix));
      remoteLogger().i(QStringLiteral("E2EE PFS: Keys published with ephemeral key"),
                       Json{{"callId", toStd(callId)},
                            {"participantCount", participantIds.size()},
                            {"ephemeralKeyPrefix", toStd(prefix)},
                            {"format", toStd(format)},
                            {"legacyPlainEphemeralFallback", format == kFormatPfsV1},
                            {"forwardSecrecy", false}});
    }
    if (epoch == _epoch) _isPublishingKeys = false;
    std::optional<KeyPublishResult> result = KeyPublishResult{true, keys.audioKey, keys.videoKey};
    co_return result;
  } catch (...) {
    // This must come first in the handler: logging goes through a member, and the exception may
    // have arrived after the manager was destroyed.
    if (!self) co_return std::nullopt;
    const QString error = encryptionBundlesErrorText(std::current_exception());
    if (!forwardSecrecy) {
      _logLine(QStringLiteral("❌ Key publish error: ") + error);
    } else {
      _logLine(QStringLiteral("❌ PFS Key publish error: ") + error);
      remoteLogger().e(QStringLiteral("E2EE PFS: Key publish failed"), error);
    }
  }
  if (epoch == _epoch) _isPublishingKeys = false;
  co_return std::nullopt;
}

// Asks repeatedly until the server returns a non-empty key list. True means that such a list
// arrived and was processed, not that a record was installed; whether something was installed
// shows in the changed() signal.
QCoro::Task<bool> CallEncryptionManager::fetchPeerCallKeys(QString callId, FetchCallbacks callbacks) {
  if (_isFetchingKeys) co_return false;
  // The text "null" would encode as an ordinary path segment and be asked for on each attempt, so
  // it is turned away by name.
  if (callId == QLatin1String("null")) co_return false;
  const std::optional<QString> path = keysPath(callId);
  if (!path) co_return false;
  QPointer<CallEncryptionManager> self(this);
  const quint64 epoch = _epoch;
  _isFetchingKeys = true;
  const int64_t startedAt = _clock.monotonicMs();
  bool result = false;
  // The bound is inclusive: one first try plus kFetchRetries repeats.
  for (int attempt = 0; attempt <= kFetchRetries; ++attempt) {
    // The first request waits 50 ms, then the pause grows by 200 ms a time: attempt 1 waits 500
    // ms, attempt 2 waits 700 ms, attempt 8 waits 1900 ms. Attempt 9 would give 2100 and is held
    // at 2000, as are later ones.
    const int64_t delay = attempt == 0 ? 50 : std::min<int64_t>(300 + 200 * attempt, 2000);
    auto waiting = _clock.sleep(std::chrono::milliseconds(delay));
    co_await waiting;
    if (!self) co_return false;
    // The flag is left alone on this way out, since after a change of epoch it may already stand
    // for another fetch.
    if (epoch != _epoch) co_return false;
    if (attempt > 0)
      _logLine(QStringLiteral("🔄 Retry %1/%2 получения ключей (delay: %3ms, elapsed: %4ms)")
                   .arg(attempt)
                   .arg(kFetchRetries)
                   .arg(delay)
                   .arg(_clock.monotonicMs() - startedAt));
    try {
      auto asking = _api.get(*path);
      const Json reply = co_await asking;
      if (!self) co_return false;
      // A reply that is no object or lacks "keys" becomes null here, fails the array test and
      // counts like an empty list: the loop goes on to the next attempt.
      const Json keys = reply.is_object() && reply.contains("keys") ? reply["keys"] : Json();
      if (keys.is_array() && !keys.empty()) {
        auto installing = _installEntries(keys, callId, callbacks, true);
        const bool installed = co_await installing;
        if (!self) co_return false;
        if (installed) Q_EMIT changed();
        result = true;
        break;
      }
    } catch (...) {
      if (!self) co_return false;
      // Errors of earlier attempts are not logged, as the next try may succeed; the last one is.
      if (attempt == kFetchRetries)
        _logLine(QStringLiteral("⚠️ Key fetch error после %1 попыток: ").arg(kFetchRetries) +
                 encryptionBundlesErrorText(std::current_exception()));
    }
  }
  if (epoch == _epoch) _isFetchingKeys = false;
  co_return result;
}

// Sends a single request without waiting or repeating. It shares _isFetchingKeys with
// fetchPeerCallKeys, so the two can't overlap, but its result is stricter: true only if at least
// one new record was installed.
QCoro::Task<bool> CallEncryptionManager::fetchPeerCallKeysWithPFS(QString callId, FetchCallbacks callbacks) {
  if (_isFetchingKeys) co_return false;
  const std::optional<QString> path = keysPath(callId);
  if (!path) co_return false;
  QPointer<CallEncryptionManager> self(this);
  const quint64 epoch = _epoch;
  _isFetchingKeys = true;
  bool installed = false;
  try {
    auto asking = _api.get(*path);
    const Json reply = co_await asking;
    if (!self) co_return false;
    const Json keys = reply.is_object() && reply.contains("keys") ? reply["keys"] : Json();
    if (keys.is_array() && !keys.empty()) {
      auto installing = _installEntries(keys, callId, callbacks, false);
      installed = co_await installing;
      if (!self) co_return false;
      if (installed) Q_EMIT changed();
    }
  } catch (...) {
    if (!self) co_return false;
    _logLine(QStringLiteral("⚠️ PFS Key fetch error: ") + encryptionBundlesErrorText(std::current_exception()));
    installed = false;
  }
  if (epoch == _epoch) _isFetchingKeys = false;
  co_return installed;
}

// Handles the entries one after another and returns whether any record was added up to the point
// where it stopped. plainFetch changes only what is logged; checks, storage and callbacks are the
// same for both fetches.
QCoro::Task<bool> CallEncryptionManager::_installEntries(Json keys, QString callId, FetchCallbacks callbacks,
                                                         bool plainFetch) {
  QPointer<CallEncryptionManager> self(this);
  const quint64 epoch = _epoch;
  bool installed = false;
  const std::vector<Json> entries(keys.begin(), keys.end());
  for (const Json& entry : entries) {
    auto decrypting = _decryptCallKeyEntry(entry, callId);
    const std::optional<DecryptedEntry> decrypted = co_await decrypting;
    // Decryption suspends, and storing a record after the epoch changed would put an old call's
    // key among the new state's records. Only the local result is touched here.
    if (!self || epoch != _epoch) co_return installed;
    // An entry that can't be used is passed over, so one bad bundle doesn't keep the other
    // participants' keys out.
    if (!decrypted) continue;
    const CallKeyRecord& record = decrypted->record;
    const int64_t userId = record.userId;
    // The first record of a user in a call stays: later bundles of the same user are not taken.
    if (_keyRecords.count(userId)) continue;
    // Stored before the callbacks run, so code called from them already finds the record. Nothing
    // suspends between the lookup above and this write, so no other coroutine on this thread can
    // slip in a record between them.
    _keyRecords[userId] = record;
    // A user refused earlier is cleared once a bundle of theirs is accepted, for example when a
    // signed one follows an unsigned one.
    _refusedKeyUserIds.erase(userId);
    installed = true;
    // Tracks waiting for this user's key are bound before onKeyReceived is told of it. Both
    // callbacks must be set, because the first supplies the tracks that the second is given.
    if (callbacks.getPendingTrackIds && callbacks.onTrackBindingUpdate) {
      const std::set<QString> pending = callbacks.getPendingTrackIds(userId);
      if (!pending.empty()) {
        if (plainFetch)
          _logLine(QStringLiteral("🔄 Обновляем binding для %1 треков участника %2").arg(pending.size()).arg(userId));
        auto binding = callbacks.onTrackBindingUpdate(userId, pending);
        co_await binding;
        if (!self || epoch != _epoch) co_return installed;
      }
    }
    if (callbacks.onKeyReceived) {
      auto receiving = callbacks.onKeyReceived(userId, record.audioKey, record.videoKey);
      co_await receiving;
      if (!self || epoch != _epoch) co_return installed;
    }
    if (plainFetch) {
      _logLine(QStringLiteral("🔐 Receiver key установлен для %1").arg(userId));
      remoteLogger().i(QStringLiteral("E2EE: setReceiverKey complete"),
                       Json{{"participantId", userId},
                            {"hasVideoKey", record.videoKey.has_value()},
                            {"deviceId", toStd(record.deviceId)}});
    } else if (decrypted->forwardSecrecy) {
      _logLine(QStringLiteral("🔐 Receiver key установлен для %1 (%2)")
                   .arg(userId)
                   .arg(callkeys::textAt(record.metadata, "format").value_or(QString())));
    }
  }
  co_return installed;
}

// The user is entered in the set before the signals go out, so a directly connected slot already
// sees the refusal. The strict flag tells listeners whether the strict policy was on when an
// unsigned bundle was refused; a bad signature reports false.
void CallEncryptionManager::_refuseBundle(int64_t userId, const QString& event, bool strict) {
  _refusedKeyUserIds.insert(userId);
  Q_EMIT securityEvent(event, Json{{"from_user_id", userId}, {"strict", strict}});
  Q_EMIT changed();
}

// Turns one server entry into a record, or nullopt if it can't be used; exceptions are logged and
// end the same way, so the caller's loop goes on. The checks run from cheap to costly: format and
// fields, decryption, binding to call and publisher, signature, icons. The binding and signature
// checks need the plaintext and can't move ahead of decryption.
QCoro::Task<std::optional<CallEncryptionManager::DecryptedEntry>> CallEncryptionManager::_decryptCallKeyEntry(
    Json entry, QString callId) {
  QPointer<CallEncryptionManager> self(this);
  try {
    const Json metadata = entry.is_object() && entry.contains("metadata") ? entry["metadata"] : Json();
    if (!metadata.is_object()) co_return std::nullopt;
    const QString format = callkeys::textAt(metadata, "format").value_or(QString());
    if (format != kFormatV1 && format != kFormatPfsV1 && format != kFormatPfsV2) co_return std::nullopt;
    const auto cipherText = callkeys::textAt(metadata, "cipher_text");
    const auto nonce = callkeys::textAt(metadata, "nonce");
    const auto mac = callkeys::textAt(metadata, "mac");
    if (!cipherText || !nonce || !mac || !metadata.contains("encrypted_keys") || metadata["encrypted_keys"].is_null())
      co_return std::nullopt;
    const Json& wrapped = metadata["encrypted_keys"];
    // The names of the wrapped keys are gathered for the log line alone; decryption gets the whole
    // object.
    QStringList available;
    if (wrapped.is_object()) {
      for (auto it = wrapped.begin(); it != wrapped.end(); ++it) available << toQString(it.key());
    }
    auto readingDevice = _deviceIds.getDeviceId();
    const QString deviceId = co_await readingDevice;
    if (!self) co_return std::nullopt;
    const std::optional<int64_t> ownId = _ownUserId();
    _logLine(QStringLiteral("🔑 Расшифровка ключа: myUser=%1, myDevice=%2, доступные=[%3]")
                 .arg(ownId ? QString::number(*ownId) : QStringLiteral("null"), deviceId,
                      available.join(QStringLiteral(", "))));
    auto opening = _decrypt.decryptPlaintextBundle(_session, wrapped, metadata.value("encrypted_keys_meta", Json()),
                                                   *cipherText, *mac, *nonce);
    const std::optional<QString> plaintext = co_await opening;
    if (!self) co_return std::nullopt;
    if (!plaintext || plaintext->isEmpty()) {
      _logLine(QStringLiteral("⚠️ Не удалось расшифровать ключ для сессии"));
      co_return std::nullopt;
    }
    // Text that isn't a JSON object, or has no audio_key, throws and is logged by the handler
    // below as a decryption error of this entry.
    const std::optional<Json> parsed = parseJson(plaintext->toUtf8());
    if (!parsed || !parsed->is_object()) throw AppException(QStringLiteral("bundle plaintext is not a JSON object"));
    const auto audioKey = callkeys::textAt(*parsed, "audio_key");
    if (!audioKey) throw AppException(QStringLiteral("bundle plaintext has no audio_key"));
    const auto videoKey = callkeys::textAt(*parsed, "video_key");
    // The id comes from the entry, so it is the account the server names; the id inside the
    // plaintext is merely compared with it further down.
    const auto userId = callkeys::idAt(entry, "user_id");
    if (!userId) co_return std::nullopt;
    // Absent or null icons leave the list empty, which later means that there is nothing to
    // compare. Items that aren't strings are kept as their JSON text, so a 5 becomes "5" and can't
    // equal an icon.
    QStringList claimed;
    if (metadata.contains("fingerprint") && !metadata["fingerprint"].is_null()) {
      if (!metadata["fingerprint"].is_array()) throw AppException(QStringLiteral("fingerprint is not a list"));
      for (const Json& item : metadata["fingerprint"])
        claimed << (item.is_string() ? toQString(item.get<std::string>()) : QString::fromUtf8(dumpJson(item)));
    }
    const QString uid = QString::number(*userId);

    // Bound to this call and to the account the server says published it.
    if (callkeys::textAt(*parsed, "call_id") != callId) {
      _logLine(QStringLiteral("⚠️ Call E2E: ключи user=%1 относятся к другому звонку — "
                              "пропуск")
                   .arg(uid));
      co_return std::nullopt;
    }
    // An absent or null publisher passes, as _publish writes null when it has no user id. A value
    // that is present but can't be read as an id differs from userId and is refused.
    if (parsed->contains("publisher_user_id") && !(*parsed)["publisher_user_id"].is_null() &&
        callkeys::idAt(*parsed, "publisher_user_id") != userId) {
      _logLine(QStringLiteral("⚠️ Call E2E: ключи user=%1 опубликованы другим пользователем — "
                              "пропуск")
                   .arg(uid));
      co_return std::nullopt;
    }
    bool authenticated = false;
    // Entries of the own account follow the same checks, but a failure doesn't mark the account as
    // refused or raise a security event.
    const bool own = ownId && *ownId == *userId;
    if (const auto signature = callkeys::textAt(metadata, "signature")) {
      auto loading = _signerKeys(*userId);
      const std::vector<ContactPublicKey> signers = co_await loading;
      if (!self) co_return std::nullopt;
      // One matching key suffices, because the account may have several devices and any of them
      // may have published.
      if (!_verifiesWithAny(signers, plaintext->toUtf8(), *signature)) {
        _logLine(QStringLiteral("⚠️ Call E2E: подпись ключей user=%1 не прошла проверку — "
                                "пропуск")
                     .arg(uid));
        if (!own) _refuseBundle(*userId, QStringLiteral("bad_call_key_bundle_signature"), false);
        co_return std::nullopt;
      }
      authenticated = true;
      // Notes that this user signs. decryptSignaling adds to the same set, so a signature seen on
      // either path counts for both.
      _signers.insert(*userId);
    } else {
      // The policy is an optional callback; when none is set, bundles are not strict. An unsigned
      // bundle of a peer then still passes if that peer isn't a known signer, and its record stays
      // marked as not authenticated.
      const bool strict = _strictBundles && _strictBundles();
      if (!own && (strict || knownSigner(*userId))) {
        _logLine(QStringLiteral("🛑 Call E2E: ключи user=%1 без подписи — отклонены").arg(uid));
        _refuseBundle(*userId, QStringLiteral("unsigned_call_key_bundle"), strict);
        co_return std::nullopt;
      }
      _logLine(QStringLiteral("⚠️ Call E2E: ключи user=%1 без подписи — не проверены")
                   .arg(uid));
    }
    // The icons are those of what was decrypted; a bundle that shows others shows none.
    QStringList icons = fingerprintIcons(*plaintext);
    // A mismatch doesn't reject the keys; the record is still returned, only without icons.
    if (!claimed.isEmpty() && claimed != icons) {
      _logLine(QStringLiteral("⚠️ Call E2E: fingerprint ключей user=%1 не совпадает с "
                              "расшифрованным")
                   .arg(uid));
      icons.clear();
    }

    DecryptedEntry decrypted;
    decrypted.record.userId = *userId;
    decrypted.record.deviceId = callkeys::textAt(entry, "device_id").value_or(QStringLiteral("unknown"));
    decrypted.record.audioKey = *audioKey;
    decrypted.record.videoKey = videoKey;
    decrypted.record.metadata = metadata;
    // The publisher's list in the metadata is overwritten with the computed one, so code that
    // reads the metadata gets the same icons as from the record's own field.
    decrypted.record.metadata["fingerprint"] = textList(icons);
    decrypted.record.fingerprint = icons;
    decrypted.record.authenticated = authenticated;
    decrypted.forwardSecrecy =
        callkeys::isTrueAt(entry, "pfs_mode") || format == kFormatPfsV1 || format == kFormatPfsV2;
    co_return decrypted;
  } catch (...) {
    if (!self) co_return std::nullopt;
    _logLine(QStringLiteral("⚠️ Call E2E: ошибка расшифровки записи: ") +
             encryptionBundlesErrorText(std::current_exception()));
    co_return std::nullopt;
  }
}

}  // namespace tamrix
