/*
 * Keeps the state behind the composer's field and carries its text from draft to send. The field
 * reports typing and focus here, and signals carry replaced text, focus requests and panel changes
 * back. A send passes the repeat gate, asks about plaintext where the policy needs it, empties the
 * field and hands the text to the external handler or the conversation. These waits can outlive
 * the composer, so the coroutines hold it through a QPointer. start() loads the draft and follows
 * the conversation; dispose() writes the draft back and ends all further work.
 */
#include "features/composer/controllers/chat_input_bar_state.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/composer/controllers/composer_conversation.h"
#include "logging/leveled_logger.h"
#include "platform/preferences.h"
#include "services/chat/drafts_service.h"
#include "strings/tr.h"

#include <exception>
#include <functional>

namespace tamrix {
namespace {

LeveledLogger& logger() {
  static LeveledLogger instance{QStringLiteral("ChatInputBar")};
  return instance;
}

// Waits for a task whose result nobody else awaits, so that its failure is not lost: logged as
// `what`, then handed to `onFailure` when given.
template <typename T>
QCoro::Task<void> awaitDetached(QCoro::Task<T> task, QString what, std::function<void(const QString&)> onFailure) {
  // The task, the text and the callback are taken by value, so they live in the coroutine's frame
  // after detach() has returned; references could dangle at the first suspension.
  std::optional<QString> failure;
  try {
    co_await std::move(task);
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
  }
  if (!failure) co_return;
  logger().warning(QStringLiteral("⚠️ ") + what + QStringLiteral(" failed"), *failure);
  if (onFailure) onFailure(*failure);
}

// Starts a task whose result nobody awaits; the task runs on by itself and its failure is logged.
template <typename T>
void detach(QCoro::Task<T> task, QString what, std::function<void(const QString&)> onFailure = {}) {
  // A QCoro task starts at once, so everything up to its first real suspension has already run
  // when this call returns.
  auto watching = awaitDetached(std::move(task), std::move(what), std::move(onFailure));
  Q_UNUSED(watching);
}

}  // namespace

// Just stores what it is given; loading and connecting wait for start(). The destructor may still
// write a draft, so the drafts service has to outlive this object.
ChatInputBarState::ChatInputBarState(int64_t chatId, DraftsService& drafts, Clock& clock,
                                     ComposerConversation* conversation, ChatInputBarPorts ports, QObject* parent)
    : QObject(parent),
      chatId(chatId),
      _drafts(drafts),
      _clock(clock),
      _conversation(conversation),
      _ports(std::move(ports)) {}

ChatInputBarState::~ChatInputBarState() { dispose(); }

void ChatInputBarState::start() {
  QPointer<ChatInputBarState> self(this);
  // The load is queued, so start() returns before the draft arrives. The user may type or the
  // composer may be disposed in between, and _loadDraft() checks for both.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->_loadDraft();
      },
      Qt::QueuedConnection);
  if (_ports.preferences) _captureHintShown = _ports.preferences->getBool(kCaptureHintPreference).value_or(false);
  if (!isConversationMode()) return;
  _conversationChanged = connect(_conversation, &ComposerConversation::changed, this, &ChatInputBarState::syncTargets);
  detach(_conversation->refreshComposeEncryptionMode(), QStringLiteral("refreshComposeEncryptionMode"));
  detach(_conversation->refreshGroupComposeSecuritySummary(), QStringLiteral("refreshGroupComposeSecuritySummary"));
  // A reply or edit chosen before the connection was made sends no signal here, so the first look
  // is taken by hand.
  syncTargets();
}

void ChatInputBarState::_loadDraft() {
  if (_disposed) return;
  std::optional<QString> draft;
  try {
    draft = _drafts.getDraft(chatId);
  } catch (const std::exception& e) {
    logger().warning(QStringLiteral("⚠️ Draft unreadable: %1").arg(QString::fromUtf8(e.what())));
  }
  // Set even when no draft was found, because from here on an empty field at disposal means that
  // the stored draft can go.
  _draftLoaded = true;
  // Typing that came first wins over the stored text.
  if (!draft || draft->isEmpty() || _fieldTouched) return;
  _setField(*draft, static_cast<int>(draft->size()));
}

