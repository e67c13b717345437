#pragma once

#include "features/chat/domain/entities/message.h"

#include <QColor>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

struct MediaGalleryItem;
class VoiceMessageModel;
class VoicePlayerService;

// One row of the open conversation with its actions bound to its message: the message, a few facts
// of the conversation and the actions its menu and preview invoke. It holds no state and changes
// nothing itself; an empty action hides or disables what would invoke it. Built when a menu of the
// row opens, so each action captures the message of that moment; the painted list reads the row's
// values (`MessageRowDecoration`) instead and sends its taps by the message's id.
struct MessageBubble {
  using Action = std::function<void()>;

  Message message;
  bool isMine = false;
  // The conversation is the user's notes chat: everything in it is the user's own.
  bool isInNotesChat = false;
  Action onReply;
  Action onEdit;
  Action onDelete;
  // Replaces the bubble's own long press (its menu); given only in selection mode.
  Action onLongPress;
  Action onRetry;
  std::function<void(const QString& emoji)> onReaction;
  Action onForward;
  Action onToggleNotes;
  Action onOpenInSourceChat;
  std::shared_ptr<const Message> replyToMessage;
  std::optional<int64_t> currentUserId;
  // Display names keyed by upper-cased slot id or user id.
  QHash<QString, QString> contactsMap;
  // Avatar URLs keyed by upper-cased user id or slot id.
  QHash<QString, QString> avatarUrls;
  // Absent until voice playback is attached to the conversation.
  VoicePlayerService* voicePlayerService = nullptr;
  // Always given, in selection mode too.
  std::function<void(const VoiceMessageModel& model)> onPrepareVoice;
  std::function<void(const Message& message, const QString& fileUrl, const QString& fileName,
                     const std::optional<QString>& mimeType)>
      onFileAction;
  std::function<void(const Message& message, const MediaGalleryItem& item)> onOpenMedia;
  Action onAvatarTap;
  bool isHighlighted = false;
  bool isSavedToNotes = false;
  QColor noteAccentColor;
  std::function<void(const Message& repliedTo)> onReplyTap;
  std::function<void(bool video)> onCallBack;
  Action onSelect;
  Action onCancelUpload;
  double maxWidth = 0;
};

}  // namespace tamrix
