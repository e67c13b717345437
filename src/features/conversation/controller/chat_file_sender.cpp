// Attachments of the open conversation: the temporary row shown at once, the pipeline behind it
// (compression, the encryption decision, encryption, the upload queue, the post), progress, cancel
// and retry, and the temporary rows of voice messages whose upload the voice recorder drives.
#include "features/conversation/controller/chat_file_sender.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/composer/controllers/chat_attachment_rules.h"
#include "features/conversation/controller/chat_message_merge.h"
#include "features/conversation/controller/chat_sender.h"
#include "features/conversation/controller/chat_sla_log.h"
#include "features/conversation/controller/chat_timeline.h"
#include "platform/app_paths.h"
#include "services/crypto/encryption_required_exception.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/uploads/upload_queue_service.h"
#include "utils/type_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

namespace tamrix {
namespace {

// `name` with the extension of the file at `path` when the two differ ("IMG_1.png" of a JPEG
// copy is "IMG_1.jpg"); unchanged when the file has none.
QString nameWithExtensionOf(const QString& name, const QString& path) {
  const QString suffix = QFileInfo(path).suffix();
  if (suffix.isEmpty()) return name;
  // A dot in first place does not start an extension: ".profile" beside a "jpg" file becomes
  // ".profile.jpg". The comparison ignores case, so "A.JPG" stays as it is for a path ending in
  // ".jpg".
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString base = dot > 0 ? name.left(dot) : name;
  if (dot > 0 && name.mid(dot + 1).compare(suffix, Qt::CaseInsensitive) == 0) return name;
  return base + QLatin1Char('.') + suffix;
}

// Gives a copy the caller may edit, since a row's own metadata is shared and const. Missing or
// non-object metadata reads as an empty object.
Json fileMetadataOf(const Message& message) {
  return message.metadata && message.metadata->is_object() ? *message.metadata : Json::object();
}

// An empty map becomes null, so a row with nothing to say carries no metadata at all.
std::shared_ptr<const Json> fileMetadataPointer(Json map) {
  if (!map.is_object() || map.empty()) return nullptr;
  return std::make_shared<const Json>(std::move(map));
}

// Goes by the extension alone and does not open the file. An unknown extension would yield Qt's
// default type; that becomes nullopt here so that each caller can pick its own fallback.
std::optional<QString> mimeByPath(const QString& path) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) return std::nullopt;
  return type.name();
}

double numberOr(const Json& map, const char* key, double otherwise) {
  auto it = map.find(key);
  return it != map.end() && it->is_number() ? it->get<double>() : otherwise;
}

