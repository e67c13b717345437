#pragma once

#include "calls/models/call_key_record.h"
#include "core/json.h"
#include "core/single_flight.h"
#include "logging/leveled_logger.h"
#include "services/crypto/contact_public_key.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/ephemeral_key_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tamrix {

class ApiService;
class Clock;
class CurrentIdentity;
class DeviceIdHelper;
class EncryptionService;
class UnifiedDecryptService;

// The keeper of one call's keys for the call session: for which device keys a call key bundle or a
// signaling message is sealed (the server's devices of each user, the contact keys confirmed by a
// QR scan here, and exactly this device for this user), the QR state and warnings the call screen
// shows, the sync of this device's key with the server before a call, the end-to-end signaling
// envelope, and the call key bundles every participant publishes and fetches.
//
// Bundles and envelopes are bound to their sender: a bundle's plaintext names its publisher and is
// signed (RSA-PSS-SHA256) by the publishing device, an envelope carries its sender inside and is
// signed over its cipher text, nonce, sender and target. What the server stamps as the sender is
// checked against both, so neither the server nor another participant can hand over keys or
// messages in someone else's name. A sender whose signature verified once in a call is known to
// sign: from then on its unsigned envelopes and bundles are refused, as a server that strips the
// signatures would send them. In the strict modes every unsigned envelope (strict signaling) or
// bundle (strict end-to-end calls) is refused; otherwise an unsigned bundle still installs,
// marked as unauthenticated, and the call's status shows it as not verified.
//
// Built once by the call session and reset by `clear` at each call's clean-up. Nothing here throws
// to its caller; no log line carries any part of a key.
class CallEncryptionManager : public QObject {
  Q_OBJECT
public:
  // The call's diagnostic log.
  using Log = std::function<void(const QString&)>;

  struct Collaborators {
    ApiService& api;
    CurrentIdentity& session;  // the signed-in user's numeric id
    UnifiedDecryptService& decrypt;
    EncryptionService& encryption;  // this device's key pair
    ContactKeysService contacts;
    DeviceIdHelper& deviceIds;
    Clock& clock;
  };

  struct KeyPublishResult {
    bool published = true;
    QString audioKey;
    std::optional<QString> videoKey;
  };

  // Awaited one after another, entry by entry.
  struct FetchCallbacks {
    std::function<QCoro::Task<void>(int64_t userId, QString audioKey, std::optional<QString> videoKey)> onKeyReceived;
    std::function<QCoro::Task<void>(int64_t userId, std::set<QString> trackIds)> onTrackBindingUpdate;
    std::function<std::set<QString>(int64_t userId)> getPendingTrackIds;
  };

