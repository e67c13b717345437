#pragma once

#include "features/chat/domain/entities/message.h"
#include "features/composer/controllers/chat_attachment_rules.h"
#include "features/composer/controllers/chat_input_bar_rules.h"
#include "features/composer/controllers/composer_conversation.h"
#include "features/composer/controllers/voice_compose_module.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/crypto/outgoing_encryption.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tamrix {
namespace platform {
class HostChannel;
class Preferences;
}  // namespace platform

class Clock;
class ClockTimer;
class DraftsService;
class MediaAttachmentProcessingService;

// One item of a desktop drop: its path (possibly a "file://" URL), its name and its bytes.
struct DroppedItem {
  QString path;
  QString name;
  std::function<QByteArray()> readBytes = nullptr;
};

// The texts of the quality sheet; empty ones keep the sheet's own.
struct MediaQualitySheetTexts {
  QString title;
  QString subtitle;
  bool mediaAccent = false;  // the attachment menu's violet instead of the default cyan
};

// What the composer asks of its screen: the plaintext question, the error toast and, in external
// mode, the text send handler.
struct ChatInputBarPorts {
  // Shows the modal question and completes with its answer.
  std::function<QCoro::Task<PlaintextConfirmResult>(ChatPolicyMessageType, OutgoingEncryptionDecision)>
      confirmPlaintext = nullptr;
  std::function<void(QString)> showError = nullptr;
  // External mode when given: the text goes here instead of the conversation's conversation.
  std::function<QCoro::Task<void>(QString)> onSendText = nullptr;
  // External mode for attachments when given: the staged files and the caption go here.
  std::function<QCoro::Task<void>(QList<ComposeAttachmentPayload>, QString)> onSendAttachments = nullptr;
  std::function<void(QString)> showInfo = nullptr;

  // --- Attachment intake ---
  // `desktop_clipboard` (`readClipboardFiles`, `copyFileToTemp`); none: no host copies, no clipboard files.
  platform::HostChannel* host = nullptr;
  // Pixel sizes of staged images and stills of staged videos; none: neither is read.
  MediaAttachmentProcessingService* mediaProcessing = nullptr;
  // Where the composer's own copies go; empty: the program's private temporary folder.
  QString copiesDir;
  // The clipboard's plain text for the paste fallback.
  std::function<QString()> clipboardText = nullptr;
  // The multi-file picker; an empty list when cancelled.
  std::function<QCoro::Task<QStringList>()> pickFiles = nullptr;
  // A photo from the camera; none when cancelled; throws when the camera cannot be used.
  std::function<QCoro::Task<std::optional<QString>>()> takePhoto = nullptr;
  // The quality sheet; none when dismissed.
  std::function<QCoro::Task<std::optional<MediaAttachmentQuality>>(MediaQualitySheetTexts)> selectMediaQuality =
      nullptr;

  // --- Voice ---
  // The conversation's voice services when attached; else `ensureVoiceModule` attaches them on
  // first need. Neither: no voice compose.
  VoiceComposeModule* voiceModule = nullptr;
  std::function<QCoro::Task<VoiceComposeModule*>()> ensureVoiceModule = nullptr;
  // External mode for voice when given (the notes chat): the recording's file and codec go here.
  std::function<QCoro::Task<void>(QString path, QString codec)> onSendVoice = nullptr;
  // Where the capture-mode hint remembers that it was shown; none: once per composer.
  platform::Preferences* preferences = nullptr;
};

