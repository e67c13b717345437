#include "features/conversation/screen_state/message_bubble_builder.h"

namespace tamrix {

namespace {

// Binds the row's message into a handler; an empty handler stays empty.
MessageBubble::Action bound(const MessageRowHandlers::OnMessage& handler, const Message& message) {
  if (!handler) return {};
  return [handler, message] { handler(message); };
}

}  // namespace

bool MessageBubbleBuilder::removesReaction(const Message& message, std::optional<int64_t> currentUserId,
                                           const QString& emoji) {
  if (!currentUserId) return false;
  for (const Reaction& reaction : message.reactions) {
    if (reaction.userId == *currentUserId && reaction.emoji == emoji) return true;
  }
  return false;
}

MessageBubble MessageBubbleBuilder::build(const Message& message, const MessageRowContext& context,
                                          const MessageRowHandlers& handlers) {
  MessageBubble bubble;
  bubble.message = message;
  bubble.isMine = context.isMine;
  bubble.replyToMessage = message.replyToMessage;
  bubble.currentUserId = context.currentUserId;
  bubble.contactsMap = context.contactsMap;
  bubble.avatarUrls = context.avatarUrls;
  bubble.voicePlayerService = context.voicePlayer;
  bubble.isSavedToNotes = context.isSavedToNotes;
  bubble.noteAccentColor = context.noteAccentColor;
  bubble.maxWidth = context.selectionMode ? context.maxWidth - kSelectionInset : context.maxWidth;
  bubble.isHighlighted = (context.selectionMode && context.isSelected) ||
                         (context.highlightedKey && *context.highlightedKey == message.stableMessageId());
  if (handlers.prepareVoice) {
    auto prepare = handlers.prepareVoice;
    bubble.onPrepareVoice = [prepare, message](const VoiceMessageModel& model) { prepare(message, model); };
  }
  if (context.selectionMode) {
    bubble.onLongPress = bound(handlers.toggleSelection, message);
    return bubble;
  }

  const bool isCall = message.type == MessageType::call;
  bubble.onReply = bound(handlers.reply, message);
  if (!isCall) bubble.onEdit = bound(handlers.edit, message);
  bubble.onDelete = bound(handlers.remove, message);
  if (message.sendStatus == MessageSendStatus::failed) bubble.onRetry = bound(handlers.retry, message);
  if (handlers.addReaction && handlers.removeReaction) {
    auto add = handlers.addReaction;
    auto remove = handlers.removeReaction;
    const auto me = context.currentUserId;
    bubble.onReaction = [add, remove, me, message](const QString& emoji) {
      if (removesReaction(message, me, emoji)) {
        remove(message, emoji);
      } else {
        add(message, emoji);
      }
    };
  }
  if (!isCall) bubble.onForward = bound(handlers.forward, message);
  if (!isCall && !context.isNotesChat) bubble.onToggleNotes = bound(handlers.toggleNotes, message);
  if (context.isNotesChat && message.forwardedFromChatId) {
    bubble.onOpenInSourceChat = bound(handlers.openInSourceChat, message);
  }
  if (handlers.fileAction) bubble.onFileAction = handlers.fileAction;
  if (handlers.openMedia) bubble.onOpenMedia = handlers.openMedia;
  if (!context.isMine) bubble.onAvatarTap = bound(handlers.senderTap, message);
  if (handlers.scrollToReply) {
    auto scroll = handlers.scrollToReply;
    bubble.onReplyTap = [scroll](const Message& repliedTo) { scroll(repliedTo.uuid, repliedTo.id); };
  }
  if (handlers.startCall) bubble.onCallBack = handlers.startCall;
  bubble.onSelect = bound(handlers.startSelection, message);
  bubble.onCancelUpload = bound(handlers.cancelUpload, message);
  return bubble;
}

}  // namespace tamrix
