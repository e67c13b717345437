/*
 * Joins the voice feature to the API, decryption and upload services by handing each call on with
 * the identity and API it needs. No method here is a coroutine: each service's own task is
 * returned, so results and failures reach the awaiting caller directly. The services are held by
 * reference and must outlive this object.
 */
#include "features/voice/data/voice_message_api.h"

#include "services/api/api_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/uploads/file_upload_endpoint.h"

namespace tamrix {

QString VoiceMessageApi::baseUrl() const { return _api.baseUrl(); }

QCoro::Task<OutgoingEncryptionDecision> VoiceMessageApi::sendDecision(Json members) {
  return _decrypt.resolveEncryptionModeForSend(_api, _identity, std::move(members));
}

QCoro::Task<std::optional<Json>> VoiceMessageApi::seal(QByteArray bytes, Json members,
                                                       ChatEncryptionPolicyEntry policy, bool plaintextConfirmed) {
  return _decrypt.encryptFileForSending(std::move(bytes), std::move(members), _identity, _api, policy,
                                        plaintextConfirmed);
}

QCoro::Task<Json> VoiceMessageApi::upload(QString path, std::optional<Json> fields,
                                          std::function<void(qint64, qint64)> onProgress) {
  // Fields and progress callback are moved into the options; the caller's copies are not touched
  // later.
  ApiService::UploadOptions options;
  options.fields = std::move(fields);
  options.onProgress = std::move(onProgress);
  return FileUploadEndpoint(_api).upload(std::move(path), std::move(options));
}

QCoro::Task<Json> VoiceMessageApi::markListened(int64_t chatId, QString messageId) {
  // The id is checked while the path is built, before any request, and a throw comes from the call
  // itself, not from awaiting the task.
  const QString path = QStringLiteral("/chat/%1/voice/%2/listened").arg(chatId).arg(ApiService::requirePathSegment(messageId));
  return _api.patch(path, Json::object());
}

QCoro::Task<void> VoiceMessageApi::repairFileKeys(QByteArray fileKey, Json message) {
  return _decrypt.repairFileAttachmentKeys(std::move(fileKey), _api, _identity, std::move(message));
}

// Gives a relative path: id `a1` becomes `/files/a1/download`.
QString VoiceMessageApi::downloadPath(const QString& fileId) { return QStringLiteral("/files/%1/download").arg(fileId); }

}  // namespace tamrix
