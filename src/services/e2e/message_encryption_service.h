#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "logging/leveled_logger.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/crypto/contact_public_key.h"
#include "services/crypto/encryption_service.h"
#include "services/crypto/outgoing_encryption.h"
#include "services/keys/contact_keys_service.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tamrix {

class ApiService;
class CurrentIdentity;
class DeviceIdHelper;

// The decrypted bytes of an attachment and the file key that opened them.
struct DecryptFileAttachmentResult {
  QByteArray bytes;
  QByteArray fileKey;
};

// A large file encrypted chunk by chunk into a private temporary file: the payload of the
// in-memory path with the ciphertext on disk instead of `encrypted_bytes`. The caller uploads the
// file and removes it.
struct EncryptedFileOnDisk {
  QString encryptedFilePath;
  qint64 encryptedSize = 0;
  QString nonce;
  QString mac;
  Json encryptedKeys = Json::object();
  Json encryptedKeysMeta = Json::object();

  // `encrypted`, `nonce`, `mac`, `encrypted_keys`, `encrypted_keys_meta`, `encrypted_keys_format`.
  Json payloadFields() const;
};

// End-to-end encryption at chat level: which device keys a chat's members have, how an outgoing
// text or file goes out, the decryption of message history, and the file-key flows of
// attachments. Long-lived; every operation runs on the main loop (the ciphers move their heavy
// work to the encryption workers).
class MessageEncryptionService {
public:
  // Files above this size are encrypted from and to disk (`encryptFileForSending` with a path).
  static constexpr qint64 kLargeFileThreshold = 20'971'520;
  static constexpr std::chrono::seconds kDeviceListCacheLife{45};

  MessageEncryptionService(std::shared_ptr<EncryptionService> encryption, ContactKeysService contacts,
                           DeviceIdHelper& deviceIds, Clock& clock = Clock::system());
  // Marks the service gone: a request that fails or answers after it ends the resolution there.
  ~MessageEncryptionService() { *_alive = false; }
  MessageEncryptionService(const MessageEncryptionService&) = delete;
  MessageEncryptionService& operator=(const MessageEncryptionService&) = delete;

  EncryptionService& encryption() const { return *_encryption; }

  // --- recipients ---
  // The ordered device keys of everyone who must read a message of this chat. Server failures
  // are logged and the resolution goes on with what it has. Without a current user id the steps
  // that concern the current user (own devices, the sending device) are skipped.
  QCoro::Task<std::vector<ContactPublicKey>> resolveRecipientKeys(Json members, ApiService& api,
                                                                  std::vector<int64_t> userIds,
                                                                  std::optional<int64_t> currentUserId);
  // The older one-key-per-user list; empty on any failure.
  QCoro::Task<std::vector<ContactPublicKey>> fetchServerPublicKeys(ApiService& api, std::vector<int64_t> userIds);

  // Negative, zero, positive as `a` is weaker than, as strong as, stronger than `b`.
  static int compareContactKeys(const ContactPublicKey& a, const ContactPublicKey& b);
  static bool isMutualQrVerifiedKey(const ContactPublicKey& key);
  // The one rule of a verified member, shared by the send decision and the chat list's badge:
  // a key this device confirmed by QR that is also one of the member's devices on the server.
  // The server's own trust flags never verify, and a confirmed key the server no longer lists
  // (replaced, or no device at all) does not either.
  static bool confirmsServerDevice(const ContactPublicKey& stored, const std::set<QString>& serverDeviceKeys);
  // Whether a key of the resolved recipients stands for a verified member: the mutual QR record,
  // or a server device whose key this device confirmed by QR.
  static bool isVerifiedRecipientKey(const ContactPublicKey& resolved);
  static std::optional<int64_t> resolveMemberUserId(const Json& member);
  // The member ids in member order without repeats, then the current user when not yet present.
  static std::vector<int64_t> recipientUserIds(const Json& members, const std::optional<int64_t>& currentUserId);
  // The session's numeric id, else the user record's "id" read leniently.
  static std::optional<int64_t> currentUserIdOf(const CurrentIdentity& identity);

  // --- sending ---
  QCoro::Task<OutgoingEncryptionDecision> resolveEncryptionModeForSend(ApiService& api, const CurrentIdentity& identity,
                                                                       Json members);
  // The body fields of an outgoing text. Where it would give plaintext under an `entry` that does
  // not allow it, and the user has not confirmed, it throws `EncryptionRequiredException`.
  QCoro::Task<Json> encryptMessageForSending(QString text, Json members, const CurrentIdentity& identity,
                                             ApiService& api, ChatEncryptionPolicyEntry entry = {},
                                             bool plaintextConfirmed = false);
  QCoro::Task<GroupComposeSecuritySummary> resolveGroupComposeSecuritySummary(ApiService& api,
                                                                              const CurrentIdentity& identity,
                                                                              Json members);

