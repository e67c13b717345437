/*
 * Hands end-to-end encryption calls to one `MessageEncryptionService` held by reference, and keeps
 * no other state. By-value arguments are moved on, while `identity` and `api` travel as
 * references, so both must stay alive until the returned task finishes. The methods that return a
 * task are plain functions, not coroutines: they return the service's own task, which refers to
 * the service and not to this object. Results and exceptions therefore reach the awaiting caller
 * unaltered.
 */
#pragma once

#include "services/e2e/message_encryption_service.h"

namespace tamrix {

// The one facade the chat, call and voice code use for end-to-end work: every operation forwards
// unchanged to the window's `MessageEncryptionService`.
class UnifiedDecryptService {
public:
  // Stores only the reference, so the service must outlive this object and any task obtained
  // through it.
  explicit UnifiedDecryptService(MessageEncryptionService& messages) : _messages(messages) {}

  // Being const protects only the facade: the caller gets the service itself, mutable, for
  // operations that have no forwarder here, such as `resolveRecipientKeys`.
  MessageEncryptionService& messageEncryption() const { return _messages; }

  QCoro::Task<Json> decryptMessages(Json messages, const CurrentIdentity& identity) {
    return _messages.decryptMessages(std::move(messages), identity);
  }
  // `ciphertext`, `mac` and `nonce` are all `QString`, so swapping two of them still compiles;
  // keep this order here and in the call below.
  QCoro::Task<std::optional<QString>> decryptPlaintextBundle(const CurrentIdentity& identity, Json encryptedKeys,
                                                             Json encryptedKeysMeta, QString ciphertext, QString mac,
                                                             QString nonce) {
    return _messages.decryptE2ePlaintextBundle(identity, std::move(encryptedKeys), std::move(encryptedKeysMeta),
                                               std::move(ciphertext), std::move(mac), std::move(nonce));
  }
  // Acts on the shared service, so every other user of that service loses the cached keys too.
  void clearLocalKeyCache() { _messages.clearLocalKeyCache(); }

  // The defaults repeat those of the service and are always passed on explicitly. A default
  // changed only in the service would not reach callers of this method.
  QCoro::Task<Json> encryptMessageForSending(QString text, Json members, const CurrentIdentity& identity,
                                             ApiService& api, ChatEncryptionPolicyEntry entry = {},
                                             bool plaintextConfirmed = false) {
    return _messages.encryptMessageForSending(std::move(text), std::move(members), identity, api, entry,
                                              plaintextConfirmed);
  }
  // Takes no policy entry, and its decision is not an argument of `encryptMessageForSending`,
  // which applies the entry itself.
  QCoro::Task<OutgoingEncryptionDecision> resolveEncryptionModeForSend(ApiService& api, const CurrentIdentity& identity,
                                                                       Json members) {
    return _messages.resolveEncryptionModeForSend(api, identity, std::move(members));
  }
  QCoro::Task<GroupComposeSecuritySummary> resolveGroupComposeSecuritySummary(ApiService& api,
                                                                              const CurrentIdentity& identity,
                                                                              Json members) {
    return _messages.resolveGroupComposeSecuritySummary(api, identity, std::move(members));
  }

  // The type of the first argument picks the overload: a `QByteArray` is the file's content, a
  // `QString` its path. A path passed as `QByteArray` would be encrypted as if it were the
  // content.
  QCoro::Task<std::optional<Json>> encryptFileForSending(QByteArray fileBytes, Json members,
                                                         const CurrentIdentity& identity, ApiService& api,
                                                         ChatEncryptionPolicyEntry entry = {},
                                                         bool plaintextConfirmed = false) {
    return _messages.encryptFileForSending(std::move(fileBytes), std::move(members), identity, api, entry,
                                           plaintextConfirmed);
  }
  // Size is not checked here, so the caller chooses this overload by `kLargeFileThreshold`: 20 *
  // 1024 * 1024 = 20,971,520 bytes is not yet above it, one byte more is.
  QCoro::Task<std::optional<EncryptedFileOnDisk>> encryptFileForSending(
      QString filePath, Json members, const CurrentIdentity& identity, ApiService& api,
      ChatEncryptionPolicyEntry entry = {}, bool plaintextConfirmed = false, QString tempDir = {}) {
    return _messages.encryptFileForSending(std::move(filePath), std::move(members), identity, api, entry,
                                           plaintextConfirmed, std::move(tempDir));
  }
  // Use this variant when the keys may need repair afterwards: its result carries the `fileKey`
  // that `repairFileAttachmentKeys` takes, whereas `decryptFileAttachment` returns the bytes
  // alone.
  QCoro::Task<DecryptFileAttachmentResult> decryptFileAttachmentWithKey(const CurrentIdentity& identity,
                                                                        QByteArray encryptedBytes, Json encryptedKeys,
                                                                        Json encryptedKeysMeta, QString mac,
                                                                        QString nonce) {
    return _messages.decryptFileAttachmentWithKey(identity, std::move(encryptedBytes), std::move(encryptedKeys),
                                                  std::move(encryptedKeysMeta), std::move(mac), std::move(nonce));
  }
  QCoro::Task<QByteArray> decryptFileAttachment(const CurrentIdentity& identity, QByteArray encryptedBytes,
                                                Json encryptedKeys, Json encryptedKeysMeta, QString mac,
                                                QString nonce) {
    return _messages.decryptFileAttachment(identity, std::move(encryptedBytes), std::move(encryptedKeys),
                                           std::move(encryptedKeysMeta), std::move(mac), std::move(nonce));
  }
  QCoro::Task<void> repairFileAttachmentKeys(QByteArray fileKey, ApiService& api, const CurrentIdentity& identity,
                                             Json message) {
    return _messages.repairFileAttachmentKeys(std::move(fileKey), api, identity, std::move(message));
  }
  QCoro::Task<FileKeyWrapResult> wrapFileKeyForRecipients(QByteArray fileKey, ApiService& api,
                                                          const CurrentIdentity& identity, Json members) {
    return _messages.wrapFileKeyForRecipients(std::move(fileKey), api, identity, std::move(members));
  }
  QCoro::Task<QByteArray> unwrapFileKeyFromMetadata(const CurrentIdentity& identity, Json encryptedKeys,
                                                    Json encryptedKeysMeta) {
    return _messages.unwrapFileKeyFromMetadata(identity, std::move(encryptedKeys), std::move(encryptedKeysMeta));
  }

private:
  // Not owned. The reference member also makes the facade non-assignable, and a copy works on the
  // same service.
  MessageEncryptionService& _messages;
};

}  // namespace tamrix
