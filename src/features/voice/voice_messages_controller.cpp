/*
 * Sends a recorded voice message as one coroutine: it loads the chat's members, seals the
 * recording for them where possible, uploads the ciphertext or the plain file, and posts a chat
 * message whose `audio` map names the uploaded file. One shared send state publishes the stages,
 * and the upload's progress handler updates it too. A failed stage ends in that state and an empty
 * result rather than an exception. The controller may be destroyed while a call is suspended, so a
 * guarded pointer tells the resumed coroutine whether it still exists.
 */
#include "features/voice/voice_messages_controller.h"

#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "features/voice/data/voice_message_api.h"
#include "logging/logger.h"
#include "services/crypto/encryption_required_exception.h"
#include "services/crypto/outgoing_encryption.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

namespace tamrix {
namespace {

QString errorText(std::exception_ptr error) { return exceptionMessage(error, QStringLiteral("unknown error")); }

// Named arrays, not braced lists: the loops run inside a coroutine.
constexpr const char* kCipherFields[] = {"nonce", "mac", "encrypted_keys", "encrypted_keys_meta"};
// In order of preference: the first one that the upload's answer holds as a non-empty string
// becomes the message's `url`.
constexpr const char* kUrlFields[] = {"url", "download_url", "path"};

}  // namespace

// `server` and `chats` are kept as references, so both must outlive the controller. `voicePolicy`
// may be empty; a send then uses a default-built policy entry.
VoiceMessagesController::VoiceMessagesController(VoiceMessageApi& server, ChatService& chats, int64_t chatId,
                                                 PolicyEntry voicePolicy, QString tempRoot, QObject* parent)
    : QObject(parent),
      _server(server),
      _chats(chats),
      _chatId(chatId),
      _voicePolicy(std::move(voicePolicy)),
      _tempRoot(std::move(tempRoot)) {}

// `error` is attached to error entries alone, so callers also put its text into the line itself.
void VoiceMessagesController::_log(Level level, const QString& text, const QString& error) {
  const QString line = QStringLiteral("🎤 [VoiceController] ") + text;
  AppLogger::instance().console(line);
  if (level == Level::warning) AppLogger::instance().w(line);
  if (level == Level::error) AppLogger::instance().e(line, error.isEmpty() ? std::nullopt : std::optional(error));
}

// The state is stored before the signal goes out, so a slot that calls `sendState()` already reads
// the new value.
void VoiceMessagesController::_setState(VoiceSendState state) {
  _sendState = std::move(state);
  Q_EMIT sendStateChanged(_sendState);
}

void VoiceMessagesController::resetSendState() { _setState(VoiceSendState{}); }

QString VoiceMessagesController::encryptedUploadName(const QString& fileName) {
  static const QRegularExpression shortSuffix(QStringLiteral("^\\.[a-z0-9]{1,10}$"));
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // `Voice.OGG` gives `encrypted_payload.ogg`. A name with no dot, only a leading one (`.ogg`) or
  // a trailing one (`voice.`) gets `.bin`, as does a suffix that is longer than ten characters or
  // holds anything but letters and digits.
  if (dot <= 0 || dot == fileName.size() - 1) return QStringLiteral("encrypted_payload.bin");
  const QString suffix = fileName.mid(dot).toLower();
  return shortSuffix.match(suffix).hasMatch() ? QStringLiteral("encrypted_payload") + suffix
                                              : QStringLiteral("encrypted_payload.bin");
}

Json VoiceMessagesController::normalizeFileId(const Json& id) {
  if (id.is_null()) return nullptr;
  if (id.is_number_integer()) return id;
  if (id.is_number_float()) return static_cast<int64_t>(std::trunc(id.get<double>()));
  // A string is taken without its JSON quotes, any other kind as its JSON text. The text "42"
  // becomes the integer 42, while "a42", or digits beyond the 64-bit range, stay text.
  const std::string text = id.is_string() ? id.get<std::string>() : id.dump();
  bool whole = false;
  const qlonglong number = QString::fromStdString(text).toLongLong(&whole);
  if (whole) return static_cast<int64_t>(number);
  return text;
}

QString VoiceMessagesController::mimeTypeFor(const QString& path, const QString& codec) {
  static const QMimeDatabase mimes;
  // Matches by file name alone, without opening the file. The default type stands for an unknown
  // suffix, so it is passed over and the codec decides.
  const QMimeType byName = mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
  if (byName.isValid() && !byName.isDefault() && !byName.name().trimmed().isEmpty()) return byName.name().trimmed();
  const QString c = codec.toLower().trimmed();
  // These are substring tests, so `aacLc` matches `aac` and gives `audio/mp4`. A codec that
  // matches none of them, an empty one included, counts as Ogg.
  if (c.contains(QLatin1String("m4a")) || c.contains(QLatin1String("aac"))) return QStringLiteral("audio/mp4");
  if (c.contains(QLatin1String("wav")) || c.contains(QLatin1String("pcm"))) return QStringLiteral("audio/wav");
  if (c.contains(QLatin1String("mp3")) || c.contains(QLatin1String("mpeg"))) return QStringLiteral("audio/mpeg");
  return QStringLiteral("audio/ogg");
}

QCoro::Task<std::optional<Json>> VoiceMessagesController::sendVoiceMessage(RecordedVoice voice, QString clientMessageId,
                                                                           std::function<void(double)> onProgress,
                                                                           std::optional<QString> replyToMessageId,
                                                                           bool plaintextConfirmed) {
  // A send can outlive the controller: this pointer turns null when the object is deleted, and the
  // coroutine then ends with no result.
  QPointer<VoiceMessagesController> self(this);
  std::optional<QString> reply = replyToMessageId ? std::optional(replyToMessageId->trimmed()) : std::nullopt;
  const QString clientId = clientMessageId.trimmed();
  auto progress = [onProgress](double value) {
    if (onProgress) onProgress(value);
  };
  _log(Level::info, QStringLiteral("Start send | duration=%1ms | waveform=%2 | sampleRate=%3 | codec=%4 | reply=%5")
                        .arg(voice.duration.count())
                        .arg(voice.waveform.size())
                        .arg(voice.sampleRate)
                        .arg(voice.codec, reply.value_or(QStringLiteral("null"))));
  // Carries the previous message over instead of clearing it, as the later states do until a
  // success replaces it.
  _setState(VoiceSendState{VoiceSendStatus::uploading, 0, std::nullopt, _sendState.message});
  progress(0.0);

  std::exception_ptr failure;
  std::optional<Json> sent;
  try {
    auto loading = _chats.getChat(_chatId);
    const std::optional<Json> chat = co_await std::move(loading);
    if (!self) co_return std::nullopt;
    // Stays an empty array when no chat comes back or it has no member list; the send still goes
    // on.
    Json members = Json::array();
    if (chat && chat->is_object() && chat->contains("members") && (*chat)["members"].is_array())
      members = (*chat)["members"];

    // The decision only supplies the mode or fallback reason written into the message at the end.
    // Whether the voice is encrypted follows from the result of `seal`.
    auto deciding = _server.sendDecision(members);
    const OutgoingEncryptionDecision decision = co_await std::move(deciding);
    if (!self) co_return std::nullopt;

    QFile recording(voice.path);
    if (!recording.open(QIODevice::ReadOnly))
      throw AppException(QStringLiteral("Не удалось прочитать запись: ") + recording.errorString());
    const QByteArray bytes = recording.readAll();
    recording.close();
    QString fileName = QFileInfo(voice.path).fileName().trimmed();
    if (fileName.isEmpty()) fileName = QStringLiteral("voice_message.ogg");
    const QString mime = mimeTypeFor(voice.path, voice.codec);

    _log(Level::info, QStringLiteral("🔐 Attempting E2E encryption for voice file (%1 bytes, name=%2, mime=%3)...")
                          .arg(bytes.size())
                          .arg(fileName, mime));
    // Read after the awaits above, so the policy in force now counts, not the one from when the
    // send began.
    const ChatEncryptionPolicyEntry entry = _voicePolicy ? _voicePolicy() : ChatEncryptionPolicyEntry{};
    // Refused plaintext throws here: nothing is uploaded, the recording stays for a retry.
    auto sealing = _server.seal(bytes, members, entry, plaintextConfirmed);
    const std::optional<Json> sealed = co_await std::move(sealing);
    if (!self) co_return std::nullopt;

    QString uploadPath = voice.path;
    Json fields = Json::object();
    if (!sealed) {
      _log(Level::info, QStringLiteral("ℹ️ Voice file will be sent unencrypted"));
    } else {
      _log(Level::info, QStringLiteral("✅ Voice file encrypted successfully"));
      QTemporaryDir folder(QDir(_tempRoot).filePath(QStringLiteral("encrypted_voice_XXXXXX")));
      // `folder` is destroyed at the end of this block, before the upload starts. With automatic
      // removal left on, the ciphertext would go with it.
      folder.setAutoRemove(false);
      if (!folder.isValid()) throw AppException(folder.errorString());
      uploadPath = folder.filePath(encryptedUploadName(fileName));
      const QByteArray cipher = QByteArray::fromBase64(QByteArray::fromStdString(sealed->value("encrypted_bytes", "")));
      QFile out(uploadPath);
      // A short write counts as a failure, so a truncated ciphertext is not uploaded.
      if (!out.open(QIODevice::WriteOnly) || out.write(cipher) != cipher.size())
        throw AppException(QStringLiteral("Не удалось записать файл: ") + out.errorString());
      out.close();
      fields["encrypted"] = true;
      // A field that the sealed result lacks is sent as null rather than left out.
      for (const char* key : kCipherFields)
        fields[key] = sealed->value(key, Json());
      fields["encrypted_keys_format"] = sealed->value("encrypted_keys_format", Json("v2"));
      // Name, type and size describe the recording before encryption, since the uploaded file has
      // a neutral name and the ciphertext's size.
      fields["file_name"] = toStd(fileName);
      fields["file_mime"] = toStd(mime);
      fields["file_size"] = static_cast<int64_t>(bytes.size());
    }
    const bool encrypted = bool(sealed);

    _log(Level::info, QStringLiteral("Upload start | file=%1 | size=%2 bytes | encrypted=%3")
                          .arg(uploadPath)
                          .arg(QFileInfo(uploadPath).size())
                          .arg(encrypted ? QStringLiteral("true") : QStringLiteral("false")));
    std::optional<Json> uploadFields;
    if (encrypted) {
      Json withVersion = fields;
      // The version is added to a copy and goes with the upload only; `fields`, merged into the
      // `audio` map later, does not hold it.
      withVersion["encryption_version"] = 2;
      uploadFields = withVersion;
    }
    // May run after the controller is gone, hence the check of `self`. 512 of 2048 bytes give
    // 0.25, logged as 25.0%; an unknown or zero total gives 0.0 instead of a division by zero.
    std::function<void(qint64, qint64)> onProgress = [self, progress](qint64 done, qint64 total) {
      if (!self) return;
      const double value = total > 0 ? double(done) / double(total) : 0.0;
      self->_setState(VoiceSendState{VoiceSendStatus::uploading, value, std::nullopt, self->_sendState.message});
      progress(value);
      if (std::isfinite(value))
        self->_log(Level::info, QStringLiteral("Upload progress %1%").arg(value * 100, 0, 'f', 1));
    };
    // An upload failure is held back so that the ciphertext is removed in either case, and is then
    // rethrown to the outer handler.
    std::exception_ptr uploadFailure;
    Json response;
    try {
      auto uploading = _server.upload(uploadPath, std::move(uploadFields), std::move(onProgress));
      response = co_await std::move(uploading);
    } catch (...) {
      uploadFailure = std::current_exception();
    }
    // In a plaintext send `uploadPath` is the recording itself, which must not be deleted.
    if (encrypted && uploadPath != voice.path && QFile::exists(uploadPath)) {
      // The ciphertext is of no use once it is on the server; its folder is left in place.
      if (QFile::remove(uploadPath))
        _log(Level::info, QStringLiteral("Temporary file deleted: ") + uploadPath);
      else
        _log(Level::warning, QStringLiteral("Failed to delete temp file: ") + uploadPath);
    }
    if (uploadFailure) std::rethrow_exception(uploadFailure);
    if (!self) co_return std::nullopt;
    _log(Level::info, QStringLiteral("Upload completed: ") + toQString(response.dump()));
    progress(1.0);

    const Json* file =
        response.is_object() && response.contains("file") && response["file"].is_object() ? &response["file"] : nullptr;
    if (!file || !file->contains("id") || (*file)["id"].is_null())
      throw AppException(QStringLiteral("Не удалось получить идентификатор файла"));
    _setState(VoiceSendState{VoiceSendStatus::sending, 1.0, std::nullopt, _sendState.message});

    Json audio = Json::object();
    audio["duration_ms"] = static_cast<int64_t>(voice.duration.count());
    Json waveform = Json::array();
    for (int v : voice.waveform) waveform.push_back(v);
    audio["waveform"] = waveform;
    audio["codec"] = toStd(voice.codec);
    audio["sample_rate"] = voice.sampleRate;
    audio["listened"] = false;
    // The encryption fields that went with the upload are repeated here, so the message's own
    // `audio` map carries the nonce, tag and wrapped keys.
    if (encrypted)
      for (auto it = fields.begin(); it != fields.end(); ++it) audio[it.key()] = it.value();
    const Json fileId = normalizeFileId((*file)["id"]);
    if (fileId.is_null()) throw AppException(QStringLiteral("Не удалось определить идентификатор файла"));
    audio["file_id"] = fileId;
    // A text id is unwrapped first, because `dump` would put JSON quotes round it.
    const QString idText = fileId.is_string() ? toQString(fileId.get<std::string>()) : toQString(fileId.dump());
    // The download path built from the id stays in use when the upload's answer names no address.
    Json url = Json(toStd(VoiceMessageApi::downloadPath(idText)));
    for (const char* key : kUrlFields) {
      if (file->contains(key) && (*file)[key].is_string() && !(*file)[key].get<std::string>().empty()) {
        url = (*file)[key];
        break;
      }
    }
    audio["url"] = url;

    _log(Level::info, QStringLiteral("Sending chat message | fileId=%1 audio=%2").arg(idText, toQString(audio.dump())));
    // The id was trimmed at the start, so a blank one is empty here and the message goes out as no
    // reply.
    if (reply && reply->isEmpty()) reply.reset();
    ChatSendOptions send;
    send.replyToMessageId = reply;
    send.fileId = idText;
    send.audio = audio;
    if (!clientId.isEmpty()) send.extraFields["client_message_id"] = toStd(clientId);
    if (encrypted) {
      send.extraFields["encryption_mode"] = toStd(outgoingEncryptionModeWireText(decision.mode));
    } else {
      // Without a sealed result the mode is fixed to `plaintext_fallback`, whatever
      // `decision.mode` says, so the message does not claim an encryption it lacks.
      send.extraFields["encryption_mode"] = "plaintext_fallback";
      send.extraFields["encryption_fallback_reason"] = toStd(decision.encryptionFallbackReason);
    }
    auto posting = _chats.sendMessage(_chatId, QString::fromUtf8(kVoiceText), send);
    const Json message = co_await std::move(posting);
    if (!self) co_return std::nullopt;
    _setState(VoiceSendState{VoiceSendStatus::success, 1.0, std::nullopt, message});
    _log(Level::info, QStringLiteral("Success | chat=%1 messageId=%2")
                          .arg(_chatId)
                          .arg(toQString(message.is_object() ? message.value("id", Json()).dump() : "null")));
    sent = message;
  } catch (...) {
    failure = std::current_exception();
  }
  // An await that throws skips the checks inside the block, so the pointer is tested here before
  // the state is read.
  if (!self) co_return std::nullopt;
  if (failure) {
    const QString error = errorText(failure);
    _log(Level::error, QStringLiteral("Send failed: ") + error, error);
    // Keeps the progress reached: an upload that fails at 0.25 leaves 0.25 in the error state.
    _setState(VoiceSendState{VoiceSendStatus::error, _sendState.progress, error, _sendState.message});
    co_return std::nullopt;
  }
  co_return sent;
}

QCoro::Task<void> VoiceMessagesController::markVoiceMessageListened(QString messageId) {
  const QString id = messageId.trimmed();
  if (id.isEmpty() || _reported.contains(id)) co_return;
  QPointer<VoiceMessagesController> self(this);
  // Inserted before the await, so a second call during the request returns early instead of
  // sending another. After a success the id stays in the set.
  _reported.insert(id);
  std::exception_ptr failure;
  try {
    auto patching = _server.markListened(_chatId, id);
    (void)co_await std::move(patching);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    // Forgotten again, so that a later call retries.
    _reported.remove(id);
    const QString error = errorText(failure);
    _log(Level::warning, QStringLiteral("Voice listened sync failed: ") + error, error);
    co_return;
  }
  _log(Level::info, QStringLiteral("Voice listened synced | chat=%1 messageId=%2").arg(_chatId).arg(id));
}

}  // namespace tamrix