  static constexpr std::chrono::milliseconds kRecipientCacheLifetime{12'000};
  static constexpr std::chrono::milliseconds kBatchDevicesCacheLifetime{5'000};
  static constexpr int kFetchRetries = 10;

  CallEncryptionManager(Collaborators collaborators, Log log, QObject* parent = nullptr);
  ~CallEncryptionManager() override;

  // --- recipients and verification ---
  // The device keys to seal for, for these users (in their order, repeats ignored) and this user.
  QCoro::Task<std::vector<ContactPublicKey>> loadRecipientKeys(std::vector<int64_t> userIds);
  bool allKeysQrVerified() const;
  bool hasKeyMismatchWarning() const { return _hasKeyMismatchWarning; }
  std::optional<int64_t> keyMismatchUserId() const { return _keyMismatchUserId; }
  bool hasFingerprintMismatchWarning() const { return _hasFingerprintMismatchWarning; }
  bool hasUnverifiedParticipants() const { return _hasUnverifiedParticipants; }
  const std::set<int64_t>& unverifiedParticipantIds() const { return _unverifiedParticipantIds; }
  // Whether a stored contact key of each user exists and was confirmed by a QR scan here; every
  // value false when the store cannot be read.
  QCoro::Task<std::map<int64_t, bool>> checkQrStatusForParticipants(std::vector<int64_t> userIds);
  // True when every participant other than this user is QR-verified (also when there is none).
  QCoro::Task<bool> checkAndUpdateVerificationStatus(std::vector<int64_t> participantIds);
  void setFingerprintMismatchWarning(std::optional<int64_t> participantId);
  // Registers or repairs this device's key on the server when it is missing or differs.
  QCoro::Task<void> ensureKeySyncBeforeCall();
  // Back to the empty state; listeners are not told.
  void clear();
  // The strict modes, read at each envelope and bundle: unsigned envelopes (strict signaling) and
  // unsigned bundles (strict end-to-end calls) are refused.
  void setStrictModes(std::function<bool()> envelopes, std::function<bool()> bundles);
  // A signature of this sender verified in this call.
  bool knownSigner(int64_t userId) const { return _signers.count(userId) > 0; }
  // Publishers whose bundle was refused for its signature (bad, or missing where one is required).
  const std::set<int64_t>& refusedKeyUserIds() const { return _refusedKeyUserIds; }

  // --- signaling envelope ---
  // The envelope of `message` for the target's devices and this device, or none.
  QCoro::Task<std::optional<Json>> encryptSignaling(Json message, int64_t targetUserId);
  // The inner message; the payload itself when it is not marked encrypted; none when the envelope
  // is incomplete, cannot be opened, or is not bound to `outerSenderId` (the sender the server
  // stamped on the outer message).
  QCoro::Task<std::optional<Json>> decryptSignaling(Json payload, std::optional<int64_t> outerSenderId);
  // The signature (Base64 RSA-PSS-SHA256 over the fingerprint's UTF-8 text) verifies with one of
  // the sender's device keys.
  QCoro::Task<bool> verifyFingerprintSignature(int64_t senderUserId, QString fingerprint, QString signature);

  // --- call key bundles ---
  QCoro::Task<std::optional<KeyPublishResult>> publishCallKeyBundle(QString callId, Json chatId,
                                                                    std::vector<int64_t> participantIds,
                                                                    bool withVideo);
  QCoro::Task<std::optional<KeyPublishResult>> publishCallKeyBundleWithPFS(QString callId, Json chatId,
                                                                           std::vector<int64_t> participantIds,
                                                                           bool legacyPlainEphemeralFallback,
                                                                           bool withVideo);
  // True when the server returned a non-empty list of bundles within the retries.
  QCoro::Task<bool> fetchPeerCallKeys(QString callId, FetchCallbacks callbacks);
  // One attempt; true when at least one new record was installed.
  QCoro::Task<bool> fetchPeerCallKeysWithPFS(QString callId, FetchCallbacks callbacks);
  std::map<int64_t, CallKeyRecord> keyRecords() const { return _keyRecords; }
  bool hasKeyForParticipant(int64_t userId) const { return _keyRecords.count(userId) > 0; }
  bool hasEncryptionBundles() const { return !_keyRecords.empty(); }
  bool hasPublishedKeys() const { return _hasPublishedKeys; }
  bool isPublishingKeys() const { return _isPublishingKeys; }
  bool isFetchingKeys() const { return _isFetchingKeys; }

  // The four icons of a text: SHA-256 bytes 0, 2, 4 and 6, each mod 48, into the icon table.
  static QStringList fingerprintIcons(const QString& text);
  // A log-only 8-digit hexadecimal hash of a key text.
  static QString shortHash(const QString& keyText);
  // What the envelope signature covers.
  static QByteArray envelopeSignedBytes(const QString& cipherText, const QString& nonce, int64_t senderId,
                                        int64_t targetId);

Q_SIGNALS:
  void changed();
  // Something a participant or the server sent was refused for its signature; `event` names it
  // ("unsigned_signaling_envelope", "unsigned_call_key_bundle", "bad_call_key_bundle_signature").
  void securityEvent(QString event, Json details);

private:
  struct CachedRecipients {
    std::vector<ContactPublicKey> keys;
    int64_t expiresAtMs = 0;
  };
  struct OwnCallKeys {
    QString callId;
    QString audioKey;
    std::optional<QString> videoKey;
  };
  struct DecryptedEntry {
    CallKeyRecord record;
    bool forwardSecrecy = false;
  };

  void _logLine(const QString& text) const;
  std::optional<int64_t> _ownUserId() const;
  QCoro::Task<QString> _deviceId();
  QCoro::Task<std::optional<QString>> _sign(QByteArray bytes);
  QCoro::Task<std::vector<ContactPublicKey>> _signerKeys(int64_t userId);
  static bool _verifiesWithAny(const std::vector<ContactPublicKey>& keys, const QByteArray& bytes,
                               const QString& signature);

  QCoro::Task<bool> _checkMyKeyOnServer();
  QCoro::Task<bool> _queryMyKeyOnServer();
  QCoro::Task<std::vector<ContactPublicKey>> _loadRecipientKeysForSignalingCached(int64_t targetUserId);

  QString _generateCallSecret() const;
  QString _localTimestamp() const;
  OwnCallKeys _ownKeysFor(const QString& callId, bool withVideo);
  QCoro::Task<std::optional<KeyPublishResult>> _publish(QString callId, Json chatId,
                                                        std::vector<int64_t> participantIds, QString format,
                                                        bool withVideo);
  QCoro::Task<bool> _installEntries(Json keys, QString callId, FetchCallbacks callbacks, bool plainFetch);
  QCoro::Task<std::optional<DecryptedEntry>> _decryptCallKeyEntry(Json entry, QString callId);
  void _refuseBundle(int64_t userId, const QString& event, bool strict);

  ApiService& _api;
  CurrentIdentity& _session;
  UnifiedDecryptService& _decrypt;
  EncryptionService& _encryption;
  ContactKeysService _contacts;
  DeviceIdHelper& _deviceIds;
  Clock& _clock;
  Log _log;
  LeveledLogger _logger{QStringLiteral("CallEncryptionManager")};
  EphemeralKeyService _ephemeralKeys;

  // Recipients and verification.
  std::map<int64_t, bool> _qrVerifiedByUser;
  bool _hasKeyMismatchWarning = false;
  std::optional<int64_t> _keyMismatchUserId;
  bool _hasFingerprintMismatchWarning = false;
  std::set<int64_t> _unverifiedParticipantIds;
  bool _hasUnverifiedParticipants = false;

  // Envelope.
  std::map<int64_t, CachedRecipients> _recipientKeysCache;
  std::optional<bool> _myKeyOnServer;
  SingleFlight<bool> _myKeyCheck;
  // Bumped by `clear`: an answer that began in an earlier call is not stored.
  quint64 _epoch = 0;

  // Signatures.
  std::function<bool()> _strictEnvelopes;
  std::function<bool()> _strictBundles;
  std::set<int64_t> _signers;
  std::set<int64_t> _refusedKeyUserIds;

  // Bundles.
  std::map<int64_t, CallKeyRecord> _keyRecords;
  std::optional<OwnCallKeys> _ownKeys;
  bool _hasPublishedKeys = false;
  bool _isPublishingKeys = false;
  bool _isFetchingKeys = false;
};

}  // namespace tamrix