  // --- history ---
  // Same length and order as the input; never fails because of one message.
  QCoro::Task<Json> decryptMessages(Json messages, const CurrentIdentity& identity);
  // The main-loop path, message by message, with the server's plaintext copies.
  QCoro::Task<Json> decryptMessagesFallback(Json messages, std::optional<int64_t> myUserId,
                                            std::optional<QString> myDeviceId);
  static Json mergeResults(const Json& input, const Json& results, const std::vector<bool>& sent);
  static void applyDecryptionFallback(Json& message, const std::optional<QString>& plaintextCopy,
                                      const QString& reason);
  static std::optional<QString> extractLegacyText(const Json& message);
  QCoro::Task<std::optional<QString>> decryptE2ePlaintextBundle(const CurrentIdentity& identity, Json encryptedKeys,
                                                                Json encryptedKeysMeta, QString ciphertext, QString mac,
                                                                QString nonce);
  void clearLocalKeyCache();

  // --- files ---
  // The encrypted payload, or none: send the file without end-to-end encryption. Under an entry
  // that does not allow plaintext (and without the user's confirmation) it throws
  // `EncryptionRequiredException` instead of giving none.
  QCoro::Task<std::optional<Json>> encryptFileForSending(QByteArray fileBytes, Json members,
                                                         const CurrentIdentity& identity, ApiService& api,
                                                         ChatEncryptionPolicyEntry entry = {},
                                                         bool plaintextConfirmed = false);
  // The same decision for a file on disk, encrypted in chunks into a temporary file (0700) in
  // `tempDir` (the program's private temporary folder when empty).
  QCoro::Task<std::optional<EncryptedFileOnDisk>> encryptFileForSending(
      QString filePath, Json members, const CurrentIdentity& identity, ApiService& api,
      ChatEncryptionPolicyEntry entry = {}, bool plaintextConfirmed = false, QString tempDir = {});
  QCoro::Task<DecryptFileAttachmentResult> decryptFileAttachmentWithKey(const CurrentIdentity& identity,
                                                                        QByteArray encryptedBytes, Json encryptedKeys,
                                                                        Json encryptedKeysMeta, QString mac,
                                                                        QString nonce);
  QCoro::Task<QByteArray> decryptFileAttachment(const CurrentIdentity& identity, QByteArray encryptedBytes,
                                                Json encryptedKeys, Json encryptedKeysMeta, QString mac, QString nonce);
  // Wraps the file key again for the chat's current devices; at most once per attachment and
  // process; never fails.
  QCoro::Task<void> repairFileAttachmentKeys(QByteArray fileKey, ApiService& api, const CurrentIdentity& identity,
                                             Json message);
  QCoro::Task<FileKeyWrapResult> wrapFileKeyForRecipients(QByteArray fileKey, ApiService& api,
                                                          const CurrentIdentity& identity, Json members);
  QCoro::Task<QByteArray> unwrapFileKeyFromMetadata(const CurrentIdentity& identity, Json encryptedKeys,
                                                    Json encryptedKeysMeta);
  static QString classifyFileDecryptError(const QString& text);

  // Bytes encrypted at a time by the path-based file encryption.
  static constexpr qint64 kFileChunkBytes = 1 << 20;

private:
  struct Decided {
    OutgoingEncryptionDecision decision;
    std::vector<ContactPublicKey> keys;
  };
  QCoro::Task<Json> _decryptWork(Json messages, Json work, std::vector<bool> sent, std::optional<int64_t> myUserId);
  QCoro::Task<Decided> _decide(ApiService& api, std::optional<int64_t> currentUserId, Json members);
  // The recipients of a file for the members, or none (with its log line) when the file would go
  // out without encryption; the reason in `reason`.
  QCoro::Task<std::optional<std::vector<ContactPublicKey>>> _fileRecipients(ApiService& api,
                                                                            std::optional<int64_t> currentUserId,
                                                                            Json members, QString* reason);
  QCoro::Task<std::vector<ContactPublicKey>> _fallbackWithoutKeys(Json members, ApiService& api,
                                                                  std::vector<int64_t> userIds,
                                                                  std::optional<int64_t> currentUserId);
  QCoro::Task<void> _ensureCurrentDeviceRecipient(std::vector<ContactPublicKey>& list,
                                                  std::optional<int64_t> currentUserId, ApiService& api);
  QCoro::Task<std::optional<QString>> _deviceIdOrNone(const QString& failureLine);
  QCoro::Task<std::optional<QString>> _deviceIdOrWarn();
  static QStringList _missingLabels(const Json& members, const std::vector<int64_t>& missing);
  ContactPublicKey _ownRecord(int64_t userId, const QString& publicKey, const std::optional<QString>& deviceId,
                              const QString& source, int64_t version = 1) const;

  std::shared_ptr<EncryptionService> _encryption;
  ContactKeysService _contacts;
  DeviceIdHelper& _deviceIds;
  Clock& _clock;
  LeveledLogger _log{QStringLiteral("MessageEncryptionService")};
  // "<chat id>:<message id>" of attachments whose keys were repaired (or tried) in this process.
  QSet<QString> _repairedAttachments;
  // "<user id>:<device id>" -> the server's and our key of the last key repair posted for this
  // device (shared with the detached repair, which forgets a failed one).
  std::shared_ptr<QHash<QString, QString>> _selfDeviceRepairs = std::make_shared<QHash<QString, QString>>();
  // False once the service is destroyed; read after each awaited request.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tamrix