// Text made of blanks counts as absent, which lets callers chain `value_or` to their next source.
std::optional<QString> trimmedText(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return std::nullopt;
  const QString text = toQString(it->get<std::string>()).trimmed();
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QString fileSenderErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// The folder of one encrypted copy: made fresh and private, gone when the pipeline ends however
// it ends.
struct EncryptedCopyFolder {
  // Stays empty until `create` succeeds, so a send that never encrypts has nothing to delete.
  QString path;
  ~EncryptedCopyFolder() {
    if (!path.isEmpty()) QDir(path).removeRecursively();
  }
  void create() {
    QTemporaryDir dir(platform::AppPaths::privateTempDir() + QStringLiteral("/tamrix_enc_file_XXXXXX"));
    if (!dir.isValid()) throw std::runtime_error("cannot create the folder of the encrypted copy");
    // `dir` is destroyed when this method returns and would take the folder with it; from here on
    // the destructor of this struct does the removing.
    dir.setAutoRemove(false);
    path = dir.path();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
};

// Accepts the ciphertext either as base64 text or as an array of byte numbers: "AQI=" and [1, 2]
// both give the bytes 01 02. A number above 127 keeps its bit pattern through the cast, so 255
// becomes FF.
QByteArray encryptedBytesOf(const Json& value) {
  if (value.is_string()) return QByteArray::fromBase64(QByteArray::fromStdString(value.get<std::string>()));
  QByteArray bytes;
  if (value.is_array()) {
    bytes.reserve(static_cast<qsizetype>(value.size()));
    for (const Json& b : value) bytes.append(static_cast<char>(b.get<int>()));
  }
  return bytes;
}

// The fields the post and the upload carry for an encrypted file, in their wire order.
Json encryptionFieldsOf(const Json& payload) {
  Json fields = Json::object();
  fields["encrypted"] = true;
  // Copies just the listed keys, and those only when present. The ciphertext itself stays out,
  // since it travels as the uploaded file.
  for (const char* key : {"nonce", "mac", "encrypted_keys", "encrypted_keys_meta", "encrypted_keys_format"}) {
    if (payload.contains(key)) fields[key] = payload[key];
  }
  return fields;
}

template <typename F>
F fileSenderRequired(F port, const char* name) {
  if (!port) throw AppException(QStringLiteral("ChatFileSender: не передан %1").arg(QLatin1String(name)));
  return port;
}

// Runs in the constructor's initializer list, so a missing callback throws before the sender
// exists rather than in the middle of a send.
ChatFileSender::Ports checkedFilePorts(ChatFileSender::Ports ports) {
  fileSenderRequired(ports.currentUserId, "currentUserId");
  fileSenderRequired(ports.currentUserName, "currentUserName");
  fileSenderRequired(ports.replyTarget, "replyTarget");
  fileSenderRequired(ports.dropReplyTarget, "dropReplyTarget");
  fileSenderRequired(ports.members, "members");
  fileSenderRequired(ports.loadMembers, "loadMembers");
  fileSenderRequired(ports.decideEncryption, "decideEncryption");
  fileSenderRequired(ports.policyForType, "policyForType");
  return ports;
}

}  // namespace

ChatFileSender::ChatFileSender(Clock& clock, int64_t chatId, ChatTimeline& timeline, ChatSender& sender,
                               ChatSlaLog& sla, Services services, Ports ports, QObject* parent)
    : QObject(parent),
      _clock(clock),
      _chatId(chatId),
      _timeline(timeline),
      _sender(sender),
      _sla(sla),
      _services(services),
      _ports(checkedFilePorts(std::move(ports))) {}

// Uses the service handed in, else creates its own on first need and keeps it for later calls. The
// returned reference is valid no longer than that service or this sender.
MediaAttachmentProcessingService& ChatFileSender::_media() {
  if (_services.media) return *_services.media;
  if (!_ownMediaProcessing) _ownMediaProcessing = std::make_unique<MediaAttachmentProcessingService>();
  return *_ownMediaProcessing;
}

// A caption wins, trimmed: "  Hi " gives "Hi". Without one, an image or video shows no text, while
// "report.pdf" shows its name. `_retryFile` relies on that last case when it tells a typed caption
// from a file name.
QString ChatFileSender::resolveTempOutgoingFileContent(const QString& caption, const QString& fileName, bool isImage,
                                                       const QString& mimeType) {
  const QString trimmed = caption.trimmed();
  if (!trimmed.isEmpty()) return trimmed;
  if (isImage || mimeType.startsWith(QLatin1String("video/"))) return QString();
  return fileName;
}

// Keeps no more of the user's name than a short plain extension: "Holiday.JPG" gives
// "encrypted_payload.jpg". A name ending in a dot, one that merely starts with a dot, or an
// extension with other characters, such as "a.tar_gz", gets the fallback for its kind.
QString ChatFileSender::encryptedPayloadFileName(const QString& uploadedName, bool isImage) {
  static const QRegularExpression extension(QStringLiteral("^\\.[a-z0-9]{1,10}$"));
  const qsizetype dot = uploadedName.lastIndexOf(QLatin1Char('.'));
  if (dot > 0 && dot < uploadedName.size() - 1) {
    const QString ext = uploadedName.mid(dot).toLower();
    if (extension.match(ext).hasMatch()) return QStringLiteral("encrypted_payload") + ext;
  }
  return isImage ? QStringLiteral("encrypted_payload.jpg") : QStringLiteral("encrypted_payload.bin");
}

// --- The temporary rows ---------------------------------------------------------------------------

int64_t ChatFileSender::addTempFileMessage(std::optional<QString> clientMessageId, QString fileName, int64_t fileSize,
                                           bool isImage, QString localPath, QString mimeType, TempFileOptions options) {
  const int64_t tempId = _sender.nextTempMessageId();
  // An explicit reply from the options comes before the composer's current target. It has to be
  // read here, because the target is dropped further down once the row holds it.
  const std::optional<Message> reply = options.replyToMessage ? options.replyToMessage : _ports.replyTarget();
  std::optional<QString> replyId = options.replyToMessageId;
  if (!replyId && reply) replyId = reply->uuid;
  const QString clientId = _sender.resolveOrCreateClientMessageId(clientMessageId);
  const int64_t nowMs = _clock.nowMs();

  Json file = Json::object();
  file["name"] = toStd(fileName);
  file["mime"] = toStd(mimeType);
  file["size"] = fileSize;
  file["uploading"] = true;
  file["upload_progress"] = 0.0;
  file["pipeline_stage"] = "queued";
  file["local_path"] = toStd(localPath);
  if (options.localThumbnailPath) file["local_thumbnail_path"] = toStd(*options.localThumbnailPath);
  if (options.mediaQuality) file["media_quality"] = toStd(*options.mediaQuality);
  if (options.isVideoCircle) file["video_circle"] = true;
  // Both sides must be positive, so a half-known or zero size is never stored.
  if (isImage && options.imagePixelWidth.value_or(0) > 0 && options.imagePixelHeight.value_or(0) > 0) {
    file["width"] = *options.imagePixelWidth;
    file["height"] = *options.imagePixelHeight;
  }
  Json metadata = Json::object();
  metadata["file"] = file;
  metadata["client_message_id"] = toStd(clientId);
  // Null when no tap time was given; `_updateTempFilePipelineState` checks for an integer before
  // it computes a delay from this.
  metadata["sla_tap_at_ms"] = options.sendTapAtMs ? Json(*options.sendTapAtMs) : Json();
  metadata["sla_temp_visible_at_ms"] = nowMs;
  if (replyId) metadata["reply_to"] = toStd(*replyId);

  const Message row =
      _temporaryRow(tempId, resolveTempOutgoingFileContent(options.caption, fileName, isImage, mimeType),
                    isImage ? MessageType::image
                            : (mimeType.startsWith(QLatin1String("video/")) ? MessageType::video : MessageType::file),
                    reply, std::move(metadata));
  // The row goes into the timeline and is then persisted under the same client id that its
  // metadata carries. The upload and the post reuse that id, and `cancelUpload` finds the queue
  // entry by it.
  _timeline.upsert(row);
  _sender.persistTempMessage(row, clientId);
  if (options.sendTapAtMs) {
    _sla.log(QStringLiteral("media_temp_visible"), clientId,
             Json{{"tap_to_temp_visible_ms", nowMs - *options.sendTapAtMs},
                  {"file_size_bytes", fileSize},
                  {"mime", toStd(mimeType)},
                  {"is_image", isImage}},
             tempId);
  }
  // From here the row is the one place that remembers the reply; `_sendFile` reads it back from
  // there when it posts.
  _ports.dropReplyTarget();
  _timeline.notifyListeners();
  return tempId;
}

// The own, still unsent row an attachment shows until the server's copy takes its place.
Message ChatFileSender::_temporaryRow(int64_t tempId, QString content, MessageType type,
                                      const std::optional<Message>& reply, Json metadata) const {
  Message row;
  row.id = tempId;
  // Derived from the temporary id, so id 12 gives "temp-12".
  row.uuid = QStringLiteral("temp-%1").arg(tempId);
  row.chatId = _chatId;
  row.senderId = _ports.currentUserId().value_or(0);
  if (std::optional<QString> name = _ports.currentUserName()) row.senderName = *name;
  row.content = std::move(content);
  row.timestamp = _clock.nowUtc();
  row.type = type;
  row.isRead = false;
  row.isDelivered = false;
  row.isSent = false;
  row.sendStatus = MessageSendStatus::sending;
  if (reply) {
    row.replyToId = reply->id;
    // A copy of the message replied to, so the preview does not depend on the original staying in
    // the timeline.
    row.replyToMessage = std::make_shared<const Message>(*reply);
  }
  row.setMetadata(std::make_shared<const Json>(std::move(metadata)));
  return row;
}

// Builds the voice counterpart of the file row, with its details under "audio" instead of "file".
// Nothing is persisted or uploaded from here; the row changes later through
// `updateTempVoiceProgress` and `markTempVoiceFailed`.
int64_t ChatFileSender::addTempVoiceMessage(std::optional<QString> clientMessageId, QString codec,
                                            std::chrono::milliseconds duration, QString localPath,
                                            std::optional<QString> replyId, int sampleRate, Json waveform) {
  const int64_t tempId = _sender.nextTempMessageId();
  const std::optional<Message> reply = _ports.replyTarget();
  if (!replyId && reply) replyId = reply->uuid;
  Json audio = Json::object();
  audio["duration_ms"] = static_cast<int64_t>(duration.count());
  audio["waveform"] = waveform.is_null() ? Json::array() : std::move(waveform);
  audio["codec"] = toStd(codec);
  audio["sample_rate"] = sampleRate;
  audio["listened"] = false;
  audio["uploading"] = true;
  audio["upload_progress"] = 0.0;
  audio["local_path"] = toStd(localPath);
  Json metadata = Json::object();
  metadata["audio"] = audio;
  // Written as an explicit null when there is no reply, whereas a file row leaves the key out.
  metadata["reply_to"] = replyId ? Json(toStd(*replyId)) : Json();
  metadata["client_message_id"] = toStd(_sender.resolveOrCreateClientMessageId(clientMessageId));

  _timeline.upsert(
      _temporaryRow(tempId, QStringLiteral("🎤 Голосовое сообщение"), MessageType::voice, reply, std::move(metadata)));
  _ports.dropReplyTarget();
  _timeline.notifyListeners();
  return tempId;
}

// --- Row updaters ---------------------------------------------------------------------------------

bool ChatFileSender::_updateTempRowSubmap(int64_t tempId, const char* key,
                                          const std::function<void(Json& top, Json& sub)>& write) {
  // The common path for edits to one nested map: it copies the metadata, lets `write` change the
  // copy, and replaces the row only if something differs. The result tells the caller whether a
  // repaint is due. An id whose row has gone gives false, so late progress is harmless to call
  // with.
  const int index = _timeline.indexOfId(tempId);
  if (index < 0) return false;
  const Message& row = *_timeline.rows()[static_cast<size_t>(index)].message;
  const Json before = fileMetadataOf(row);
  Json top = before;
  Json sub = top.contains(key) && top[key].is_object() ? top[key] : Json::object();
  write(top, sub);
  top[key] = std::move(sub);
  if (top == before) return false;
  _timeline.replaceAt(index, row.copyWith(MessageChanges{.metadata = std::move(top)}));
  return true;
}

namespace {

// The progress rule of both updaters: small steps below 1 are not worth a repaint.
std::optional<double> progressToWrite(double fraction, const Json& sub) {
  // NaN has to be caught first: it would pass through the clamp and the comparisons unchanged and
  // be stored. The step is measured in both directions, so a fall back to 0 is weighed like a
  // rise. A value of 1 or more is let through whatever the step; 1.3 is written as 1.0.
  if (std::isnan(fraction)) return std::nullopt;
  const double clamped = std::clamp(fraction, 0.0, 1.0);
  const double stored = numberOr(sub, "upload_progress", 0.0);
  if (clamped < 1.0 && std::abs(clamped - stored) < ChatFileSender::kProgressStep) return std::nullopt;
  return clamped;
}

}  // namespace

// Progress also decides the stage: 0.25 leaves the row "uploading", and 1.0 turns it to "uploaded"
// with `uploading` false. Passing 1.0 therefore claims that the transfer is done. Repaints are
// scheduled rather than sent at once.
void ChatFileSender::updateTempFileProgress(int64_t tempId, double fraction) {
  const bool changed = _updateTempRowSubmap(tempId, "file", [fraction](Json&, Json& file) {
    const auto value = progressToWrite(fraction, file);
    if (!value) return;
    file["upload_progress"] = *value;
    file["uploading"] = *value < 1.0;
    file["pipeline_stage"] = *value >= 1.0 ? "uploaded" : "uploading";
  });
  if (changed) _timeline.scheduleStatusNotify();
}

void ChatFileSender::_followUpload(int64_t tempId, const PendingUpload& state) {
  switch (state.status) {
    case PendingUploadStatus::uploading:
      // Every byte sent is not yet a file the server kept: the row stays short of done until it
      // answers.
      _updateTempFilePipelineState(tempId, QStringLiteral("uploading"), true);
      // An unknown total is skipped, which avoids dividing by zero. 512 of 2048 bytes shows as
      // 0.25; the casts to double keep the division from truncating to 0.
      if (state.totalBytes > 0)
        updateTempFileProgress(tempId,
                               std::min(double(state.progressBytes) / double(state.totalBytes), kSentAwaitingAnswer));
      break;
    case PendingUploadStatus::queued:
      // A failed attempt waits for its next try: the row is queued again, from nothing.
      updateTempFileProgress(tempId, 0.0);
      // Must come after the progress reset, because that call sets the stage to "uploading" for a
      // value below 1 and would undo "queued".
      _updateTempFilePipelineState(tempId, QStringLiteral("queued"), false);
      break;
    // Final states are left to `_sendFile`, which awaits them and then either posts the file or
    // marks the row failed.
    case PendingUploadStatus::uploaded:
    case PendingUploadStatus::failed:
    case PendingUploadStatus::cancelled:
      break;
  }
}

// Follows the same progress rule as files, but audio has no pipeline stage and listeners are
// notified directly.
void ChatFileSender::updateTempVoiceProgress(int64_t tempId, double fraction) {
  const bool changed = _updateTempRowSubmap(tempId, "audio", [fraction](Json&, Json& audio) {
    const auto value = progressToWrite(fraction, audio);
    if (!value) return;
    audio["upload_progress"] = *value;
    audio["uploading"] = *value < 1.0;
  });
  if (changed) _timeline.notifyListeners();
}

// Takes a size only as a complete positive pair, and writes nothing when the row already shows it.
void ChatFileSender::updateTempFileDimensions(int64_t tempId, std::optional<int> width, std::optional<int> height) {
  if (!width || !height || *width <= 0 || *height <= 0) return;
  const bool changed = _updateTempRowSubmap(tempId, "file", [&](Json&, Json& file) {
    if (safeInt(file.value("width", Json())) == *width && safeInt(file.value("height", Json())) == *height) return;
    file["width"] = *width;
    file["height"] = *height;
  });
  if (changed) _timeline.scheduleStatusNotify();
}

// Records the processed copy under keys of its own. The original "local_path", "name" and "size"
// stay untouched, and "local_path" is what a retry starts from. Thumbnail and dimensions are
// replaced only when the processor supplied them, the dimensions only as a pair.
void ChatFileSender::_updateTempProcessedFileMeta(int64_t tempId, MediaAttachmentQuality quality,
                                                  const MediaProcessingResult& result) {
  const bool changed = _updateTempRowSubmap(tempId, "file", [&](Json&, Json& file) {
    file["processed_path"] = toStd(result.file);
    file["processed_size"] = result.processedSize;
    file["processed_mime"] = toStd(result.processedMime);
    file["media_quality"] = toStd(mediaAttachmentQualityName(quality));
    file["compressed"] = result.compressed;
    if (result.localThumbnailPath) file["local_thumbnail_path"] = toStd(*result.localThumbnailPath);
    if (result.width && result.height) {
      file["width"] = *result.width;
      file["height"] = *result.height;
    }
  });
  if (changed) _timeline.scheduleStatusNotify();
}

void ChatFileSender::_updateTempFilePipelineState(int64_t tempId, const QString& stage, bool uploading) {
  const int index = _timeline.indexOfId(tempId);
  if (index < 0) return;
  const std::shared_ptr<const Json> shown = _timeline.rows()[static_cast<size_t>(index)].message->meta().file;
  const Json file = shown ? *shown : Json::object();
  // Upload progress calls this with "uploading" again and again. Without this return each call
  // would move the start time and log another `media_upload_started`. After a fall back to
  // "queued" the stage differs, so the next attempt is stamped and logged anew.
  if (file.value("pipeline_stage", Json()) == Json(toStd(stage)) && file.value("uploading", Json()) == Json(uploading))
    return;
  const int64_t now = _clock.nowMs();
  Json event;
  QString eventName;
  _updateTempRowSubmap(tempId, "file", [&](Json& top, Json& sub) {
    sub["pipeline_stage"] = toStd(stage);
    sub["uploading"] = uploading;
    if (stage == QLatin1String("encrypting")) {
      top["sla_encrypt_started_at_ms"] = now;
    } else if (stage == QLatin1String("uploading")) {
      top["sla_upload_started_at_ms"] = now;
      eventName = QStringLiteral("media_upload_started");
      event = Json{{"stage", toStd(stage)}};
      // With a tap at 1000 and the upload starting at 4000, the event reports 3000 ms. A null or
      // missing stamp leaves the field out rather than reporting a false delay.
      if (top.contains("sla_tap_at_ms") && top["sla_tap_at_ms"].is_number_integer())
        event["tap_to_upload_start_ms"] = now - top["sla_tap_at_ms"].get<int64_t>();
      if (top.contains("sla_temp_visible_at_ms") && top["sla_temp_visible_at_ms"].is_number_integer())
        event["temp_visible_to_upload_start_ms"] = now - top["sla_temp_visible_at_ms"].get<int64_t>();
    } else if (stage == QLatin1String("sending")) {
      top["sla_post_started_at_ms"] = now;
      eventName = QStringLiteral("media_post_started");
      event = Json{{"stage", toStd(stage)}};
    }
  });
  _timeline.scheduleStatusNotify();
  if (!eventName.isEmpty()) {
    // The event is logged after the row was replaced, so the row is looked up afresh for its
    // client id.
    const int at = _timeline.indexOfId(tempId);
    const auto clientId =
        at < 0 ? std::nullopt
               : ChatMessageMerge::normalizedClientMessageId(*_timeline.rows()[static_cast<size_t>(at)].message);
    _sla.log(eventName, clientId, event, tempId);
  }
}

// Closes the voice row: the progress reached so far is kept, the raw error goes into the metadata,
// and the row's own error message gets the wording meant for the user. Nothing happens when the
// row has gone.
void ChatFileSender::markTempVoiceFailed(int64_t tempId, const QString& error) {
  const int index = _timeline.indexOfId(tempId);
  if (index < 0) return;
  const Message& row = *_timeline.rows()[static_cast<size_t>(index)].message;
  Json metadata = fileMetadataOf(row);
  const std::shared_ptr<const Json> shown = row.meta().audio;
  Json audio = shown ? *shown : Json::object();
  audio["upload_progress"] = numberOr(audio, "upload_progress", 0.0);
  audio["uploading"] = false;
  audio["upload_error"] = toStd(error);
  metadata["audio"] = audio;
  _timeline.replaceAt(index, row.copyWith(MessageChanges{.sendStatus = MessageSendStatus::failed,
                                                         .errorMessage = ChatSender::presentSendFailureMessage(error),
                                                         .metadata = std::move(metadata)}));
  _timeline.markFailed(tempId);
  _timeline.notifyListeners();
}

void ChatFileSender::markTempFileFailed(int64_t tempId, const QString& error) {
  const int index = _timeline.indexOfId(tempId);
  if (index < 0) return;
  // A copy rather than a reference, because the row is replaced below and its client id is still
  // needed for the log entry afterwards.
  const Message row = *_timeline.rows()[static_cast<size_t>(index)].message;
  const QString userText = ChatSender::presentSendFailureMessage(error);
  Json metadata = fileMetadataOf(row);
  const std::shared_ptr<const Json> shown = row.meta().file;
  Json file = shown ? *shown : Json::object();
  file["uploading"] = false;
  file["upload_error"] = toStd(error);
  file["pipeline_stage"] = "failed";
  metadata["sla_failed_at_ms"] = _clock.nowMs();
  metadata["file"] = file;
  Message failed = row.copyWith(MessageChanges{.sendStatus = MessageSendStatus::failed, .errorMessage = userText});
  // The edited metadata is set after `copyWith`, replacing what the copy took over from the old
  // row.
  failed.setMetadata(fileMetadataPointer(std::move(metadata)));
  _timeline.replaceAt(index, std::move(failed));
  _timeline.notifyListeners();
  _sla.log(QStringLiteral("media_failed"), ChatMessageMerge::normalizedClientMessageId(row),
           Json{{"error", toStd(error)}}, tempId);
}

// Picks the marker by message type, because a voice row keeps its state under "audio" and the
// others under "file".
void ChatFileSender::markTempRowFailed(int64_t tempId, const QString& error) {
  const int index = _timeline.indexOfId(tempId);
  if (index < 0) return;
  if (_timeline.rows()[static_cast<size_t>(index)].message->type == MessageType::voice) {
    markTempVoiceFailed(tempId, error);
  } else {
    markTempFileFailed(tempId, error);
  }
}

std::optional<QString> ChatFileSender::_extractTempClientMessageId(int64_t tempId) const {
  const int index = _timeline.indexOfId(tempId);
  if (index < 0) return std::nullopt;
  return _timeline.rows()[static_cast<size_t>(index)].message->meta().clientMessageId;
}

// --- The pipeline -----------------------------------------------------------------------------------

void ChatFileSender::_ensureUploadRunnerBound() {
  // The queue gets its runner when a send first reaches the upload stage; later sends of this
  // object skip the step.
  if (_uploadRunnerBound) return;
  _services.uploads.bindRunner(_services.server->uploadRunner());
  _uploadRunnerBound = true;
}

// Hands over to a coroutine that holds a `QPointer` instead of `this`. The arguments are taken by
// value, so they live in the coroutine's frame for as long as the pipeline runs.
QCoro::Task<void> ChatFileSender::sendFileInBackground(QString text, std::optional<QString> clientMessageId,
                                                       QString filePath, bool isImage, int64_t tempId,
                                                       FileSendOptions options) {
  return _sendFile(QPointer<ChatFileSender>(this), std::move(text), std::move(clientMessageId), std::move(filePath),
                   isImage, tempId, std::move(options));
}

// Takes one attachment from the local path to the posted message: optional compression, members
// and encryption decision, sealing, upload, post, and a separate caption if encrypted. The row
// with `tempId` shows each stage. After each wait `self` is tested, since the sender may be gone;
// that ends the pipeline silently. A problem in any step is thrown and caught at the bottom, where
// the row is marked failed.
QCoro::Task<void> ChatFileSender::_sendFile(QPointer<ChatFileSender> self, QString text,
                                            std::optional<QString> clientMessageId, QString filePath, bool isImage,
                                            int64_t tempId, FileSendOptions options) {
  if (!self || self->_isDisposed) co_return;
  // Declared outside the try block so that the encrypted copy outlives the upload, which reads it
  // from disk. It is removed when the coroutine's frame ends, also after an exception or an early
  // return.
  EncryptedCopyFolder folder;
  std::exception_ptr failure;
  try {
    // Without an id from the caller, the row's own is used, so the row, the queue entry and the
    // post agree on one. If the row has none either, the next line creates it.
    if (!clientMessageId) clientMessageId = self->_extractTempClientMessageId(tempId);
    const QString clientId = self->_sender.resolveOrCreateClientMessageId(clientMessageId);
    const bool isVideo = mimeByPath(filePath).value_or(QString()).startsWith(QLatin1String("video/"));

    QString file = filePath;
    // Only images and videos are processed, and only when a quality other than the original was
    // chosen; anything else goes on with the picked file.
    if (options.mediaQuality != MediaAttachmentQuality::original && (isImage || isVideo)) {
      self->_updateTempFilePipelineState(tempId, QStringLiteral("compressing"), false);
      auto prepare =
          self->_media().prepareForUpload(file, isImage, isVideo, options.mediaQuality, options.localThumbnailPath);
      const MediaProcessingResult processed = co_await std::move(prepare);
      if (!self) co_return;
      file = processed.file;
      self->_updateTempProcessedFileMeta(tempId, options.mediaQuality, processed);
    }

    self->_updateTempFilePipelineState(tempId, QStringLiteral("encrypting"), false);
    // Members are loaded only when none are known yet.
    if (const Json known = self->_ports.members(); !known.is_array() || known.empty()) {
      auto load = self->_ports.loadMembers();
      co_await std::move(load);
      if (!self) co_return;
    }
    auto decide = self->_ports.decideEncryption();
    const OutgoingEncryptionDecision decision = co_await std::move(decide);
    if (!self) co_return;
    // Read after the load and the decision, so that the file is sealed for the list as it stands
    // now and not for one held across the waits.
    const Json members = self->_ports.members();

    const QFileInfo info(file);
    // The user's name for the file, never a copy's: the name the row was made with (a copy of the
    // picked file carries a stamp in its own name, a processed one the processor's), with the
    // processed file's extension when processing changed its kind.
    QString fileName = ChatAttachmentRules::displayNameForPath(filePath);
    if (const int index = self->_timeline.indexOfId(tempId); index >= 0) {
      const std::shared_ptr<const Json> fileMap =
          self->_timeline.rows()[static_cast<size_t>(index)].message->meta().file;
      if (std::optional<QString> named = fileMap ? trimmedText(*fileMap, "name") : std::nullopt;
          named && !named->isEmpty())
        fileName = *named;
    }
    if (file != filePath) fileName = nameWithExtensionOf(fileName, file);
    // Measured on the processed file when there is one, since those are the bytes to be sealed or
    // uploaded. The size also selects the encryption path below.
    const int64_t fileSize = info.size();
    const QString fileMime =
        mimeByPath(file).value_or(isImage ? QStringLiteral("image/*") : QStringLiteral("application/octet-stream"));
    Json extras = Json::object();
    extras["client_message_id"] = toStd(clientId);
    // The mode as decided. If sealing fails and the file goes out unencrypted, this is overwritten
    // below.
    extras["encryption_mode"] = toStd(outgoingEncryptionModeWireText(decision.mode));
    if (options.isVideoCircle) extras["video_circle"] = true;
    extras["file_name"] = toStd(fileName);
    extras["file_mime"] = toStd(fileMime);
    extras["file_size"] = fileSize;
    if (!isEncryptedMode(decision.mode)) {
      extras["encryption_fallback_reason"] =
          decision.encryptionFallbackReason.isEmpty() ? Json() : Json(toStd(decision.encryptionFallbackReason));
    }
    if (isImage) {
      if (const int at = self->_timeline.indexOfId(tempId); at >= 0) {
        // A `file` entry that is no map has no size to read (reading one would throw).
        const std::shared_ptr<const Json> shown = self->_timeline.rows()[static_cast<size_t>(at)].message->meta().file;
        // Read from the row rather than from the file, because processing may have just written
        // new dimensions there.
        const Json row = shown ? *shown : Json::object();
        const auto width = safeInt(row.value("width", Json()));
        const auto height = safeInt(row.value("height", Json()));
        if (width.value_or(0) > 0 && height.value_or(0) > 0) {
          extras["image_width"] = *width;
          extras["image_height"] = *height;
        }
      }
    }

    // One rule for every send path: plaintext only where the chat's policy for this kind allows
    // it, or where the user confirmed it.
    const ChatEncryptionPolicyEntry entry =
        self->_ports.policyForType(isImage ? ChatPolicyMessageType::image : ChatPolicyMessageType::file);
    // A video comes with `isImage` false, so it is judged by the chat's policy for files.
    const bool plaintextAllowed = entry.allowsPlaintext() || options.plaintextConfirmed;
    // Stays unset for a plain upload; once set, it holds the encryption fields the queue sends
    // along with the file.
    std::optional<Json> fields;
    QString uploadPath = file;
    bool encrypted = false;
    if (isEncryptedMode(decision.mode)) {
      try {
        // Thrown inside the try block, so missing services are treated like any other sealing
        // failure: the send goes on only if plaintext is allowed.
        if (!self->_services.decrypt || !self->_services.identity)
          throw std::runtime_error("no end-to-end services for this conversation");
        folder.create();
        Json payload;
        // A file exactly at the limit is still read into memory; one byte more takes the path over
        // the disk.
        if (fileSize > kInMemoryEncryptionLimit) {
          // Too large to hold in memory: encrypted chunk by chunk into the private folder.
          self->_logger.info(QStringLiteral("🔐 Large file encrypted from disk: size=%1 (limit=%2)")
                                 .arg(fileSize)
                                 .arg(kInMemoryEncryptionLimit));
          auto seal = self->_services.server->encryptFileOnDisk(*self->_services.decrypt, file, members,
                                                                *self->_services.identity, entry,
                                                                options.plaintextConfirmed, folder.path);
          const std::optional<EncryptedFileOnDisk> sealed = co_await std::move(seal);
          if (!self) co_return;
          if (sealed) {
            uploadPath = sealed->encryptedFilePath;
            payload = sealed->payloadFields();
          }
        } else {
          QFile source(file);
          if (!source.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the file to send");
          QByteArray bytes = source.readAll();
          source.close();
          auto seal = self->_services.server->encryptFile(*self->_services.decrypt, std::move(bytes), members,
                                                          *self->_services.identity, entry, options.plaintextConfirmed);
          const std::optional<Json> sealed = co_await std::move(seal);
          if (!self) co_return;
          if (sealed) {
            // The copy gets a neutral name that keeps at most the extension, so the user's file
            // name does not appear in the folder.
            const QString target = folder.path + QLatin1Char('/') + encryptedPayloadFileName(fileName, isImage);
            QFile out(target);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
              throw std::runtime_error("cannot write the encrypted copy");
            // Access is narrowed to the owner before any bytes are written.
            out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            const QByteArray cipher = encryptedBytesOf(sealed->value("encrypted_bytes", Json()));
            // A short write, as on a full disk, must count as a failure, or a truncated ciphertext
            // would be uploaded that no recipient could decrypt.
            if (out.write(cipher) != cipher.size()) throw std::runtime_error("cannot write the encrypted copy");
            out.close();
            uploadPath = target;
            payload = *sealed;
          }
        }
        if (payload.is_object()) {
          const Json sealedFields = encryptionFieldsOf(payload);
          // The sealed fields are needed twice: in `extras` for the message post and in `form` for
          // the upload. The version is added to the upload form only.
          for (const auto& [key, value] : sealedFields.items()) extras[key] = value;
          Json form = sealedFields;
          form["encryption_version"] = 2;
          fields = std::move(form);
          encrypted = true;
        }
      } catch (const EncryptionRequiredException&) {
        // Passed on before the general handler sees it, so a demand for encryption ends the send
        // with its own reason, even where plaintext would be allowed.
        throw;
      } catch (const std::exception& e) {
        if (self)
          self->_logger.warning(QStringLiteral("⚠️ File payload encryption failed: ") +
                                QString::fromUtf8(e.what()));
        // An ordinary sealing failure stops the send unless the policy or the user's confirmation
        // permits plaintext.
        if (!plaintextAllowed) throw EncryptionRequiredException(QStringLiteral("encryption_exception"));
      }
      if (!self) co_return;
      if (!encrypted) {
        // `extras` was filled from the decision before anything was sealed, so its mode no longer
        // matches what is uploaded. The path is reset too, because it may already point at an
        // encrypted copy.
        extras["encryption_mode"] = toStd(outgoingEncryptionModeWireText(OutgoingEncryptionMode::plaintextFallback));
        extras["encryption_fallback_reason"] = "encryption_exception";
        uploadPath = file;
      }
    } else if (!plaintextAllowed) {
      // The reason falls back to the text of the mode, so the error never arrives empty for want
      // of a stated reason.
      throw EncryptionRequiredException(decision.encryptionFallbackReason.isEmpty()
                                            ? outgoingEncryptionModeWireText(decision.mode)
                                            : decision.encryptionFallbackReason);
    }

    self->_updateTempFilePipelineState(tempId, QStringLiteral("uploading"), true);
    self->_ensureUploadRunnerBound();
    // The queue is tracked apart from the sender, as either may be destroyed during the waits
    // below.
    QPointer<UploadQueueService> uploads(&self->_services.uploads);
    if (!uploads) throw std::runtime_error("upload queue unavailable");
    // The plain file goes up under the user's name; an encrypted one under its neutral payload name.
    const std::optional<QString> wireName = encrypted ? std::nullopt : std::optional<QString>(fileName);
    auto enqueue = uploads->enqueue(self->_chatId, fields, uploadPath, fileMime, clientId, wireName);
    const PendingUpload queued = co_await std::move(enqueue);
    if (!self || !uploads) co_return;
    UploadWatch* watch = uploads->watch(queued.uuid);
    // Passing the sender as context lets Qt drop the connection when it is destroyed.
    const QMetaObject::Connection progress =
        QObject::connect(watch, &UploadWatch::changed, self,
                         [self, tempId](const PendingUpload& state) { self->_followUpload(tempId, state); });
    auto finish = uploads->waitUntilFinal(queued.uuid);
    const std::optional<PendingUpload> done = co_await std::move(finish);
    // Cut before the row moves on, so a late progress event cannot set it back to "uploading"
    // while the message is being posted.
    QObject::disconnect(progress);
    if (!self || !uploads) co_return;
    if (!done) throw std::runtime_error("Upload stream closed without terminal status");
    // The row says "uploaded" only below, once the server took the file.
    if (done->status != PendingUploadStatus::uploaded) {
      // Covers a failed and a cancelled upload alike. The text joins the status name, the last
      // error or "unknown", and the upload's uuid, and it becomes the error stored in the row.
      throw std::runtime_error(toStd(QStringLiteral("Upload %1: %2 (uuid=%3)")
                                         .arg(pendingUploadStatusName(done->status),
                                              done->lastError.value_or(QStringLiteral("unknown")), done->uuid)));
    }
    const Json response = done->responseData.value_or(Json::object());
    const Json fileMap = response.is_object() && response.contains("file") ? response["file"] : Json();
    const Json idValue = fileMap.is_object() && fileMap.contains("id") ? fileMap["id"] : Json();
    // A missing "file" map, a missing or null id and an empty string all mean that there is
    // nothing to post. The entry is marked in the queue before the throw, and it is not removed as
    // it would be after a success.
    if (idValue.is_null() || (idValue.is_string() && idValue.get<std::string>().empty())) {
      uploads->markBackendShapeFailure(done->uuid, QStringLiteral("missing_file_id"));
      throw std::runtime_error("Сервер не вернул file_id");
    }
    // A numeric id 42 becomes "42". A string is read directly, because `dump` would wrap it in
    // quotes.
    const QString fileId = idValue.is_string() ? toQString(idValue.get<std::string>()) : toQString(idValue.dump());
    uploads->remove(done->uuid);
    // Full progress comes before the stage change: it sets the stage to "uploaded", which would
    // otherwise overwrite "sending".
    self->updateTempFileProgress(tempId, 1.0);
    self->_updateTempFilePipelineState(tempId, QStringLiteral("sending"), false);

    // An encrypted file never carries its caption in the clear: the file goes without text and
    // the caption follows as a text message of its own, which is encrypted like any other.
    const QString caption = text.trimmed();
    // The reply is the one the row was made with: whatever the composer targets now belongs to
    // the next message.
    ChatSender::SendOptions post;
    post.keepReplyTarget = true;
    post.replyToMessageId = options.replyToMessageId;
    if (const int at = self->_timeline.indexOfId(tempId); at >= 0) {
      const Message& row = *self->_timeline.rows()[static_cast<size_t>(at)].message;
      // The preview and, when the options name no reply, its id come from the row, where
      // `addTempFileMessage` stored them. If the row has gone, only the id from the options
      // remains.
      if (row.replyToMessage) post.replyPreviewMessage = *row.replyToMessage;
      if (!post.replyToMessageId) post.replyToMessageId = row.meta().replyTo;
    }
    post.fileId = fileId;
    post.extraFields = extras;
    // Ties the post to the row already on screen, and the client id matches the one used for the
    // upload.
    post.optimisticTempId = tempId;
    post.clientMessageId = clientId;
    auto posting = self->_sender.send(encrypted ? QString() : text, post);
    const bool sent = co_await std::move(posting);
    if (!self) co_return;
    // A refused post returns false instead of throwing; it is turned into an exception so that the
    // row is marked failed below like any other.
    if (!sent) throw std::runtime_error("Не удалось отправить сообщение");
    if (encrypted && !caption.isEmpty()) {
      // Sent only after the file's post succeeded, with the same reply. It gets no client id here,
      // because the file's message already uses that one.
      ChatSender::SendOptions follow;
      follow.replyToMessageId = post.replyToMessageId;
      follow.replyPreviewMessage = post.replyPreviewMessage;
      follow.keepReplyTarget = true;
      auto captionSend = self->_sender.send(caption, std::move(follow));
      co_await std::move(captionSend);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Either everything went through or the sender is gone; in both cases there is no row to mark.
  if (!failure || !self) co_return;
  const QString error = fileSenderErrorText(failure);
  self->_logger.severe(QStringLiteral("Background file upload failed"), error);
  self->markTempFileFailed(tempId, error);
}

// --- Cancel and retry -------------------------------------------------------------------------------

QCoro::Task<bool> ChatFileSender::cancelUpload(Message message) {
  // The queue entry is found by the client id it shares with the row. Without an id, or without an
  // entry still queued or uploading, the answer is false and the row stays unchanged.
  const std::optional<QString> clientId = message.meta().clientMessageId;
  UploadQueueService* uploads = &_services.uploads;
  if (!clientId) co_return false;
  for (const PendingUpload& entry : uploads->items()) {
    if (entry.clientMessageId != clientId) continue;
    if (entry.status != PendingUploadStatus::queued && entry.status != PendingUploadStatus::uploading) continue;
    uploads->cancel(entry.uuid);
    markTempFileFailed(message.id, QStringLiteral("cancelled by user"));
    // Returns straight after cancelling, so the loop does not go on over a list that the call may
    // have changed.
    co_return true;
  }
  co_return false;
}

QCoro::Task<bool> ChatFileSender::retryFailedFileMessage(Message message, std::optional<QString> clientMessageId) {
  return _retryFile(QPointer<ChatFileSender>(this), std::move(message), std::move(clientMessageId));
}

QCoro::Task<bool> ChatFileSender::_retryFile(QPointer<ChatFileSender> self, Message message,
                                             std::optional<QString> clientMessageId) {
  if (!self) co_return false;
  const MessageMetadata meta = message.meta();
  const Json file = meta.file ? *meta.file : Json::object();
  // The path in the "file" map comes first, then the one in the general metadata; blank text in
  // the map counts as missing.
  const QString path = trimmedText(file, "local_path").value_or(meta.localPath.value_or(QString()));
  if (path.isEmpty()) {
    self->_logger.warning(
        QStringLiteral("⚠️ Retry file message skipped: local_path missing for %1").arg(message.id));
    co_return false;
  }
  // False for a folder as well as for a file that was deleted since. The failed row stays in
  // place, as nothing has been removed yet.
  if (!QFileInfo(path).isFile()) {
    self->_logger.warning(QStringLiteral("⚠️ Retry file message skipped: local file not found at ") + path);
    co_return false;
  }
  // Falls back step by step to the last part of the path, so "/a/b.pdf" gives "b.pdf". The name
  // must match the one the row was made with for the caption test below to work.
  const QString name = trimmedText(file, "name").value_or(meta.fileName.value_or(path.split(QLatin1Char('/')).last()));
  const QString mime =
      trimmedText(file, "mime")
          .value_or(meta.fileMime.value_or(mimeByPath(path).value_or(QStringLiteral("application/octet-stream"))));
  std::optional<int64_t> size = safeInt(file.value("size", Json()));
  if (!size) size = meta.fileSize;
  // The last resort measures the file itself, so `size` holds a value by the time it is
  // dereferenced.
  if (!size) size = QFileInfo(path).size();
  const bool isImage = message.type == MessageType::image || mime.toLower().startsWith(QLatin1String("image/"));
  std::optional<ImagePixelDimensions> pixels;
  if (isImage) {
    auto read = self->_media().readLocalImagePixelDimensions(path);
    // Awaited while the old row is still there; if the sender disappears meanwhile, the failed
    // message is not lost from the timeline.
    pixels = co_await std::move(read);
    if (!self) co_return false;
  }
  // What the user typed goes out again; a document's row shows its file name, which never was
  // the user's text.
  const QString caption = message.content == name ? QString() : message.content;
  if (clientMessageId && clientMessageId->trimmed().isEmpty()) clientMessageId.reset();
  // The old row goes only after the path checks have passed, and just before its replacement is
  // added.
  self->_sender.removeLocalMessage(message);
  TempFileOptions row;
  row.caption = caption;
  if (pixels) {
    row.imagePixelWidth = pixels->width;
    row.imagePixelHeight = pixels->height;
  }
  const int64_t tempId = self->addTempFileMessage(clientMessageId, name, *size, isImage, path, mime, row);
  // The task is not awaited and runs on by itself, so the true returned below means that the retry
  // has started, not that the file was sent. If no client id was given, the pipeline takes the one
  // that the new row received.
  self->sendFileInBackground(caption, clientMessageId, path, isImage, tempId);
  co_return true;
}

}  // namespace tamrix