// The composer's logic without widgets: the field's text as the composer knows it, the draft,
// typing, the send gate, text send and edit through its `ComposerConversation`, the
// encryption question, the deferred focus and the emoji panel's visibility. The field mirrors
// `text()` on `textReplaced` and reports the user's edits through `userEditedText`.
class ChatInputBarState : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kSendGateWindow{200};
  static constexpr std::chrono::milliseconds kFocusDelay{16};
  static constexpr std::chrono::milliseconds kFocusRepeatWindow{180};
  static constexpr std::chrono::milliseconds kEmojiSwapFallback{500};
  static constexpr double kEmojiPanelHeight = 320;

  // `conversation` none: no typing, no encryption state, no banners (the notes chat's composer).
  ChatInputBarState(int64_t chatId, DraftsService& drafts, Clock& clock, ComposerConversation* conversation,
                    ChatInputBarPorts ports, QObject* parent = nullptr);
  ~ChatInputBarState() override;

  // The draft load (on the next turn of the event loop) and the conversation's encryption state.
  void start();
  // Keeps a non-blank text as the draft; an empty field removes it once the draft had loaded.
  void dispose();
  bool isDisposed() const { return _disposed; }

  const int64_t chatId;
  bool usesExternalSendHandlers() const {
    return static_cast<bool>(_ports.onSendText) || static_cast<bool>(_ports.onSendAttachments) ||
           static_cast<bool>(_ports.onSendVoice);
  }
  // The notes chat's voice handler takes recordings as the conversation's voice services do.
  bool supportsVoiceCompose() const {
    return _ports.voiceModule || _ports.ensureVoiceModule || static_cast<bool>(_ports.onSendVoice);
  }
  bool isConversationMode() const { return !usesExternalSendHandlers() && _conversation; }

  // --- The field ---------------------------------------------------------------------------
  const QString& text() const { return _text; }
  int caret() const { return _caret; }
  bool hasText() const { return _hasText; }
  bool draftLoaded() const { return _draftLoaded; }
  void userEditedText(const QString& text, int caret);
  // Replaces [start, end) by `inserted`; a negative end of the selection means its end.
  void insertTextAtSelection(const QString& inserted, int selectionStart, int selectionEnd);

  // --- Sending -----------------------------------------------------------------------------
  QCoro::Task<void> sendMessage();
  bool isSendGateOpen() const { return _sendGateOpen; }
  bool isSavingEdit() const { return _isSavingEdit; }
  // Whether a message of `type` may go now; asks the user when the chat requires encryption that
  // is not possible.
  QCoro::Task<bool> ensurePolicyAllowsSend(ChatPolicyMessageType type);
  // The row retry of a failed text: through the same question; refused, the row stays failed.
  QCoro::Task<void> retryFailedText(Message message);

  // --- Attachments ---------------------------------------------------------------------------
  static constexpr std::chrono::milliseconds kDropBatchWindow{220};
  const QList<PendingAttachment>& pendingAttachments() const { return _pendingAttachments; }
  // Text or at least one staged attachment.
  bool hasContent() const { return _hasText || !_pendingAttachments.isEmpty(); }
  // The one staging step; `isVideo` none: decided by the MIME type.
  QCoro::Task<void> prepareAttachment(QString path, bool isImage, std::optional<bool> isVideo = std::nullopt,
                                      bool isVideoCircle = false,
                                      MediaAttachmentQuality quality = MediaAttachmentQuality::original);
  void removeAttachmentAt(int index);
  // "Медиа": the picker, the quality sheet when images or videos came, staging.
  QCoro::Task<void> pickMedia();
  QCoro::Task<void> attachPickedFiles(QStringList paths);
  QCoro::Task<void> pickCamera();
  void shareLocation();
  bool isDesktopDragOver() const { return _isDesktopDragOver; }
  void setDesktopDragOver(bool over);
  // A released drop: its items join the queue, attached 220 ms after the last drop.
  void handleDesktopDrop(QList<DroppedItem> items);
  bool isFlushingDesktopDrop() const { return _isFlushingDesktopDrop; }
  // Ctrl+V: the clipboard's files, else its text at the selection.
  QCoro::Task<void> handleDesktopPaste(int selectionStart, int selectionEnd);
  QCoro::Task<int> attachDesktopPaths(QStringList paths, QString sourceLabel);
  QCoro::Task<bool> prepareAttachmentFromDesktopPath(QString path, QString sourceLabel);
  // Re-sends a failed file, image or video from its local file; false when it cannot (the
  // caller's own retry runs then); a refusal of the chat's policy keeps the failed row and counts
  // as handled.
  QCoro::Task<bool> retryAttachmentMessage(Message message);
  // The upload panel's entries; a panel that appears again starts collapsed.
  QList<UploadQueueEntry> uploadQueue();
  bool isUploadQueueCollapsed() const { return _uploadQueueCollapsed; }
  void toggleUploadQueueCollapsed();

  // --- Voice and video circles -----------------------------------------------------------------
  static constexpr const char* kCaptureHintPreference = "capture_mode_hint_shown_v1";
  enum class CaptureMode { voice, videoCircle };
  enum class VideoCircleOutcome { send, discard, cameraError, nothing };
  static constexpr std::chrono::milliseconds kVideoCircleMinimum{600};
  static constexpr std::chrono::milliseconds kCameraFailureWindow{200};
  // What a finished video-circle recording leads to.
  static VideoCircleOutcome videoCircleOutcome(bool cancelled, bool hasFile, std::chrono::milliseconds duration);
  // A finished recording becomes the pending voice; staged attachments go.
  void handleVoiceRecorded(RecordedVoice voice);
  const std::optional<RecordedVoice>& pendingVoice() const { return _pendingVoice; }
  void clearPendingVoice(bool deleteFile = true);
  // Through the voice question; refused, the voice stays pending.
  QCoro::Task<void> sendPendingVoice();
  // Re-sends a failed voice row from its local file; false when it cannot. Refused at the
  // question, the row stays failed (and counts as handled).
  QCoro::Task<bool> retryVoiceMessage(Message message);
  bool isRecordingVoice() const { return _isRecordingVoice; }
  void setRecordingVoice(bool recording);
  CaptureMode captureMode() const { return _captureMode; }
  void toggleCaptureMode();
  // A finished video circle: sent as a compact video attachment, dropped, or the camera text.
  QCoro::Task<void> handleVideoCircleFinished(std::optional<QString> file, std::chrono::milliseconds duration,
                                              bool cancelled);

  // --- Banners and the trailing control -----------------------------------------------------
  ChatInputBarBanner banner() const;
  bool isEditing() const;
  ChatInputBarTrailing trailing(bool voiceSupported = false) const;
  const std::optional<QString>& editSessionKey() const { return _editSessionKey; }
  // Reads the conversation's reply and edit targets again; fills the field once per edit key.
  void syncTargets();
  void closeEditBanner();
  void closeReplyBanner();

  // --- Focus and the emoji panel ------------------------------------------------------------
  void requestTextFocusSafely();
  void cancelPendingTextFocusRequest();
  void releaseTextFocus();
  void setFieldFocused(bool focused);
  bool fieldFocused() const { return _fieldFocused; }
  void focusTextInput();
  bool isEmojiPanelVisible() const { return _emojiPanelVisible; }
  void setEmojiPickerVisible(bool visible);
  void toggleEmojiPicker();
  void onEmojiSelected(const QString& emoji, int selectionStart, int selectionEnd);

