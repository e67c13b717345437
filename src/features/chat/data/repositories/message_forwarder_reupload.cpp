// The re-upload of forwarded encrypted media: download into a private folder, decrypt, encrypt
// again for the target chat, upload through the queue, post a message that points at the new file.
#include "core/errors/app_exception.h"
#include "features/chat/data/datasources/chat_remote_data_source_impl.h"
#include "features/chat/data/repositories/message_forwarder.h"
#include "logging/leveled_logger.h"
#include "platform/app_paths.h"
#include "services/api/api_service.h"
#include "services/chat/chat_endpoints.h"
#include "services/crypto/encryption_required_exception.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/storage/current_identity.h"
#include "services/uploads/api_upload_runner.h"
#include "services/uploads/upload_queue_service.h"
#include "services/urls/file_url_resolver.h"
#include "utils/type_helpers.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace tamrix {

// A folder of its own (0700) for the plaintext or ciphertext of one forward, removed with
// everything in it when the last holder lets go, whatever the outcome.
class MessageForwarder::PrivateFolder {
public:
  // QTemporaryDir replaces the six X's with random characters, so two forwards with the same
  // prefix under one root get different folders. If creation fails there is no path whose
  // permissions could be set; the object then stays invalid, and _makeFolder turns that into an
  // exception.
  PrivateFolder(const QString& root, const QString& prefix) : _dir(root + QLatin1Char('/') + prefix + "XXXXXX") {
    if (_dir.isValid()) {
      QFile::setPermissions(_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
  }
  bool isValid() const { return _dir.isValid(); }
  QString path() const { return _dir.path(); }
  QString file(const QString& name) const { return _dir.filePath(name); }

private:
  QTemporaryDir _dir;
};

namespace {

// Takes an exception_ptr so that a catch (...) block can log what it caught without knowing its
// type.
QString reuploadErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// Strings come back trimmed, and numbers as their JSON text, so an id sent as 42 or as "42" reads
// the same. Null, booleans, arrays and objects give an empty string, which lets callers test
// isEmpty() alone for a missing or unusable field.
QString reuploadTrimmedText(const Json& value) {
  if (value.is_string()) return toQString(value.get<std::string>()).trimmed();
  if (value.is_number()) return QString::fromUtf8(dumpJson(value));
  return {};
}

// Used when the size stated in the metadata is already over the limit; the text for a size
// measured on the received bytes is separate. The division is a whole-number one, so the limit is
// shown in full megabytes.
QString tooLargeDeclared() {
  return QStringLiteral(
             "Не удалось переслать: зашифрованный файл больше %1 MB. Перешлите исходный файл вручную из "
             "устройства.")
      .arg(MessageForwarder::kMaxReuploadBytes / (1024 * 1024));
}

QString tooLargeDownloaded() {
  return QStringLiteral(
      "Не удалось переслать: зашифрованный файл слишком большой для безопасной пересылки на этом устройстве.");
}

bool isUsableName(const QString& name) { return !name.trimmed().isEmpty(); }

}  // namespace

// --- naming ----------------------------------------------------------------------------------

QString MessageForwarder::_resolveForwardUploadFileName(const Message& message, const Json& info) {
  // The attachment's own name wins if it has one. Since the result becomes a path component in
  // _downloadForwardFileToTempFile, control characters, separators and characters reserved in
  // Windows names each turn into an underscore: "a/b:c.pdf" becomes "a_b_c.pdf". Dots are left
  // alone, so "." and ".." can come out of here and are dealt with where the path is built.
  QString name = reuploadTrimmedText(info.value("name", Json()));
  if (!name.isEmpty()) {
    for (QChar& c : name) {
      const char16_t u = c.unicode();
      if (u < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c)) c = QLatin1Char('_');
    }
    if (isUsableName(name)) return name;
  }
  // Without a name, one is built from the message type and the MIME type: an image with
  // "image/png" becomes "forwarded_image.png".
  const bool image = message.type == MessageType::image;
  QString out = image ? QStringLiteral("forwarded_image") : QStringLiteral("forwarded_file");
  const QString mime = reuploadTrimmedText(info.value("mime", Json())).toLower();
  QString suffix;
  if (!mime.isEmpty()) {
    const QMimeType type = QMimeDatabase().mimeTypeForName(mime);
    // The default type, application/octet-stream, says nothing about the content, so no suffix is
    // taken from it.
    if (type.isValid() && !type.isDefault()) suffix = type.preferredSuffix();
  }
  if (!suffix.isEmpty()) return out + QLatin1Char('.') + suffix;
  // With no suffix found, an image still gets ".jpg", while any other file stays "forwarded_file"
  // with no extension.
  return image ? out + QStringLiteral(".jpg") : out;
}

QString MessageForwarder::_safeUploadExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Rejects a name without a dot (-1), one whose last dot comes first, such as ".profile" (0), and
  // one that ends in a dot.
  if (dot <= 0 || dot == name.size() - 1) return {};
  // The extension keeps its dot and is lowercased before the match: "Report.PDF" gives ".pdf" and
  // "a.tar.gz" gives ".gz". Anything with other characters, or with more than ten after the dot,
  // gives an empty string, and the caller then uses ".bin".
  const QString extension = name.mid(dot).toLower();
  static const QRegularExpression pattern(QStringLiteral("^\\.[a-z0-9]{1,10}$"));
  return pattern.match(extension).hasMatch() ? extension : QString();
}

