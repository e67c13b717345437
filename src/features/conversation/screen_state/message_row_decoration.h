#pragma once

#include "features/chat/domain/entities/message.h"

#include <QColor>
#include <QFlags>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tamrix {

// The actions a row of the open conversation offers, one for each action of its bubble
// (`MessageBubble::onReply` ... `onCancelUpload`); one left out hides or disables its control.
enum class MessageRowAction : uint32_t {
  reply = 1u << 0,
  edit = 1u << 1,
  remove = 1u << 2,
  // The long press toggles the row's selection (selection mode) instead of opening the menu.
  toggleSelection = 1u << 3,
  retry = 1u << 4,
  reaction = 1u << 5,
  forward = 1u << 6,
  toggleNotes = 1u << 7,
  openInSourceChat = 1u << 8,
  prepareVoice = 1u << 9,
  fileAction = 1u << 10,
  openMedia = 1u << 11,
  avatarTap = 1u << 12,
  replyTap = 1u << 13,
  callBack = 1u << 14,
  select = 1u << 15,
  cancelUpload = 1u << 16,
};
Q_DECLARE_FLAGS(MessageRowActions, MessageRowAction)
Q_DECLARE_OPERATORS_FOR_FLAGS(MessageRowActions)

// What the conversation decides of one row beyond its message and its side, as plain values: the
// painted list keeps it with the row's layout and reads it in every frame, and the row's intents
// leave by the message's id, so painting and hovering bind no action to a message.
struct MessageRowDecoration {
  // The widest the bubble column may be (narrower while selecting).
  double maxWidth = 0;
  std::optional<int64_t> currentUserId;
  // The quote as the conversation knows it now (its edits, its deletion for everyone).
  std::shared_ptr<const Message> replyToMessage;
  // Display names and avatar URLs by upper-cased slot id or user id.
  QHash<QString, QString> contactsMap;
  QHash<QString, QString> avatarUrls;
  bool isHighlighted = false;
  bool isSavedToNotes = false;
  QColor noteAccentColor;
  MessageRowActions actions;

  bool offers(MessageRowAction action) const { return actions.testFlag(action); }
  bool operator==(const MessageRowDecoration&) const = default;
};

}  // namespace tamrix
