#pragma once

#include "features/chat/domain/entities/message.h"
#include "features/chat/presentation/controllers/chat_controller.h"
#include "features/chat/presentation/controllers/chat_input_bar_rules.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/crypto/outgoing_encryption.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class ClockTimer;
class DraftsService;

// What the composer asks of its screen: the plaintext question, the error toast and, in external
// mode, the text send handler.
struct ChatInputBarPorts {
  // Shows the modal question and completes with its answer.
  std::function<QCoro::Task<PlaintextConfirmResult>(ChatPolicyMessageType, OutgoingEncryptionDecision)>
      confirmPlaintext = nullptr;
  std::function<void(QString)> showError = nullptr;
  // External mode when given: the text goes here instead of the conversation's controller.
  std::function<QCoro::Task<void>(QString)> onSendText = nullptr;
};

// The composer's logic without widgets: the field's text as the composer knows it, the draft,
// typing, the send gate, text send and edit through the conversation's `ChatController`, the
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

  // `controller` none: no typing, no encryption state, no banners (the notes chat's composer).
  ChatInputBarState(int64_t chatId, DraftsService& drafts, Clock& clock, ChatController* controller,
                    ChatInputBarPorts ports, QObject* parent = nullptr);
  ~ChatInputBarState() override;

  // The draft load (on the next turn of the event loop) and the controller's encryption state.
  void start();
  // Keeps a non-blank text as the draft; an empty field removes it once the draft had loaded.
  void dispose();
  bool isDisposed() const { return _disposed; }

  const int64_t chatId;
  bool usesExternalSendHandlers() const { return static_cast<bool>(_ports.onSendText); }
  bool isConversationMode() const { return !usesExternalSendHandlers() && _controller; }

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

  // --- Banners and the trailing control -----------------------------------------------------
  ChatInputBarBanner banner() const;
  bool isEditing() const;
  ChatInputBarTrailing trailing(bool voiceSupported = false) const;
  const std::optional<QString>& editSessionKey() const { return _editSessionKey; }
  // Reads the controller's reply and edit targets again; fills the field once per edit key.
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

  DraftsService& _drafts;
  Clock& _clock;
  QPointer<ChatController> _controller;
  ChatInputBarPorts _ports;
  bool _disposed = false;
  QString _text;
  int _caret = 0;
  bool _hasText = false;
  bool _draftLoaded = false;
  // The user typed, or the composer filled the field: a late draft must not replace it.
  bool _fieldTouched = false;
  bool _sendGateOpen = true;
  ClockTimer* _sendGateTimer = nullptr;
  bool _isSavingEdit = false;
  bool _isAskingPlaintext = false;
  std::optional<QString> _editSessionKey;
  bool _fieldFocused = false;
  ClockTimer* _focusRequestTimer = nullptr;
  std::optional<int64_t> _lastFocusRequestAt;
  bool _emojiPanelVisible = false;
  ClockTimer* _emojiSwapTimer = nullptr;
  QMetaObject::Connection _controllerChanged;
};

}  // namespace tamrix