// "file_size" is consulted only when "size" is absent or null. A "size" that is there but cannot
// be read as a number is not replaced by it.
std::optional<int64_t> MessageForwarder::_resolveForwardFileSizeBytes(const Json& info) {
  const Json size = info.value("size", Json());
  if (!size.is_null()) return safeInt(size);
  return safeInt(info.value("file_size", Json()));
}

// No value means the attachment is not marked as encrypted, and the caller uses the downloaded
// bytes as they are. An attachment that is marked but lacks what decryption needs throws instead,
// so ciphertext is not passed on as if it were the plain file.
std::optional<MessageForwarder::ForwardFileEncryptionPayload> MessageForwarder::_extractForwardFileEncryptionPayload(
    const Json& info) {
  if (!safeBool(info.value("encrypted_payload", Json()))) return std::nullopt;
  ForwardFileEncryptionPayload payload;
  payload.nonce = reuploadTrimmedText(info.value("nonce", Json()));
  payload.mac = reuploadTrimmedText(info.value("mac", Json()));
  // The authentication tag may come under either name; "auth_tag" counts only when "mac" is
  // missing or blank.
  if (payload.mac.isEmpty()) payload.mac = reuploadTrimmedText(info.value("auth_tag", Json()));
  const Json keys = safeMap(info.value("encrypted_keys", Json()));
  const Json meta = safeMap(info.value("encrypted_keys_meta", Json()));
  // Nonce and mac are both required, but one of the two key maps is enough. The one that is empty
  // is handed on as JSON null, not as an empty object.
  if (payload.nonce.isEmpty() || payload.mac.isEmpty() || (keys.empty() && meta.empty())) {
    throw AppException(QStringLiteral("Не удалось переслать: отсутствуют crypto-метаданные вложения"));
  }
  payload.encryptedKeys = keys.empty() ? Json(nullptr) : keys;
  payload.encryptedKeysMeta = meta.empty() ? Json(nullptr) : meta;
  return payload;
}

// A configured tempRoot takes precedence over the platform's private folder. The result is shared
// because coroutines hold it across their suspensions, and the folder on disk must exist for as
// long as one of them uses a path inside it.
std::shared_ptr<MessageForwarder::PrivateFolder> MessageForwarder::_makeFolder(const QString& prefix) const {
  const QString root = _c.tempRoot.isEmpty() ? platform::AppPaths::privateTempDir() : _c.tempRoot;
  if (root.isEmpty()) throw AppException(QStringLiteral("no private temporary folder"));
  auto folder = std::make_shared<PrivateFolder>(root, prefix);
  if (!folder->isValid()) throw AppException(QStringLiteral("cannot create a private folder in ") + root);
  return folder;
}

// --- the re-upload ---------------------------------------------------------------------------

