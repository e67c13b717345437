#pragma once

#include "features/conversation/screen_state/message_bubble.h"
#include "features/conversation/screen_state/message_row_decoration.h"

#include <QColor>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

// What the conversation knows when it builds one row.
struct MessageRowContext {
  bool isMine = false;
  std::optional<int64_t> currentUserId;
  bool isSavedToNotes = false;
  double maxWidth = 0;
  bool selectionMode = false;
  bool isSelected = false;
  // The conversation is the notes chat.
  bool isNotesChat = false;
  // The message the screen last jumped to, by stable id.
  std::optional<QString> highlightedKey;
  QHash<QString, QString> contactsMap;
  QHash<QString, QString> avatarUrls;
  VoicePlayerService* voicePlayer = nullptr;
  QColor noteAccentColor;
};

// What the conversation does when a row's action fires; each gets the message of the build.
// An empty handler leaves its action out of every row.
struct MessageRowHandlers {
  using OnMessage = std::function<void(const Message&)>;
  OnMessage reply, edit, remove, toggleSelection, startSelection, retry, forward, toggleNotes, openInSourceChat,
      senderTap, cancelUpload;
  std::function<void(const Message&, const QString&emoji)> addReaction, removeReaction;
  std::function<void(const Message&, const VoiceMessageModel&)> prepareVoice;
  std::function<void(const Message&, const QString&, const QString&, const std::optional<QString>&)> fileAction;
  std::function<void(const Message&, const MediaGalleryItem&)> openMedia;
  // The replied-to message's uuid and id.
  std::function<void(const std::optional<QString>& uuid, int64_t id)> scrollToReply;
  std::function<void(bool video)> startCall;
};

// The rules by which a conversation row gets its actions: selection mode withholds every action
// but the long-press toggle and voice preparation; call messages cannot be edited, forwarded or
// kept in notes; the notes chat offers no notes action and shows the source chat only for
// forwarded messages; only failed messages retry and only others' messages open a profile.
class MessageBubbleBuilder {
public:
  static constexpr double kSelectionInset = 48;

  // The row's values and the actions it offers of those the conversation can carry out
  // (`offered`): plain values, no action bound to the message.
  static MessageRowDecoration decorate(const Message& message, const MessageRowContext& context,
                                       MessageRowActions offered);
  // The actions the given handlers can carry out (the reactions need both of theirs).
  static MessageRowActions offeredBy(const MessageRowHandlers& handlers);
  // The row with its actions bound to the message, by the same rules as `decorate`.
  static MessageBubble build(const Message& message, const MessageRowContext& context,
                             const MessageRowHandlers& handlers);
  // Bubbles built in this process so far: a painted or hovered row builds none.
  static int bubblesBuilt();
  // The user already gave this emoji to the message: choosing it again takes it back.
  static bool removesReaction(const Message& message, std::optional<int64_t> currentUserId, const QString& emoji);
  // A tap on a selection-mode row: a range from the anchor when Shift is held and there is one.
  static bool tapSelectsRange(bool shiftHeld, bool hasAnchor) { return shiftHeld && hasAnchor; }
};

}  // namespace tamrix
