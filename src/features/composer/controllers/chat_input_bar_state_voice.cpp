// The composer's voice messages and video circles: the pending recording, its send through the
// voice question, the retry of a failed voice row, the capture-mode toggle with its one-time hint
// and what a finished video circle leads to.
#include "core/json.h"
#include "features/composer/controllers/chat_input_bar_state.h"
#include "features/composer/controllers/composer_conversation.h"
#include "platform/preferences.h"
#include "strings/tr.h"
#include "utils/type_helpers.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace tamrix {
namespace {

// Turns a caught exception into text for the user. It rethrows the pointer so that the handlers
// can sort it by type: a std::exception gives its what() read as UTF-8, and anything else falls
// through to the fixed fallback text.
QString barVoiceErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

// Reads a metadata value that may be stored as a string or as an integer, so 42 and " 42 " both
// give "42". A null pointer, a blank string or any other JSON type gives nullopt, which lets
// callers apply their own default.
std::optional<QString> textOf(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) {
    const QString text = toQString(value->get<std::string>()).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
  }
  if (value->is_number_integer()) return QString::number(value->get<int64_t>());
  return std::nullopt;
}

}  // namespace

// Sorts a finished circle by three facts. An uncancelled one with a file is judged by length
// alone: exactly kVideoCircleMinimum is already long enough to send. Cancelled or fileless ones
// are judged by how soon they ended.
ChatInputBarState::VideoCircleOutcome ChatInputBarState::videoCircleOutcome(bool cancelled, bool hasFile,
                                                                            std::chrono::milliseconds duration) {
  if (!cancelled && hasFile)
    return duration >= kVideoCircleMinimum ? VideoCircleOutcome::send : VideoCircleOutcome::discard;
  // Over before the camera could give anything: it never opened.
  return duration < kCameraFailureWindow ? VideoCircleOutcome::cameraError : VideoCircleOutcome::nothing;
}

// A voice and attachments are never pending together after this: the new recording empties the
// attachment list, and attachmentsChanged fires only if there was something to drop.
void ChatInputBarState::handleVoiceRecorded(RecordedVoice voice) {
  if (_disposed) return;
  _pendingVoice = std::move(voice);
  _isRecordingVoice = false;
  if (!_pendingAttachments.isEmpty()) {
    _pendingAttachments.clear();
    Q_EMIT attachmentsChanged();
  }
  Q_EMIT changed();
}

void ChatInputBarState::clearPendingVoice(bool deleteFile) {
  if (_disposed || !_pendingVoice) return;
  // The path has to be used before the reset below, which destroys the recording that holds it.
  if (deleteFile) QFile::remove(_pendingVoice->path);
  _pendingVoice.reset();
  if (_ports.voiceModule) _ports.voiceModule->resetSendState();
  Q_EMIT changed();
}

void ChatInputBarState::setRecordingVoice(bool recording) {
  if (_disposed || recording == _isRecordingVoice) return;
  // The emoji panel closes only when recording starts; stopping leaves the panel as it is.
  if (recording && _emojiPanelVisible) setEmojiPickerVisible(false);
  _isRecordingVoice = recording;
  Q_EMIT changed();
}

void ChatInputBarState::toggleCaptureMode() {
  if (_disposed) return;
  _captureMode = _captureMode == CaptureMode::voice ? CaptureMode::videoCircle : CaptureMode::voice;
  Q_EMIT changed();
  if (_captureHintShown) return;
  // Once per installation, and once per composer even before the preference is read.
  _captureHintShown = true;
  if (_ports.showInfo) _ports.showInfo(QStringLiteral("Удерживайте для записи"));
  // Stored whether or not showInfo is set, since the two ports are independent and either may be
  // missing.
  if (_ports.preferences) _ports.preferences->setBool(QString::fromLatin1(kCaptureHintPreference), true);
}

// Uses the module already in the ports, or else asks ensureVoiceModule for one. Null means either
// that no module can be had or that the composer went away during the wait, so callers must check
// it.
QCoro::Task<VoiceComposeModule*> ChatInputBarState::_voiceModule(QPointer<ChatInputBarState> self) {
  if (!self) co_return nullptr;
  if (self->_ports.voiceModule) co_return self->_ports.voiceModule;
  if (!self->_ports.ensureVoiceModule) co_return nullptr;
  auto attach = self->_ports.ensureVoiceModule();
  VoiceComposeModule* module = co_await std::move(attach);
  co_return self ? module : nullptr;
}

// The work runs in a coroutine that holds a QPointer, not a bare this: the composer can be
// destroyed while the send is suspended, and the guard then reads as null.
QCoro::Task<void> ChatInputBarState::sendPendingVoice() { return _sendPendingVoice(QPointer<ChatInputBarState>(this)); }