QCoro::Task<Message> MessageForwarder::_legacyForwardEncryptedMediaWithReupload(int64_t sourceChatId, Message message,
                                                                                int64_t targetChatId) {
  // Runs in a fixed order: the file is brought to disk in plain form, uploaded under the target
  // chat's own encryption decision, and posted only once the upload has given a file id. An
  // exception at an earlier step therefore leaves no message in the target chat.
  const auto found = _extractForwardFileInfo(message);
  if (!found || found->empty()) throw AppException(QStringLiteral("Не удалось переслать: metadata файла отсутствует"));
  const Json info = *found;
  // The plaintext lives only in this folder, which goes with the last reference to it.
  const std::shared_ptr<PrivateFolder> folder = _makeFolder(QStringLiteral("tamrix_forward_media_"));
  auto materializing = _materializeForwardMediaFile(message, folder);
  const QString path = co_await materializing;
  const QString fileName = _resolveForwardUploadFileName(message, info);
  const QString mime = reuploadTrimmedText(info.value("mime", Json()));
  auto uploading =
      _uploadFileWithContract(targetChatId, path, fileName, mime, _resolveForwardMediaPolicyType(message, info));
  const UploadContract contract = co_await uploading;
  Json extra = contract.requestExtra;
  const Json forward = _buildForwardMetadata(sourceChatId, message);
  // Laid over the contract's fields, so for a key in both the forward metadata wins.
  for (const auto& [key, value] : forward.items()) extra[key] = value;
  // Read from the contract and not from the merged map. The upload sets this flag only after it
  // has sealed the file, and a key of the same name in the forward metadata must not change it.
  const bool encrypted = safeBool(contract.requestExtra.value("encrypted", Json()));
  auto posting = _postMedia(targetChatId, extra, Json(toStd(contract.fileId)), _resolveForwardMediaCaption(message),
                            encrypted, forward);
  Message sent = co_await posting;
  co_return sent;
}

// Returns the path of a readable copy inside the given folder, so the path is good only while the
// caller keeps its reference to that folder. Decryption happens in place: the ciphertext is
// overwritten and the path stays the same.
QCoro::Task<QString> MessageForwarder::_materializeForwardMediaFile(Message message,
                                                                    std::shared_ptr<PrivateFolder> folder) {
  const auto found = _extractForwardFileInfo(message);
  if (!found || found->empty()) throw AppException(QStringLiteral("Не удалось переслать: metadata файла отсутствует"));
  const Json info = *found;
  const auto url = _resolveForwardFileUrl(message, info);
  if (!url || url->isEmpty()) throw AppException(QStringLiteral("Не удалось переслать: URL вложения не найден"));
  // What can be refused is refused before a byte is fetched.
  const auto payload = _extractForwardFileEncryptionPayload(info);
  // The limit concerns encrypted files only, as these are read into memory whole. A missing size
  // passes here and is caught by the count of received bytes; a file of exactly the limit is
  // accepted.
  if (payload) {
    const auto declared = _resolveForwardFileSizeBytes(info);
    if (declared && *declared > kMaxReuploadBytes) throw AppException(tooLargeDeclared());
  }
  auto downloading = _downloadForwardFileToTempFile(_resolveForwardUploadFileName(message, info), *url, folder->path());
  const QString path = co_await downloading;
  if (!payload) co_return path;

  QFile file(path);
  // Measured on disk before readAll(), so that an oversized file is not loaded into memory.
  if (file.size() > kMaxReuploadBytes) throw AppException(tooLargeDownloaded());
  if (!file.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("cannot read ") + path);
  QByteArray sealed = file.readAll();
  file.close();
  // The ciphertext is moved in, as it is not needed again. Mind the order of the last two
  // arguments: mac first, then nonce.
  auto decrypting = _c.decrypt.decryptFileAttachment(_c.identity, std::move(sealed), payload->encryptedKeys,
                                                     payload->encryptedKeysMeta, payload->mac, payload->nonce);
  const QByteArray plain = co_await decrypting;
  // Truncate matters because the plaintext may be shorter than the ciphertext, whose tail would
  // otherwise remain at the end of the file. The flush brings a failed write to light here, where
  // it can still be reported.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(plain) != plain.size() || !file.flush()) {
    throw AppException(QStringLiteral("cannot write ") + path);
  }
  file.close();
  co_return path;
}