Q_SIGNALS:
  // The composer set the field: mirror `text` with the caret at `caret`.
  void textReplaced(const QString& text, int caret);
  void hasTextChanged(bool hasText);
  // Anything the composer shows changed (saving, banners, panel).
  void changed();
  void focusRequested();
  void focusReleaseRequested();
  void emojiPanelVisibilityChanged(bool visible, double height);
  void attachmentsChanged();

private:
  enum class GateAnswer { allowed, confirmed, refused };
  static QCoro::Task<void> _send(QPointer<ChatInputBarState> self);
  static QCoro::Task<GateAnswer> _policyGate(QPointer<ChatInputBarState> self, ChatPolicyMessageType type);
  static QCoro::Task<void> _retry(QPointer<ChatInputBarState> self, Message message);
  bool _acquireSendGate();
  void _loadDraft();
  void _setField(const QString& text, int caret);
  void _clearField();
  void _updateHasText();
  void _restoreAfterFailure(const QString& untrimmed, const QString& error);
  void _fillForEdit(const QString& key);
  void _toast(const QString& key, const std::vector<std::pair<QString, QString>>& args = {});
  QString _copiesDir() const;
  static QCoro::Task<void> _sendPendingAttachments(QPointer<ChatInputBarState> self);
  static QCoro::Task<void> _prepare(QPointer<ChatInputBarState> self, QString path, bool isImage,
                                    std::optional<bool> isVideo, bool isVideoCircle, MediaAttachmentQuality quality);
  static QCoro::Task<void> _pickMedia(QPointer<ChatInputBarState> self);
  static QCoro::Task<void> _attachPicked(QPointer<ChatInputBarState> self, QStringList paths);
  static QCoro::Task<void> _pickCamera(QPointer<ChatInputBarState> self);
  static QCoro::Task<QString> _materialize(QPointer<ChatInputBarState> self, QString path);
  static QCoro::Task<std::optional<QString>> _copyFileViaNative(QPointer<ChatInputBarState> self, QString path);
  static QString _desktopDropDedupeKey(const DroppedItem& item);
  void _scheduleDesktopDropBatchFlush();
  static QCoro::Task<void> _flushDesktopDropBatch(QPointer<ChatInputBarState> self);
  static QCoro::Task<bool> _attachDroppedFile(QPointer<ChatInputBarState> self, DroppedItem item);
  static QCoro::Task<bool> _attachFromPath(QPointer<ChatInputBarState> self, QString path, QString sourceLabel);
  static QCoro::Task<void> _paste(QPointer<ChatInputBarState> self, int selectionStart, int selectionEnd);
  static QCoro::Task<QStringList> _clipboardPaths(QPointer<ChatInputBarState> self);
  static QCoro::Task<int> _attachPaths(QPointer<ChatInputBarState> self, QStringList paths, QString sourceLabel);
  void _dropCopyOnceSent(const ComposerConversation& conversation, const QString& clientMessageId,
                         const QString& path) const;
  static QCoro::Task<VoiceComposeModule*> _voiceModule(QPointer<ChatInputBarState> self);
  static QCoro::Task<bool> _dispatchVoice(QPointer<ChatInputBarState> self, RecordedVoice voice,
                                          std::optional<QString> clientMessageId, std::optional<QString> replyTo,
                                          std::optional<Message> failedRow);
  static QCoro::Task<void> _sendPendingVoice(QPointer<ChatInputBarState> self);
  static QCoro::Task<void> _videoCircleFinished(QPointer<ChatInputBarState> self, std::optional<QString> file,
                                                std::chrono::milliseconds duration, bool cancelled);
  static QCoro::Task<bool> _retryAttachment(QPointer<ChatInputBarState> self, Message message);

  DraftsService& _drafts;
  Clock& _clock;
  QPointer<ComposerConversation> _conversation;
  ChatInputBarPorts _ports;
  bool _disposed = false;
  QString _text;
  int _caret = 0;
  bool _hasText = false;
  bool _draftLoaded = false;
  // The user typed, or the composer filled the field: a late draft must not replace it.
  bool _fieldTouched = false;
  bool _sendGateOpen = true;
  // The user's edits of the field and staged files, and their number when the gate last closed.
  uint64_t _contentEdits = 0;
  uint64_t _sendGateEdits = 0;
  ClockTimer* _sendGateTimer = nullptr;
  bool _isSavingEdit = false;
  bool _isAskingPlaintext = false;
  std::optional<QString> _editSessionKey;
  bool _fieldFocused = false;
  ClockTimer* _focusRequestTimer = nullptr;
  std::optional<int64_t> _lastFocusRequestAt;
  bool _emojiPanelVisible = false;
  ClockTimer* _emojiSwapTimer = nullptr;
  QMetaObject::Connection _conversationChanged;
  QList<PendingAttachment> _pendingAttachments;
  bool _isDesktopDragOver = false;
  QList<DroppedItem> _desktopDropQueue;
  ClockTimer* _desktopDropFlushTimer = nullptr;
  bool _isFlushingDesktopDrop = false;
  bool _uploadQueueCollapsed = true;
  int _lastUploadQueueCount = 0;
  std::optional<RecordedVoice> _pendingVoice;
  bool _isRecordingVoice = false;
  bool _isSendingVoice = false;
  CaptureMode _captureMode = CaptureMode::voice;
  bool _captureHintShown = false;
};

}  // namespace tamrix