QCoro::Task<void> ChatInputBarState::_sendPendingVoice(QPointer<ChatInputBarState> self) {
  // _isSendingVoice stays set across the wait below, so a second tap returns here and does not
  // send the same recording twice.
  if (!self || self->_disposed || !self->_pendingVoice || self->_isSendingVoice) co_return;
  self->_isSendingVoice = true;
  // Sending works on a copy, because the pending voice may be cleared or replaced during the wait.
  // The copy is compared afterwards, so a newer recording stays in the preview.
  const RecordedVoice voice = *self->_pendingVoice;
  auto dispatch = _dispatchVoice(self, voice, std::nullopt, std::nullopt, std::nullopt);
  const bool went = co_await std::move(dispatch);
  if (!self) co_return;
  self->_isSendingVoice = false;
  // Only a voice that went leaves the preview; a refused one waits there with its file.
  if (went && self->_pendingVoice == std::optional<RecordedVoice>(voice)) {
    self->_pendingVoice.reset();
    Q_EMIT self->changed();
  }
}

// Shared by the first send and the retry. False means the voice was stopped before anything was
// handed over, at the module, the policy question or the conversation. True means it was handed
// over, even if the upload then failed: the failure is by then shown on its own row, so the
// preview need not keep it.
QCoro::Task<bool> ChatInputBarState::_dispatchVoice(QPointer<ChatInputBarState> self, RecordedVoice voice,
                                                    std::optional<QString> clientMessageId,
                                                    std::optional<QString> replyTo, std::optional<Message> failedRow) {
  if (!self || self->_disposed) co_return false;
  if (self->_ports.onSendVoice) {
    // With this port set the caller owns the whole send: no policy question is asked and no
    // temporary row is added.
    auto handed = self->_ports.onSendVoice(voice.path, voice.codec);
    co_await std::move(handed);
    co_return true;
  }
  auto attach = _voiceModule(self);
  VoiceComposeModule* module = co_await std::move(attach);
  if (!module || !self || self->_disposed) co_return false;
  auto gate = _policyGate(self, ChatPolicyMessageType::voice);
  const GateAnswer answer = co_await std::move(gate);
  if (!self || self->_disposed || answer == GateAnswer::refused) co_return false;
  // Guarded apart from the composer, so that an upload outliving the composer can still settle its
  // row in the conversation.
  QPointer<ComposerConversation> conversation = self->_conversation;
  if (!conversation) co_return false;
  // A failed row goes only now that the voice goes again.
  if (failedRow) conversation->removeLocalMessage(*failedRow);
  module->resetSendState();
  std::optional<QString> reply = replyTo;
  // A reply target passed in wins; the conversation's current one is only the fallback.
  if (!reply && conversation->replyingTo()) reply = conversation->replyingTo()->uuid;
  // A retry keeps the id of its failed row, while a missing or blank id gets a new one. The same
  // id goes into the row, the request and the final replacement.
  const QString clientId = clientMessageId && !clientMessageId->trimmed().isEmpty()
                               ? clientMessageId->trimmed()
                               : conversation->generateClientMessageId();
  ComposerVoiceRow row;
  row.clientMessageId = clientId;
  row.codec = voice.codec;
  row.duration = voice.duration;
  row.path = voice.path;
  row.replyToMessageId = reply;
  row.sampleRate = voice.sampleRate;
  for (int v : voice.waveform) row.waveform.push_back(v);
  // The row is added before the upload starts, and tempId is how progress, success and failure
  // find it again.
  const int64_t tempId = conversation->addTempVoiceMessage(std::move(row));
  // At most one of these two is filled. If both stay empty, the module returned no message without
  // throwing, and the row is marked with the generic text.
  std::optional<QString> failure;
  std::optional<Json> sent;
  try {
    auto sending = module->sendVoiceMessage(
        voice, clientId,
        [conversation, tempId](double progress) {
          // Progress can arrive after the conversation is gone, hence the check on each call.
          if (conversation) conversation->updateTempVoiceProgress(tempId, progress);
        },
        reply, answer == GateAnswer::confirmed);
    sent = co_await std::move(sending);
  } catch (...) {
    failure = ChatInputBarRules::humanizeSendError(barVoiceErrorText(std::current_exception()));
  }
  if (!conversation) co_return true;
  if (failure) {
    // The toast needs a living composer, but marking the row below needs only the conversation.
    if (self) self->_toast(QStringLiteral("send_error_named"), {{QStringLiteral("error"), *failure}});
    conversation->markTempVoiceFailed(tempId, *failure);
  } else if (sent) {
    conversation->replaceTempVoiceMessage(tempId, *sent, clientId);
  } else {
    conversation->markTempVoiceFailed(tempId, tamrix::tr(QStringLiteral("voice_send_failed")));
  }
  co_return true;
}