// Streams the reply into a file inside the folder and returns its path. The parameters are taken
// by value because the coroutine goes on using them after it has suspended, when the caller's
// originals may be gone.
QCoro::Task<QString> MessageForwarder::_downloadForwardFileToTempFile(QString fileName, QString url, QString folder) {
  QNetworkRequest request{QUrl(url)};
  // Only the service's own file and chat URLs get the session's token; a redirect is not followed.
  const auto token = _c.api.token();
  if (token && !token->trimmed().isEmpty() && FileUrlResolver::requiresAuth(url)) {
    request.setRawHeader("Authorization", (QStringLiteral("Bearer ") + token->trimmed()).toUtf8());
  }
  // With manual handling a 302 arrives as an ordinary reply and fails the status test below, and
  // the Authorization header is not sent on to another address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Two minutes without any progress, not two minutes in total: Qt restarts this timer when bytes
  // move, so a slow but steady download is not cut off.
  request.setTransferTimeout(120'000);
  // The name stays a name inside the folder, never the folder itself or its parent.
  const QString safeName =
      fileName == QLatin1String(".") || fileName == QLatin1String("..") ? QStringLiteral("forwarded_file") : fileName;
  const QString path = folder + QLatin1Char('/') + safeName;
  auto file = std::make_shared<QFile>(path);
  // Opened before the request is sent, so a folder that cannot be written to costs no network
  // traffic.
  if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw AppException(QStringLiteral("cannot write ") + path);
  // Deletion goes through deleteLater because the coroutine can be resumed from within one of the
  // reply's own signals, where deleting it at once would pull the object from under Qt.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(_http->get(request),
                                                                 [](QNetworkReply* r) { r->deleteLater(); });
  // The counter and both flags are shared with the handler below. The reply outlives this
  // coroutine until the event loop deletes it, so the handler must own what it touches and not
  // refer to local variables.
  auto received = std::make_shared<qint64>(0);
  auto tooLarge = std::make_shared<bool>(false);
  auto writeFailed = std::make_shared<bool>(false);
  QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
                   [r = reply.get(), file, received, tooLarge, writeFailed] {
                     const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                     // The body of an error answer is left unread, so it does not end up in the
                     // file.
                     if (status < 200 || status > 299) return;
                     const QByteArray chunk = r->readAll();
                     *received += chunk.size();
                     // Stop once the file is past the limit: nothing larger may be decrypted here.
                     if (*received > MessageForwarder::kMaxReuploadBytes) {
                       *tooLarge = true;
                       // The flag has to be set before this call: abort() emits finished, and the
                       // code waiting for that reads the flags to tell a deliberate stop from a
                       // network error.
                       r->abort();
                       return;
                     }
                     // A short write, for example on a full disk, ends the transfer at once
                     // instead of fetching bytes that cannot be stored.
                     if (file->write(chunk) != chunk.size()) {
                       *writeFailed = true;
                       r->abort();
                     }
                   });
  auto watched = qCoro(reply.get());
  auto finished = watched.waitForFinished();
  co_await finished;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // The two deliberate stops are tested first, since an aborted reply also looks like a failed
  // request and would otherwise be reported with the wrong cause.
  if (*tooLarge) throw AppException(tooLargeDownloaded());
  if (*writeFailed) throw AppException(QStringLiteral("cannot write ") + path);
  // Status 0 means no HTTP answer came at all, as with a failed name lookup or a refused
  // connection, so Qt's error text is the only detail to give.
  if (status == 0) throw AppException(QStringLiteral("forward download failed: ") + reply->errorString());
  if (status < 200 || status > 299) {
    // The query part of the URL is kept out of the log, and the exception carries only the status.
    _log->warning(QStringLiteral("⚠️ forward download failed: HTTP %1 (%2)")
                      .arg(status)
                      .arg(QUrl(url).toDisplayString(QUrl::RemoveQuery)));
    throw AppException(QStringLiteral("forward download failed: HTTP %1").arg(status));
  }
  // Bytes may still sit in the reply's buffer after the last readyRead. They count towards the
  // same limit, and with nothing left the write of zero bytes passes the check.
  const QByteArray rest = reply->readAll();
  *received += rest.size();
  if (*received > kMaxReuploadBytes) throw AppException(tooLargeDownloaded());
  if (file->write(rest) != rest.size() || !file->flush()) throw AppException(QStringLiteral("cannot write ") + path);
  file->close();
  co_return path;
}

// --- the upload contract ---------------------------------------------------------------------

