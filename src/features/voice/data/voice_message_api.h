#pragma once

#include "core/json.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/crypto/outgoing_encryption.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class ApiService;
class CurrentIdentity;
class UnifiedDecryptService;

// A chat's voice messages as the service takes them: whether one goes end to end encrypted to the
// chat's members and its sealing for them, the upload of the file, the report that a received one
// was heard, and the re-wrap of a voice file's key for this device. Failures pass through
// unchanged.
class VoiceMessageApi {
public:
  VoiceMessageApi(ApiService& api, UnifiedDecryptService& decrypt, const CurrentIdentity& identity)
      : _api(api), _decrypt(decrypt), _identity(identity) {}

  // What relative file addresses resolve against.
  QString baseUrl() const;

  QCoro::Task<OutgoingEncryptionDecision> sendDecision(Json members);
  // The encrypted form for the members, none where the policy lets the voice go in the clear;
  // throws before anything is uploaded when the policy refuses plaintext not confirmed.
  QCoro::Task<std::optional<Json>> seal(QByteArray bytes, Json members, ChatEncryptionPolicyEntry policy,
                                        bool plaintextConfirmed);
  // The file at `path` onto the upload endpoint with the form `fields`; `onProgress` hears the bytes.
  QCoro::Task<Json> upload(QString path, std::optional<Json> fields, std::function<void(qint64, qint64)> onProgress);
  // PATCH /chat/<id>/voice/<message>/listened; throws for a message id that makes no path.
  QCoro::Task<Json> markListened(int64_t chatId, QString messageId);
  // The message's file key wrapped anew for this device's key, sent for `message`.
  QCoro::Task<void> repairFileKeys(QByteArray fileKey, Json message);

  // Where the server serves a file it answered the upload with.
  static QString downloadPath(const QString& fileId);

private:
  ApiService& _api;
  UnifiedDecryptService& _decrypt;
  const CurrentIdentity& _identity;
};

}  // namespace tamrix