void ChatInputBarState::dispose() {
  // The destructor calls this too, so an explicit earlier call must not lead to a second write of
  // the draft.
  if (_disposed) return;
  _disposed = true;
  disconnect(_conversationChanged);
  // Blanks alone count as an empty field, and the draft is stored without its outer blanks.
  const QString trimmed = _text.trimmed();
  // Before the load nothing says the empty field replaced the stored draft.
  if (!trimmed.isEmpty()) {
    _drafts.saveDraft(chatId, trimmed);
  } else if (_draftLoaded) {
    _drafts.clearDraft(chatId);
  }
  // Items still queued for a drop batch are not attached.
  for (ClockTimer** timer : {&_sendGateTimer, &_focusRequestTimer, &_emojiSwapTimer, &_desktopDropFlushTimer}) {
    // The timers are made on first use, so a pointer may still be null here.
    if (*timer) (*timer)->stop();
  }
}

// --- The field --------------------------------------------------------------------------------

void ChatInputBarState::userEditedText(const QString& text, int caret) {
  if (_disposed) return;
  // Marks the field as the user's, so a draft that loads later does not replace the typing. No
  // textReplaced follows, because the field already shows this text.
  _fieldTouched = true;
  ++_contentEdits;
  _text = text;
  _caret = caret;
  _updateHasText();
}

void ChatInputBarState::insertTextAtSelection(const QString& inserted, int selectionStart, int selectionEnd) {
  if (_disposed) return;
  int start = selectionStart;
  int end = selectionEnd;
  // A negative bound means there is no selection, and the text is appended. Otherwise "X" over 1
  // to 3 in "hello" gives "hXlo" with the caret at 2. An end before the start becomes an empty
  // selection at the start.
  if (start < 0 || end < 0) start = end = static_cast<int>(_text.size());
  start = std::clamp(start, 0, static_cast<int>(_text.size()));
  end = std::clamp(end, start, static_cast<int>(_text.size()));
  QString next = _text;
  next.replace(start, end - start, inserted);
  _fieldTouched = true;
  ++_contentEdits;
  _setField(next, start + static_cast<int>(inserted.size()));
}

// The members are set before the signal, so a slot that reads them sees the new text. The edit
// counter stays as it is: emptying the field after a send must not open the gate to a repeated
// Enter.
void ChatInputBarState::_setField(const QString& text, int caret) {
  _text = text;
  _caret = caret;
  Q_EMIT textReplaced(_text, _caret);
  _updateHasText();
}

void ChatInputBarState::_clearField() { _setField(QString(), 0); }

void ChatInputBarState::_updateHasText() {
  const bool flag = !_text.trimmed().isEmpty();
  if (flag != _hasText) {
    _hasText = flag;
    Q_EMIT hasTextChanged(flag);
    Q_EMIT changed();
  }
  // The conversation acts only on changes of state.
  if (isConversationMode()) _conversation->sendTyping(flag);
}

// --- Sending ------------------------------------------------------------------------------------

bool ChatInputBarState::_acquireSendGate() {
  // The gate stops a repeat of the same send (a held or doubled Enter); what the user wrote since
  // the accepted send is a send of its own, however quickly it follows.
  if (!_sendGateOpen && _contentEdits == _sendGateEdits) return false;
  _sendGateOpen = false;
  // Example: a send at edit count 7 stores 7. A second Enter at 7 is refused until the window
  // ends, but one more typed character makes it 8 and passes at once.
  _sendGateEdits = _contentEdits;
  if (!_sendGateTimer) {
    _sendGateTimer = _clock.createTimer(this);
    connect(_sendGateTimer, &ClockTimer::timeout, this, [this] { _sendGateOpen = true; });
  }
  _sendGateTimer->stop();
  _sendGateTimer->start(kSendGateWindow);
  return true;
}

// The coroutine works through the pointer and not through `this`, so that after a wait it can
// notice that the composer is gone.
QCoro::Task<void> ChatInputBarState::sendMessage() { return _send(QPointer<ChatInputBarState>(this)); }

