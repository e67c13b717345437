/*
 * Answers the message list's questions by forwarding them to the controller's timeline and to the
 * screen state, keeping no messages of its own. Its own work is joining several revision counters
 * into one number and filling a bubble row from the state, then from the optional text and voice
 * hooks. Each hook may be unset, and is checked before use.
 */
#include "features/conversation/screens/conversation_list_source.h"

#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "features/conversation/screens/voice_bubble_states.h"

#include <algorithm>

namespace tamrix {

ConversationListSource::ConversationListSource(ChatController& controller, ChatConversationScreenState& state)
    : _controller(controller), _state(state) {}

int ConversationListSource::count() const { return _controller.timeline().messages().size(); }

// The index must lie in 0..count()-1; it is not checked here.
const Message& ConversationListSource::at(int k) const { return _controller.timeline().messages()[k]; }

// With a timeline revision of 3, text 1 and voice 2 the row reports 6, and a text change makes it
// 7. The sum shows a change only while no part falls: 3 + 1 and 2 + 2 would look the same. An
// absent part counts as 0.
int ConversationListSource::rowRevision(const QString& id) const {
  RevisionNotifier* notifier = _controller.timeline().rowRevision(id);
  return (notifier ? notifier->value() : 0) + (textRevision ? textRevision(id) : 0) +
         (voiceStates ? voiceStates->revision(id) : 0);
}

bool ConversationListSource::isMine(const Message& message) const { return _state.isMine(message); }

bool ConversationListSource::needsDateSeparator(int k) const {
  return ChatConversationScreenState::needsDateSeparator(_controller.timeline().messages(), k);
}

std::optional<QString> ConversationListSource::firstUnreadId() { return _state.firstUnreadMessageId(); }

QString ConversationListSource::unreadDividerText() {
  return ChatConversationScreenState::unreadDividerText(_state.cachedFirstUnreadCount());
}

bool ConversationListSource::isRecentlyInserted(int64_t id) const {
  return _controller.timeline().isRecentlyInserted(id);
}

bool ConversationListSource::isRecentlyFailed(int64_t id) const { return _controller.timeline().isRecentlyFailed(id); }

bool ConversationListSource::isRecentlyRead(int64_t id) const { return _controller.timeline().isRecentlyRead(id); }

void ConversationListSource::decorateBubble(MessageBubbleRow& row) const {
  const MessageRowDecoration d = _state.rowDecoration(row.message, row.maxWidth);
  // The state can only narrow the row: with 320 given, a limit of 280 yields 280, one of 400
  // leaves 320, and 0 means no limit.
  if (d.maxWidth > 0) row.maxWidth = std::min(row.maxWidth, d.maxWidth);
  row.isHighlighted = d.isHighlighted;
  row.isSavedToNotes = d.isSavedToNotes;
  if (d.noteAccentColor.isValid()) row.noteAccentColor = d.noteAccentColor;
  row.currentUserId = d.currentUserId;
  // Empty values leave what the row already holds, unlike the flags below, which are overwritten
  // every time.
  if (d.replyToMessage) row.replyToMessage = d.replyToMessage;
  if (!d.contactsMap.isEmpty()) row.contactsMap = d.contactsMap;
  if (!d.avatarUrls.isEmpty()) row.avatarUrls = d.avatarUrls;
  using A = MessageRowAction;
  row.hasRetry = d.offers(A::retry);
  row.hasReaction = d.offers(A::reaction);
  row.hasCallBack = d.offers(A::callBack);
  row.hasAvatarTap = d.offers(A::avatarTap);
  row.hasOpenInSourceChat = d.offers(A::openInSourceChat);
  row.hasCancelUpload = d.offers(A::cancelUpload);
  row.hasFileAction = d.offers(A::fileAction);
  // Runs after the state's values, so the hook sees the final width and its own changes to the row
  // are not overwritten by them.
  if (decorateText) decorateText(row);
  if (voiceStates) {
    RevisionNotifier* notifier = _controller.timeline().rowRevision(row.message.stableMessageId());
    // Gets the timeline's revision alone, not the sum from rowRevision.
    voiceStates->decorate(row, notifier ? notifier->value() : 0);
  }
}

int ConversationListSource::decorationsRevision() const {
  // Both only grow, so their sum moves whenever either does.
  return _state.rowsRevision() + _controller.selectionRevision().value();
}

}  // namespace tamrix