// Rebuilds a recording from the failed row's audio metadata and dispatches it again. False means
// the local file is missing, and the row is then left untouched; true means only that a retry was
// attempted, whatever the dispatch returned.
QCoro::Task<bool> ChatInputBarState::retryVoiceMessage(Message message) {
  QPointer<ChatInputBarState> self(this);
  const std::shared_ptr<const Json> audio = message.meta().audio;
  // A row without audio metadata becomes an empty object, so the lookups below fall back to their
  // defaults.
  const Json map = audio ? *audio : Json::object();
  const QString path = textOf(map.contains("local_path") ? &map["local_path"] : nullptr).value_or(QString());
  if (path.isEmpty() || !QFileInfo(path).isFile()) co_return false;
  RecordedVoice voice;
  voice.path = path;
  // A missing, zero or negative duration becomes 1 ms, so the recording never carries an empty
  // length.
  voice.duration = std::chrono::milliseconds(
      std::max<int64_t>(1, map.contains("duration_ms") ? safeIntOr(map["duration_ms"], 0) : 0));
  if (map.contains("waveform") && map["waveform"].is_array()) {
    // An unreadable sample counts as 0 and is not skipped, which keeps the number of samples
    // unchanged.
    for (const Json& v : map["waveform"]) voice.waveform.push_back(static_cast<int>(safeIntOr(v, 0)));
  }
  const std::optional<int64_t> rate = map.contains("sample_rate") ? safeInt(map["sample_rate"]) : std::nullopt;
  voice.sampleRate = rate ? static_cast<int>(*rate) : 48000;
  // Without a stored codec the file's own kind says it: the recorder writes AAC in m4a.
  const std::optional<QString> codec = textOf(map.contains("codec") ? &map["codec"] : nullptr);
  voice.codec = codec ? *codec
                      : (path.endsWith(QLatin1String(".m4a"), Qt::CaseInsensitive) ? QStringLiteral("aac/m4a")
                                                                                   : QStringLiteral("opus/ogg"));
  const MessageMetadata meta = message.meta();
  const std::optional<QString> clientId = meta.clientMessageId;
  // The quoted message's uuid comes first; the reply id in the metadata serves when no quoted
  // message or uuid is there.
  std::optional<QString> reply = message.replyToMessage ? message.replyToMessage->uuid : std::nullopt;
  if (!reply) reply = meta.replyTo;
  auto dispatch = _dispatchVoice(self, voice, clientId, reply, message);
  co_await std::move(dispatch);
  co_return true;
}

QCoro::Task<void> ChatInputBarState::handleVideoCircleFinished(std::optional<QString> file,
                                                               std::chrono::milliseconds duration, bool cancelled) {
  return _videoCircleFinished(QPointer<ChatInputBarState>(this), std::move(file), duration, cancelled);
}

QCoro::Task<void> ChatInputBarState::_videoCircleFinished(QPointer<ChatInputBarState> self, std::optional<QString> file,
                                                          std::chrono::milliseconds duration, bool cancelled) {
  if (!self) co_return;
  // A path alone is not enough: the file must exist on disk for the circle to count as recorded.
  const bool hasFile = file && QFileInfo(*file).isFile();
  switch (videoCircleOutcome(cancelled, hasFile, duration)) {
    case VideoCircleOutcome::send: {
      std::optional<QString> failure;
      try {
        // The circle takes the attachment route: it is staged first, then sent with the pending
        // attachments. The composer is checked between the two steps because staging suspends.
        auto stage = _prepare(self, *file, false, true, true, MediaAttachmentQuality::compact);
        co_await std::move(stage);
        if (!self || self->_disposed) co_return;
        auto send = _sendPendingAttachments(self);
        co_await std::move(send);
      } catch (...) {
        failure = barVoiceErrorText(std::current_exception());
      }
      // Errors from staging and sending both end up here, and are shown only while the composer is
      // still in use.
      if (failure && self && !self->_disposed && self->_ports.showError)
        self->_ports.showError(QStringLiteral("Не удалось отправить видеокружок: ") + *failure);
      break;
    }
    case VideoCircleOutcome::discard:
      // This outcome arises only when hasFile is true, so the optional is sure to hold a path.
      QFile::remove(*file);
      break;
    case VideoCircleOutcome::cameraError:
      if (!self->_disposed && self->_ports.showError)
        self->_ports.showError(
            QStringLiteral("Не получилось открыть камеру. Проверьте, что приложению разрешён "
                           "доступ к камере и микрофону в настройках."));
      break;
    case VideoCircleOutcome::nothing:
      break;
  }
}

}  // namespace tamrix