QCoro::Task<void> ChatInputBarState::_send(QPointer<ChatInputBarState> self) {
  if (!self || self->_disposed) co_return;
  if (!self->_acquireSendGate()) co_return;
  // While an edit is being saved or the plaintext question is open, further sends are ignored, so
  // the dialog cannot open twice.
  if (self->_isSavingEdit || self->_isAskingPlaintext) co_return;
  if (!self->_pendingAttachments.isEmpty()) {
    auto attachments = _sendPendingAttachments(self);
    co_await std::move(attachments);
    co_return;
  }
  // The trimmed text is sent, and the untrimmed one is kept so that a failure can put back exactly
  // what the user wrote.
  const QString untrimmed = self->_text;
  const QString trimmed = untrimmed.trimmed();
  if (trimmed.isEmpty()) co_return;
  const int64_t chatId = self->chatId;

  if (self->_ports.onSendText) {
    self->_clearField();
    self->_drafts.clearDraft(chatId);
    std::optional<QString> failure;
    try {
      auto handed = self->_ports.onSendText(trimmed);
      co_await std::move(handed);
    } catch (...) {
      failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
    }
    // The handler may finish after the composer has closed; then there is no field left to
    // restore.
    if (failure && self && !self->_disposed) self->_restoreAfterFailure(untrimmed, *failure);
    co_return;
  }

  QPointer<ComposerConversation> conversation = self->_conversation;
  if (!conversation) co_return;
  if (!conversation->editingMessage()) {
    bool plaintextConfirmed = false;
    // The send layers refuse plaintext the chat forbids; ask before the text leaves the field.
    if (ChatInputBarRules::needsPlaintextQuestion(conversation->composeEncryptionMode(),
                                                  conversation->policyForType(ChatPolicyMessageType::text))) {
      self->_isAskingPlaintext = true;
      auto gate = _policyGate(self, ChatPolicyMessageType::text);
      const GateAnswer answer = co_await std::move(gate);
      if (!self) co_return;
      // Released before the refusal is looked at, since a flag left set would block every later
      // send. The null check has to come first, because the flag belongs to the object.
      self->_isAskingPlaintext = false;
      if (answer == GateAnswer::refused || self->_disposed || !conversation) co_return;
      // Stays false when the gate merely allowed the send, as when the freshly resolved mode
      // turned out to be encrypted: the user was not asked and so confirmed nothing.
      plaintextConfirmed = answer == GateAnswer::confirmed;
      // The field may have changed while the question was open; what the user confirmed is sent.
    }
    self->_clearField();
    self->_drafts.clearDraft(chatId);
    // After the field is empty, so the temporary row shows under an empty composer. Handed over
    // in this same turn: the text has left the field and its draft, so it is a pending row, kept
    // for its resend, before anything else runs; a process killed right after the Return loses
    // nothing. A send that fails before the conversation's own row takes the failure shows it as
    // any failed send from the composer does.
    std::function<void(const QString&)> showFailure = [self](const QString& error) {
      if (!self || self->_disposed || !self->_ports.showError) return;
      self->_ports.showError(tamrix::tr(QStringLiteral("send_error_named"),
                                        {{QStringLiteral("error"), ChatInputBarRules::humanizeSendError(error)}}));
    };
    detach(conversation->sendTypedText(trimmed, plaintextConfirmed), QStringLiteral("sendMessage"), showFailure);
    co_return;
  }

  // A copy, because the conversation may move to another edit target while the save is waiting.
  const Message target = *conversation->editingMessage();
  self->_clearField();
  self->_drafts.clearDraft(chatId);
  self->_isSavingEdit = true;
  Q_EMIT self->changed();
  std::optional<QString> refused;
  std::exception_ptr thrown;
  try {
    auto save = conversation->editMessageText(target, trimmed);
    refused = co_await std::move(save);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (self && !self->_disposed) {
    // A returned text is the reason for a refusal, and the edit goes back into the field; an
    // exception is held and passed on below.
    if (refused && !thrown) self->_restoreAfterFailure(untrimmed, *refused);
    self->_isSavingEdit = false;
    Q_EMIT self->changed();
  }
  // Thrown on after the saving flag is cleared, as the flag would otherwise keep blocking sends.
  if (thrown) std::rethrow_exception(thrown);
}

// Undoes the emptying that came before the send: the text returns to the field with the caret at
// its end, and it is stored again as the draft, so it survives closing the composer. The touched
// flag keeps a late draft load from replacing it.
void ChatInputBarState::_restoreAfterFailure(const QString& untrimmed, const QString& error) {
  _fieldTouched = true;
  _setField(untrimmed, static_cast<int>(untrimmed.size()));
  _drafts.saveDraft(chatId, untrimmed);
  const QString text = tamrix::tr(QStringLiteral("send_error_named"),
                                  {{QStringLiteral("error"), ChatInputBarRules::humanizeSendError(error)}});
  if (_ports.showError) _ports.showError(text);
}

QCoro::Task<bool> ChatInputBarState::ensurePolicyAllowsSend(ChatPolicyMessageType type) {
  auto gate = _policyGate(QPointer<ChatInputBarState>(this), type);
  const GateAnswer answer = co_await std::move(gate);
  // No question needed and a confirmed question both count as yes.
  co_return answer != GateAnswer::refused;
}

QCoro::Task<ChatInputBarState::GateAnswer> ChatInputBarState::_policyGate(QPointer<ChatInputBarState> self,
                                                                          ChatPolicyMessageType type) {
  if (!self) co_return GateAnswer::refused;
  QPointer<ComposerConversation> conversation = self->_conversation;
  if (!conversation) co_return GateAnswer::allowed;
  auto resolve = conversation->resolveOutgoingEncryptionDecision();
  const OutgoingEncryptionDecision decision = co_await std::move(resolve);
  // The conversation may have gone while the decision was being resolved, and without it there is
  // no policy to check. The policy is read after the wait, so a change made meanwhile counts.
  if (!conversation) co_return GateAnswer::refused;
  const ChatEncryptionPolicyEntry entry = conversation->policyForType(type);
  if (!ChatInputBarRules::needsPlaintextQuestion(decision.mode, entry)) co_return GateAnswer::allowed;
  // With nobody to ask, the answer is a refusal and not a silent send in plaintext.
  if (!self || self->_disposed || !self->_ports.confirmPlaintext) co_return GateAnswer::refused;
  auto ask = self->_ports.confirmPlaintext(type, decision);
  const PlaintextConfirmResult result = co_await std::move(ask);
  if (!result.confirmed) co_return GateAnswer::refused;
  // Remembering is an extra: if the conversation is gone by now, the confirmation still stands,
  // and the callers check the conversation themselves.
  if (result.rememberChoice && conversation) {
    auto remember = conversation->updateEncryptionPolicyForType(type);
    co_await std::move(remember);
  }
  co_return GateAnswer::confirmed;
}

QCoro::Task<void> ChatInputBarState::retryFailedText(Message message) {
  return _retry(QPointer<ChatInputBarState>(this), std::move(message));
}

QCoro::Task<void> ChatInputBarState::_retry(QPointer<ChatInputBarState> self, Message message) {
  if (!self || self->_disposed) co_return;
  QPointer<ComposerConversation> conversation = self->_conversation;
  if (!conversation) co_return;
  bool plaintextConfirmed = false;
  if (ChatInputBarRules::needsPlaintextQuestion(conversation->composeEncryptionMode(),
                                                conversation->policyForType(ChatPolicyMessageType::text))) {
    auto gate = _policyGate(self, ChatPolicyMessageType::text);
    const GateAnswer answer = co_await std::move(gate);
    // The composer is not checked here, because the retry belongs to the conversation and goes on
    // even if the composer closed during the question.
    if (answer == GateAnswer::refused || !conversation) co_return;
    plaintextConfirmed = answer == GateAnswer::confirmed;
  }
  auto retry = conversation->retryMessage(std::move(message), plaintextConfirmed);
  co_await std::move(retry);
}

// --- Banners ------------------------------------------------------------------------------------

ChatInputBarBanner ChatInputBarState::banner() const {
  const bool conversation = isConversationMode();
  // The mode is tested first in both arguments, which keeps a null conversation from being
  // dereferenced.
  return ChatInputBarRules::bannerFor(conversation, conversation && _conversation->replyingTo().has_value(),
                                      conversation && _conversation->editingMessage().has_value());
}

bool ChatInputBarState::isEditing() const {
  return isConversationMode() && _conversation->editingMessage().has_value();
}

ChatInputBarTrailing ChatInputBarState::trailing(bool voiceSupported) const {
  return ChatInputBarRules::trailingFor(hasContent(), isEditing(), _isRecordingVoice,
                                        voiceSupported || supportsVoiceCompose(),
                                        _captureMode == CaptureMode::videoCircle);
}

void ChatInputBarState::syncTargets() {
  if (_disposed || !isConversationMode()) return;
  const ChatInputBarBanner shown = banner();
  if (shown == ChatInputBarBanner::none) {
    // Forgetting the key lets the same message fill the field again when it is chosen for another
    // edit.
    _editSessionKey.reset();
  } else if (shown == ChatInputBarBanner::edit) {
    const std::optional<QString> key = ChatInputBarRules::editSessionKeyFor(_conversation->editingMessage());
    // The conversation may report changes many times during one edit. The field is filled just
    // when the key is new, so later reports do not overwrite what the user has changed.
    if (key && key != _editSessionKey) {
      _editSessionKey = key;
      QPointer<ChatInputBarState> self(this);
      const QString wanted = *key;
      QMetaObject::invokeMethod(
          this,
          [self, wanted] {
            if (self) self->_fillForEdit(wanted);
          },
          Qt::QueuedConnection);
    }
  }
  Q_EMIT changed();
}

void ChatInputBarState::_fillForEdit(const QString& key) {
  if (_disposed || !_conversation) return;
  const std::optional<Message>& target = _conversation->editingMessage();
  // This call was queued, so the edit may have ended or moved to another message since. Equal keys
  // also prove that the target holds a message, which makes the reads below valid.
  if (ChatInputBarRules::editSessionKeyFor(target) != std::optional<QString>(key)) return;
  _fieldTouched = true;
  _setField(target->content, static_cast<int>(target->content.size()));
  // Edit was chosen from a menu, not in the field: the keyboard follows the text, so that the
  // user types into it at once.
  requestTextFocusSafely();
}

void ChatInputBarState::closeEditBanner() {
  if (_disposed) return;
  _editSessionKey.reset();
  _clearField();
  if (_conversation) _conversation->clearEditing();
  Q_EMIT changed();
}

void ChatInputBarState::closeReplyBanner() {
  if (_disposed || !_conversation) return;
  _conversation->clearReply();
}

// --- Focus and the emoji panel --------------------------------------------------------------------

void ChatInputBarState::requestTextFocusSafely() {
  if (_disposed) return;
  // A new request restarts the delay, so a burst of them ends in a single focus signal.
  cancelPendingTextFocusRequest();
  if (!_focusRequestTimer) {
    _focusRequestTimer = _clock.createTimer(this);
    connect(_focusRequestTimer, &ClockTimer::timeout, this, [this] {
      if (_disposed || _fieldFocused) return;
      const int64_t now = _clock.monotonicMs();
      // A request close behind one that took effect is dropped, not retried.
      if (_lastFocusRequestAt && now - *_lastFocusRequestAt < kFocusRepeatWindow.count()) return;
      _lastFocusRequestAt = now;
      Q_EMIT focusRequested();
    });
  }
  _focusRequestTimer->start(kFocusDelay);
}

void ChatInputBarState::cancelPendingTextFocusRequest() {
  if (_focusRequestTimer) _focusRequestTimer->stop();
}

void ChatInputBarState::releaseTextFocus() {
  // A request still waiting would otherwise bring the focus straight back after the release.
  cancelPendingTextFocusRequest();
  if (_fieldFocused) Q_EMIT focusReleaseRequested();
}

void ChatInputBarState::setFieldFocused(bool focused) {
  if (_disposed) return;
  _fieldFocused = focused;
  if (!focused) return;
  cancelPendingTextFocusRequest();
  // This ends the swap begun in toggleEmojiPicker(). Losing the focus leaves the panel as it is,
  // since opening the panel takes the focus away itself.
  if (_emojiPanelVisible) setEmojiPickerVisible(false);
}

void ChatInputBarState::focusTextInput() {
  if (_disposed) return;
  if (_isRecordingVoice) {
    // The text takes over: a running recording is dropped.
    if (_ports.voiceModule) detach(_ports.voiceModule->cancelRecording(), QStringLiteral("cancelRecording"));
    setRecordingVoice(false);
  }
  if (_emojiPanelVisible) setEmojiPickerVisible(false);
  requestTextFocusSafely();
}

void ChatInputBarState::setEmojiPickerVisible(bool visible) {
  if (_disposed || _emojiPanelVisible == visible) return;
  _emojiPanelVisible = visible;
  // Without this stop, a fallback from an earlier swap could close a panel that was opened again
  // in the meantime.
  if (!visible && _emojiSwapTimer) _emojiSwapTimer->stop();
  Q_EMIT changed();
  // A desktop has no on-screen keyboard whose height the panel could take.
  Q_EMIT emojiPanelVisibilityChanged(visible, visible ? kEmojiPanelHeight : 0.0);
}

void ChatInputBarState::toggleEmojiPicker() {
  if (_disposed) return;
  if (!_emojiPanelVisible) {
    // The focus goes first, along with any pending request for it, because a field that gains
    // focus closes the panel.
    releaseTextFocus();
    setEmojiPickerVisible(true);
    return;
  }
  requestTextFocusSafely();
  // The panel stays until the field takes the focus, or until the fallback ends the swap.
  if (!_emojiSwapTimer) {
    _emojiSwapTimer = _clock.createTimer(this);
    connect(_emojiSwapTimer, &ClockTimer::timeout, this, [this] { setEmojiPickerVisible(false); });
  }
  _emojiSwapTimer->stop();
  // The focus request may be dropped as a close repeat, and then the field reports nothing; this
  // timer still closes the panel.
  _emojiSwapTimer->start(kEmojiSwapFallback);
}

void ChatInputBarState::onEmojiSelected(const QString& emoji, int selectionStart, int selectionEnd) {
  // Takes the path of any insertion, so an emoji counts as an edit: it holds off a late draft and
  // lets the next send through the gate.
  insertTextAtSelection(emoji, selectionStart, selectionEnd);
}

}  // namespace tamrix
