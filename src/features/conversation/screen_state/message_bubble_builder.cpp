/*
 * Decides which actions a conversation row offers and binds them to the row's message. The
 * handlers are first reduced to a set of flags, `decorate` intersects that set with what the mode,
 * the chat and the message allow, and `build` turns each flag that is left into a callable.
 * Because `build` takes its flags from `decorate`, a painted row and an opened menu follow the
 * same rules. The only state kept between calls is a process-wide counter of builds.
 */
#include "features/conversation/screen_state/message_bubble_builder.h"

namespace tamrix {

namespace {

// Raised once by each `build` and never lowered. It is a plain int without locking, so `build` has
// to stay on one thread.
int builtBubbles = 0;

// Binds the row's message into a handler; an empty handler stays empty.
MessageBubble::Action bound(const MessageRowHandlers::OnMessage& handler, const Message& message) {
  // The test has to come before the wrapping: a lambda around an empty handler would itself count
  // as non-empty, so the menu would show an entry whose call throws std::bad_function_call.
  if (!handler) return {};
  // Both are captured by value, so the action stays usable after the caller's references are gone.
  return [handler, message] { handler(message); };
}

}  // namespace

int MessageBubbleBuilder::bubblesBuilt() { return builtBubbles; }

bool MessageBubbleBuilder::removesReaction(const Message& message, std::optional<int64_t> currentUserId,
                                           const QString& emoji) {
  // Without a known user no reaction can be recognised as their own, so every choice counts as
  // adding.
  if (!currentUserId) return false;
  for (const Reaction& reaction : message.reactions) {
    // User and emoji must both match: someone else's 👍, or the user's own 🔥, does not turn
    // choosing 👍 into a removal.
    if (reaction.userId == *currentUserId && reaction.emoji == emoji) return true;
  }
  return false;
}

MessageRowActions MessageBubbleBuilder::offeredBy(const MessageRowHandlers& h) {
  using A = MessageRowAction;
  MessageRowActions offered;
  offered.setFlag(A::reply, bool(h.reply));
  offered.setFlag(A::edit, bool(h.edit));
  offered.setFlag(A::remove, bool(h.remove));
  offered.setFlag(A::toggleSelection, bool(h.toggleSelection));
  offered.setFlag(A::retry, bool(h.retry));
  // Whether to add or remove is settled only when an emoji is chosen, so one handler without the
  // other leaves the flag off.
  offered.setFlag(A::reaction, h.addReaction && h.removeReaction);
  offered.setFlag(A::forward, bool(h.forward));
  offered.setFlag(A::toggleNotes, bool(h.toggleNotes));
  offered.setFlag(A::openInSourceChat, bool(h.openInSourceChat));
  offered.setFlag(A::prepareVoice, bool(h.prepareVoice));
  offered.setFlag(A::fileAction, bool(h.fileAction));
  offered.setFlag(A::openMedia, bool(h.openMedia));
  offered.setFlag(A::avatarTap, bool(h.senderTap));
  offered.setFlag(A::replyTap, bool(h.scrollToReply));
  offered.setFlag(A::callBack, bool(h.startCall));
  offered.setFlag(A::select, bool(h.startSelection));
  offered.setFlag(A::cancelUpload, bool(h.cancelUpload));
  return offered;
}

MessageRowDecoration MessageBubbleBuilder::decorate(const Message& message, const MessageRowContext& context,
                                                    MessageRowActions offered) {
  using A = MessageRowAction;
  MessageRowDecoration row;
  // A width of 400 becomes 352 while selecting.
  row.maxWidth = context.selectionMode ? context.maxWidth - kSelectionInset : context.maxWidth;
  row.currentUserId = context.currentUserId;
  row.replyToMessage = message.replyToMessage;
  row.contactsMap = context.contactsMap;
  row.avatarUrls = context.avatarUrls;
  row.isSavedToNotes = context.isSavedToNotes;
  row.noteAccentColor = context.noteAccentColor;
  // Either reason is enough. `isSelected` counts only in selection mode, while the jumped-to
  // message is highlighted in both modes.
  row.isHighlighted = (context.selectionMode && context.isSelected) ||
                      (context.highlightedKey && *context.highlightedKey == message.stableMessageId());
  // The one action both modes share; each branch below adds its own.
  MessageRowActions allowed = A::prepareVoice;
  if (context.selectionMode) {
    allowed |= A::toggleSelection;
  } else {
    const bool isCall = message.type == MessageType::call;
    allowed |= A::reply | A::remove | A::reaction | A::fileAction | A::openMedia | A::replyTap | A::callBack |
               A::select | A::cancelUpload;
    if (!isCall) allowed |= A::edit | A::forward;
    if (message.sendStatus == MessageSendStatus::failed) allowed |= A::retry;
    if (!isCall && !context.isNotesChat) allowed |= A::toggleNotes;
    if (context.isNotesChat && message.forwardedFromChatId) allowed |= A::openInSourceChat;
    if (!context.isMine) allowed |= A::avatarTap;
  }
  // The rules can only narrow what the handlers offer: a failed message without a retry handler
  // still gets no retry.
  row.actions = allowed & offered;
  return row;
}

MessageBubble MessageBubbleBuilder::build(const Message& message, const MessageRowContext& context,
                                          const MessageRowHandlers& handlers) {
  ++builtBubbles;
  using A = MessageRowAction;
  // The flags come from these same handlers, so a flag found set below proves its handler
  // non-empty. That is why the lambdas call their handlers without testing them.
  const MessageRowDecoration row = decorate(message, context, offeredBy(handlers));
  MessageBubble bubble;
  bubble.message = message;
  bubble.isMine = context.isMine;
  bubble.isInNotesChat = context.isNotesChat;
  bubble.replyToMessage = row.replyToMessage;
  bubble.currentUserId = row.currentUserId;
  bubble.contactsMap = row.contactsMap;
  bubble.avatarUrls = row.avatarUrls;
  bubble.voicePlayerService = context.voicePlayer;
  bubble.isSavedToNotes = row.isSavedToNotes;
  bubble.noteAccentColor = row.noteAccentColor;
  bubble.maxWidth = row.maxWidth;
  bubble.isHighlighted = row.isHighlighted;
  if (row.offers(A::prepareVoice)) {
    auto prepare = handlers.prepareVoice;
    bubble.onPrepareVoice = [prepare, message](const VoiceMessageModel& model) { prepare(message, model); };
  }
  if (row.offers(A::toggleSelection)) bubble.onLongPress = bound(handlers.toggleSelection, message);
  if (row.offers(A::reply)) bubble.onReply = bound(handlers.reply, message);
  if (row.offers(A::edit)) bubble.onEdit = bound(handlers.edit, message);
  if (row.offers(A::remove)) bubble.onDelete = bound(handlers.remove, message);
  if (row.offers(A::retry)) bubble.onRetry = bound(handlers.retry, message);
  if (row.offers(A::reaction)) {
    auto add = handlers.addReaction;
    auto remove = handlers.removeReaction;
    const auto me = context.currentUserId;
    // The direction is chosen at the call, but from the reactions of the captured copy; later
    // changes to the message are not seen. If that copy holds the user's 👍, choosing 👍 removes it
    // and choosing 🔥 adds one.
    bubble.onReaction = [add, remove, me, message](const QString& emoji) {
      if (removesReaction(message, me, emoji)) {
        remove(message, emoji);
      } else {
        add(message, emoji);
      }
    };
  }
  if (row.offers(A::forward)) bubble.onForward = bound(handlers.forward, message);
  if (row.offers(A::toggleNotes)) bubble.onToggleNotes = bound(handlers.toggleNotes, message);
  if (row.offers(A::openInSourceChat)) bubble.onOpenInSourceChat = bound(handlers.openInSourceChat, message);
  // Passed on unbound, like `openMedia` below: whoever invokes it supplies the message.
  if (row.offers(A::fileAction)) bubble.onFileAction = handlers.fileAction;
  if (row.offers(A::openMedia)) bubble.onOpenMedia = handlers.openMedia;
  if (row.offers(A::avatarTap)) bubble.onAvatarTap = bound(handlers.senderTap, message);
  if (row.offers(A::replyTap)) {
    auto scroll = handlers.scrollToReply;
    // The ids are those of the quoted message handed over at the tap, not of the row's own
    // message.
    bubble.onReplyTap = [scroll](const Message& repliedTo) { scroll(repliedTo.uuid, repliedTo.id); };
  }
  if (row.offers(A::callBack)) bubble.onCallBack = handlers.startCall;
  if (row.offers(A::select)) bubble.onSelect = bound(handlers.startSelection, message);
  if (row.offers(A::cancelUpload)) bubble.onCancelUpload = bound(handlers.cancelUpload, message);
  return bubble;
}

}  // namespace tamrix
