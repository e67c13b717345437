// Sending a file as a chat message from outside an open conversation.
#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "platform/app_paths.h"
#include "services/api/api_service.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/crypto/encryption_required_exception.h"
#include "services/crypto/outgoing_encryption.h"
#include "services/e2e/message_encryption_service.h"
#include "services/uploads/file_upload_endpoint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <exception>
#include <memory>

namespace tamrix {
namespace {

// In bytes, 20 × 1024 × 1024. The limit is inclusive: a file of exactly this size is read into
// memory, one byte more goes through the on-disk branch.
constexpr qint64 kInMemoryLimit = 20'971'520;

struct Ending {
  const char* ending;
  const char* type;
};
// The endings are in lower case and with their dot because they are matched against the end of a
// lower-cased name.
constexpr Ending kTypes[] = {{".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},     {".png", "image/png"},
                             {".gif", "image/gif"},   {".webp", "image/webp"},     {".heic", "image/heic"},
                             {".mp4", "video/mp4"},   {".mov", "video/quicktime"}, {".mkv", "video/x-matroska"},
                             {".webm", "video/webm"}, {".mp3", "audio/mpeg"},      {".ogg", "audio/ogg"},
                             {".m4a", "audio/mp4"},   {".wav", "audio/wav"},       {".pdf", "application/pdf"}};

QString fileNameOf(const std::optional<QString>& given, const QString& filePath) {
  if (given && !given->trimmed().isEmpty()) return given->trimmed();
  const QString fromUrl = QUrl(filePath).path().section(QLatin1Char('/'), -1);
  if (!fromUrl.isEmpty()) return fromUrl;
  return filePath.section(QLatin1Char('/'), -1);
}

// Copies the payload fields of an encryption result, in their order.
void addPayloadFields(Json& into, const Json& payload) {
  into["encrypted"] = true;
  for (const char* key : {"nonce", "mac", "encrypted_keys", "encrypted_keys_meta", "encrypted_keys_format"}) {
    // A key the payload lacks is written as null rather than left out.
    into[key] = payload.value(key, Json());
  }
}

// The upload carries the same envelope as the chat message plus a version number, which the
// message's own fields do not get.
Json uploadFieldsOf(const Json& payload) {
  Json fields = Json::object();
  addPayloadFields(fields, payload);
  fields["encryption_version"] = 2;
  return fields;
}

}  // namespace

QString ChatService::resolveMimeType(const std::optional<QString>& given, const QString& fileName) {
  const QString type = given.value_or(QString()).trimmed();
  if (!type.isEmpty() && !type.contains(QLatin1Char('*'))) return type;
  const QString lower = fileName.toLower();
  for (const Ending& e : kTypes) {
    if (lower.endsWith(QLatin1String(e.ending))) return QLatin1String(e.type);
  }
  if (!type.isEmpty()) return type;
  return QStringLiteral("application/octet-stream");
}

QString ChatService::encryptedUploadName(const QString& fileName, bool isImage) {
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  // The dot must be neither first nor last: "Photo.JPG" gives "encrypted_payload.jpg" and
  // "a.tar.gz" gives ".gz", while ".hidden" and "name." get the default.
  if (dot > 0 && dot < fileName.size() - 1) {
    // The ending becomes part of a path in the temporary directory, so one with a slash, or longer
    // than ten characters after the dot, is replaced by the default.
    static const QRegularExpression allowed(QStringLiteral("^\\.[a-z0-9]{1,10}$"));
    const QString ending = fileName.mid(dot).toLower();
    if (allowed.match(ending).hasMatch()) return QStringLiteral("encrypted_payload") + ending;
  }
  return isImage ? QStringLiteral("encrypted_payload.jpg") : QStringLiteral("encrypted_payload.bin");
}

QCoro::Task<Json> ChatService::sendFileMessageWithEncryption(int64_t chatId, QString caption, QString filePath,
                                                             std::optional<QString> fileName,
                                                             std::optional<QString> mimeType,
                                                             std::optional<QString> clientMessageId,
                                                             bool plaintextConfirmed) {
  // The object may be destroyed during any await below, so this guard is checked after a
  // resumption before members are used again.
  QPointer<ChatService> self(this);
  const QString name = fileNameOf(fileName, filePath);
  const QString mime = resolveMimeType(mimeType, name);
  const bool isImage = mime.startsWith(QLatin1String("image/"));
  // A missing file has size 0 here, so in an encrypted mode it takes the in-memory branch and
  // fails when opened.
  const qint64 size = QFileInfo(filePath).size();
  const QString clientId = clientMessageId.value_or(QString()).trimmed();

  auto chatTask = getChat(chatId);
  const std::optional<Json> chat = co_await chatTask;
  if (!self) throw AppException(QStringLiteral("the chat service is gone"));
  Json members =
      chat && chat->contains("members") && (*chat)["members"].is_array() ? (*chat)["members"] : Json::array();
  // The file's kind decides which entry of the policy speaks; an unknown policy is the secure one.
  const ChatEncryptionPolicyEntry entry =
      ChatEncryptionPolicy::fromRaw(chat ? chat->value("encryption_policy", Json()) : Json())
          .forType(isImage ? ChatPolicyMessageType::image : ChatPolicyMessageType::file);
  // The person's confirmation opens the plaintext way even where the policy entry does not.
  const bool plaintextAllowed = entry.allowsPlaintext() || plaintextConfirmed;
  auto decisionTask = _encryption.resolveEncryptionModeForSend(_api, _identity, members);
  const OutgoingEncryptionDecision decision = co_await decisionTask;
  if (!self) throw AppException(QStringLiteral("the chat service is gone"));

  Json fields = Json::object();
  // Provisional: if encryption is chosen but then fails, `fallBack` overwrites the mode and adds
  // the reason.
  fields["encryption_mode"] = toStd(outgoingEncryptionModeWireText(decision.mode));
  fields["file_name"] = toStd(name);
  fields["file_mime"] = toStd(mime);
  fields["file_size"] = size;
  if (!clientId.isEmpty()) fields["client_message_id"] = toStd(clientId);
  if (!isEncryptedMode(decision.mode)) fields["encryption_fallback_reason"] = toStd(decision.encryptionFallbackReason);

  // Where encryption is not possible, plaintext goes only where allowed, and nothing is uploaded
  // otherwise.
  auto fallBack = [&](const QString& reason) {
    // Throws before the fields are changed. When it returns, `uploadPath` still names the original
    // file and `uploadFields` is empty, so the upload below sends the file as it is.
    if (!plaintextAllowed) throw EncryptionRequiredException(reason);
    fields["encryption_mode"] = "plaintext_fallback";
    fields["encryption_fallback_reason"] = toStd(reason);
  };

  QString uploadPath = filePath;
  std::optional<Json> uploadFields;
  // Made only for an encrypted copy. It has to live until the upload is finished, because
  // `uploadPath` then points inside it.
  std::unique_ptr<QTemporaryDir> temp;
  // Non-empty only while an encrypted file lies outside `temp`; the cleanup at the end deletes it
  // in that case.
  QString diskCopy;
  bool encrypted = false;
  Json message;
  // Exceptions from the block are held here so that success and failure pass through the same
  // cleanup.
  std::exception_ptr failure;
  try {
    if (!isEncryptedMode(decision.mode)) {
      if (!plaintextAllowed) throw EncryptionRequiredException(decision.encryptionFallbackReason);
    } else if (size <= kInMemoryLimit) {
      QFile file(filePath);
      if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Не удалось прочитать файл: ") + file.errorString());
      const QByteArray bytes = file.readAll();
      std::optional<Json> payload;
      try {
        auto sealing = _encryption.encryptFileForSending(bytes, members, _identity, _api, entry, plaintextConfirmed);
        payload = co_await sealing;
      } catch (const EncryptionRequiredException&) {
        // A refusal to send unencrypted must reach the caller. Other errors only leave the payload
        // empty, and `fallBack` then decides whether plaintext may go.
        throw;
      } catch (...) {
        payload.reset();
      }
      // Placed after the handlers, so it covers an await that ended in an exception as well as one
      // that succeeded.
      if (!self) throw AppException(QStringLiteral("the chat service is gone"));
      if (!payload) {
        fallBack(QStringLiteral("encryption_exception"));
      } else {
        temp = std::make_unique<QTemporaryDir>(platform::AppPaths::privateTempDir() +
                                               QStringLiteral("/tamrix_share_enc_XXXXXX"));
        if (!temp->isValid()) throw AppException(temp->errorString());
        uploadPath = temp->filePath(encryptedUploadName(name, isImage));
        QFile out(uploadPath);
        const QByteArray sealed =
            QByteArray::fromBase64(QByteArray::fromStdString(payload->value("encrypted_bytes", std::string())));
        // A short write counts as failure; otherwise a truncated file would be uploaded that could
        // not be decrypted.
        if (!out.open(QIODevice::WriteOnly) || out.write(sealed) != sealed.size())
          throw AppException(QStringLiteral("Не удалось записать файл: ") + out.errorString());
        // Closing flushes the buffered bytes, which the upload needs since it gets the path and
        // not this object.
        out.close();
        addPayloadFields(fields, *payload);
        uploadFields = uploadFieldsOf(*payload);
        encrypted = true;
      }
    } else {
      // Too large to hold in memory: encrypted chunk by chunk from the file into a private copy.
      std::optional<EncryptedFileOnDisk> sealed;
      try {
        auto sealing = _encryption.encryptFileForSending(filePath, members, _identity, _api, entry, plaintextConfirmed);
        sealed = co_await sealing;
      } catch (const EncryptionRequiredException&) {
        throw;
      } catch (...) {
        sealed.reset();
      }
      if (!self) throw AppException(QStringLiteral("the chat service is gone"));
      if (!sealed) {
        fallBack(QStringLiteral("encryption_exception"));
      } else {
        // Noted before anything else can fail, so the encrypted copy is removed even when the
        // temporary directory cannot be made.
        diskCopy = sealed->encryptedFilePath;
        temp = std::make_unique<QTemporaryDir>(platform::AppPaths::privateTempDir() +
                                               QStringLiteral("/tamrix_share_enc_XXXXXX"));
        if (!temp->isValid()) throw AppException(temp->errorString());
        uploadPath = temp->filePath(encryptedUploadName(name, isImage));
        if (!QFile::rename(diskCopy, uploadPath)) throw AppException(QStringLiteral("Не удалось подготовить файл"));
        // The file now belongs to `temp` and goes away with it, so there is nothing left to delete
        // separately.
        diskCopy.clear();
        const Json payload = sealed->payloadFields();
        addPayloadFields(fields, payload);
        uploadFields = uploadFieldsOf(payload);
        encrypted = true;
      }
    }

    ApiUploadOptions upload;
    upload.fields = uploadFields;
    auto uploading = FileUploadEndpoint(_api).upload(uploadPath, upload);
    const Json response = co_await uploading;
    if (!self) throw AppException(QStringLiteral("the chat service is gone"));
    const Json file = response.is_object() ? response.value("file", Json()) : Json();
    const Json id = file.is_object() ? file.value("id", Json()) : Json();
    // The id may come as a number or a string: 42 and "42" both give "42". A missing or null one
    // gives empty text and ends the send below, before any message is posted.
    const QString fileId = id.is_null()
                               ? QString()
                               : (id.is_string() ? toQString(id.get<std::string>()) : QString::fromUtf8(dumpJson(id)));
    if (fileId.trimmed().isEmpty()) throw AppException(QStringLiteral("Сервер не вернул file_id"));

    ChatSendOptions options;
    options.fileId = fileId;
    options.extraFields = fields;
    options.encryptText = false;
    // An encrypted file carries no readable text: its caption follows as a message of its own.
    auto sending = _chatApi->sendMessage(chatId, encrypted ? QString() : caption, std::move(options));
    message = co_await sending;
    if (encrypted && !caption.trimmed().isEmpty() && self) {
      try {
        // Default options: the caption carries neither the file id nor the caller's client message
        // id, which stays with the file's message alone.
        auto captionTask = _chatApi->sendMessage(chatId, caption, ChatSendOptions{});
        co_await captionTask;
      } catch (...) {
        // The file's message is already posted, so a failed caption is only logged. Passing the
        // error on would make the whole send look failed and invite a second copy of the file.
        if (self)
          _log.warning(QStringLiteral("⚠️ Caption of the encrypted file not sent: ") +
                       exceptionMessage(std::current_exception(), QStringLiteral("unknown error")));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleanup comes before the rethrow, so no encrypted copy is left behind for a caller that sees
  // the failure.
  if (!diskCopy.isEmpty()) QFile::remove(diskCopy);
  if (temp) temp->remove();
  if (failure) std::rethrow_exception(failure);
  // The answer to the file's message; the caption's own answer is not reported.
  co_return message;
}

}  // namespace tamrix