QCoro::Task<ChatEncryptionPolicy> MessageForwarder::_chatPolicy(int64_t chatId) {
  try {
    auto reading = ChatEndpoints(_c.api).chatCoalesced(
        chatId, std::chrono::duration_cast<std::chrono::milliseconds>(kPolicySnapshotLife), std::nullopt);
    const Json chat = co_await reading;
    // Points into the local chat object, so it must not outlive it. An answer without a policy is
    // passed to fromRaw as null and does not count as a failure.
    const Json* raw = chat.is_object() && chat.contains("encryption_policy") ? &chat["encryption_policy"] : nullptr;
    co_return ChatEncryptionPolicy::fromRaw(raw ? *raw : Json(nullptr));
  } catch (...) {
    // An unknown policy is the secure default.
    co_return ChatEncryptionPolicy::secureDefaults();
  }
}

void MessageForwarder::_ensureUploadRunnerBound() {
  // A switch of account unbinds the queue's runner; this conversation's client binds it again.
  if (_uploadRunnerBound && _c.uploads.hasRunner()) return;
  _c.uploads.bindRunner(createApiUploadRunner(_c.api));
  _uploadRunnerBound = true;
}

// Settles how the file travels before anything is queued: the members give the encryption mode,
// and the chat's policy says whether plaintext is allowed for this kind of file. The returned
// contract joins the new file id with the fields the message must carry to describe the upload.
QCoro::Task<MessageForwarder::UploadContract> MessageForwarder::_uploadFileWithContract(
    int64_t chatId, QString path, QString fileName, QString mime, ChatPolicyMessageType policyType) {
  auto resolving = _c.resolveMembersForOutgoingMessage(chatId);
  const Json members = co_await resolving;
  auto deciding = _c.decrypt.resolveEncryptionModeForSend(_c.api, _c.identity, members);
  const OutgoingEncryptionDecision decision = co_await deciding;
  auto policyRead = _chatPolicy(chatId);
  const ChatEncryptionPolicyEntry entry = (co_await policyRead).forType(policyType);

  const QString uploadName = fileName.trimmed().isEmpty() ? QFileInfo(path).fileName() : fileName.trimmed();
  QString type = mime.trimmed();
  if (type.isEmpty()) {
    // Matches on the extension alone, without opening the file.
    const QMimeType guessed = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    type = guessed.isDefault() ? QStringLiteral("application/octet-stream") : guessed.name();
  }
  // "file_size" is the size of the plain file, and it stays so when a sealed copy is uploaded in
  // its place.
  Json requestExtra{{"encryption_mode", toStd(outgoingEncryptionModeWireText(decision.mode))},
                    {"file_name", toStd(uploadName)},
                    {"file_mime", toStd(type)},
                    {"file_size", QFileInfo(path).size()}};
  if (!isEncryptedMode(decision.mode))
    requestExtra["encryption_fallback_reason"] = toStd(decision.encryptionFallbackReason);

  // A plaintext upload only where the chat's policy allows plaintext for this kind of file.
  auto plaintextFallback = [&](const QString& reason) {
    // Either throws or records the fallback in the request. It leaves uploadPath and fields
    // untouched, so after it returns the plain file is uploaded without encryption fields.
    if (!entry.allowsPlaintext()) throw EncryptionRequiredException(reason);
    requestExtra["encryption_mode"] = "plaintext_fallback";
    requestExtra["encryption_fallback_reason"] = toStd(reason);
  };
  QString uploadPath = path;
  std::optional<Json> fields;
  // Declared outside the branch that fills it because the sealed file must exist until the queue
  // has finished with it. Inside the branch, the folder would be deleted before the upload began.
  std::shared_ptr<PrivateFolder> encryptedFolder;
  if (isEncryptedMode(decision.mode)) {
    std::optional<Json> encrypted;
    bool failed = false;
    QFile plain(path);
    // Kept outside the try block, so an unreadable file is an error of its own and is not taken
    // for failed encryption, which could lead to a plaintext upload.
    if (!plain.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("cannot read ") + path);
    QByteArray bytes = plain.readAll();
    plain.close();
    try {
      auto encrypting = _c.decrypt.encryptFileForSending(std::move(bytes), members, _c.identity, _c.api, entry);
      encrypted = co_await encrypting;
    } catch (const EncryptionRequiredException&) {
      // A demand for encryption is passed on as it is; the handler below would turn it into a
      // possible plaintext fallback.
      throw;
    } catch (...) {
      failed = true;
      _log->warning(QStringLiteral("⚠️ Upload encryption failed: ") + reuploadErrorText(std::current_exception()));
    }
    if (failed || !encrypted) {
      plaintextFallback(QStringLiteral("encryption_exception"));
    } else {
      encryptedFolder = _makeFolder(QStringLiteral("tamrix_repo_enc_file_"));
      const QString extension = _safeUploadExtension(uploadName);
      // The name on disk is fixed and only a checked extension is carried over: "Report.PDF" is
      // stored as "encrypted_payload.pdf", a name without a usable extension as
      // "encrypted_payload.bin".
      uploadPath = encryptedFolder->file(QStringLiteral("encrypted_payload") +
                                         (extension.isEmpty() ? QStringLiteral(".bin") : extension));
      // The encryption result carries the sealed bytes as base64 text; the raw bytes are what goes
      // into the file.
      const QByteArray sealed =
          QByteArray::fromBase64(QByteArray::fromStdString(encrypted->value("encrypted_bytes", std::string())));
      QFile out(uploadPath);
      if (!out.open(QIODevice::WriteOnly) || out.write(sealed) != sealed.size() || !out.flush()) {
        throw AppException(QStringLiteral("cannot write ") + uploadPath);
      }
      out.close();
      Json uploadFields{{"encrypted", true}};
      requestExtra["encrypted"] = true;
      // The same values go to two places: with the upload, and into the message, whose readers
      // need them to decrypt. A key the encryption result lacks is sent as null in both.
      for (const char* key : {"nonce", "mac", "encrypted_keys", "encrypted_keys_meta", "encrypted_keys_format"}) {
        requestExtra[key] = encrypted->value(key, Json());
        uploadFields[key] = encrypted->value(key, Json());
      }
      uploadFields["encryption_version"] = 2;
      fields = uploadFields;
    }
  } else if (!entry.allowsPlaintext()) {
    // The mode is already plaintext and the policy forbids it, so the forward ends before anything
    // is queued.
    throw EncryptionRequiredException(decision.encryptionFallbackReason);
  }

  _ensureUploadRunnerBound();
  // The type is that of the plain file, even when the path points at the sealed one.
  auto enqueuing = _c.uploads.enqueue(chatId, fields, uploadPath, type);
  const PendingUpload queued = co_await enqueuing;
  _log->info(QStringLiteral("⬆️ enqueued upload %1 chat=%2 size=%3")
                 .arg(queued.uuid)
                 .arg(chatId)
                 .arg(QFileInfo(uploadPath).size()));
  auto waiting = _c.uploads.waitUntilFinal(queued.uuid);
  const std::optional<PendingUpload> final = co_await waiting;
  // No result at all means the entry is gone from the queue, and is reported as "removed".
  if (!final || final->status != PendingUploadStatus::uploaded) {
    const QString status = final ? pendingUploadStatusName(final->status) : QStringLiteral("removed");
    const QString last = final && final->lastError ? *final->lastError : QStringLiteral("unknown");
    throw AppException(
        QStringLiteral("Upload %1: %2 (uuid=%3, retry via UploadQueueService.retry)").arg(status, last, queued.uuid));
  }
  const Json response = final->responseData.value_or(Json::object());
  const Json file = response.is_object() ? response.value("file", Json()) : Json();
  // Expects an answer like {"file": {"id": 42}}, which gives "42". Any other shape ends as an
  // empty id and is handled in one place below.
  const QString fileId = file.is_object() ? reuploadTrimmedText(file.value("id", Json())) : QString();
  if (fileId.isEmpty()) {
    // The upload itself went through, so the entry is marked with the reason and not removed.
    _c.uploads.markBackendShapeFailure(queued.uuid, QStringLiteral("missing_file_id_in_response"));
    throw AppException(QStringLiteral("Failed to get file ID from upload response"));
  }
  // Removed only now that the id is in hand.
  _c.uploads.remove(queued.uuid);
  co_return UploadContract{fileId, requestExtra};
}

}  // namespace tamrix
