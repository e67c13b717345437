#pragma once

#include "design/design_tokens.h"
#include "features/chat/domain/entities/message.h"
#include "features/voice/voice_playback_state.h"
#include "services/media/link_previews/link_preview_data.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tamrix {

// The box a media view takes in a row: filling the bubble (a video), or as the leading picture of
// the file row (a PDF's first page).
struct MessageMediaBox {
  QSizeF size;
  bool fillsBubble = true;
  // The media draws its own frame (a video circle over its shadow, a file row's card): no bubble
  // decoration behind it.
  bool bare = false;
  bool operator==(const MessageMediaBox&) const = default;
};

// What the bubble painter needs of one message row: the message and the facts of the
// conversation around it. The actions are flags: an absent action hides or disables its control,
// and a present one leaves the row as an intent of the list.
// A bot button's look between frames.
struct InlineButtonLook {
  bool pressed = false;
  bool busy = false;
  bool operator==(const InlineButtonLook&) const = default;
};

// The document tile of a reply preview that quotes a file on this computer: the host's thumbnail
// once it came (null: none), or still on its way.
struct ReplyDocumentTile {
  QImage thumbnail;
  bool loading = false;
};

// What a voice bubble shows of its message and of the conversation's player: the model's facts,
// the player's state of this message (idle when it plays another one), whether the audio is at
// hand, the send under way, and the width of the window the waveform is sized by.
struct VoiceBubbleState {
  QString messageId;
  std::chrono::milliseconds duration{0};
  std::vector<double> amplitudes;  // 0..1
  bool encrypted = false;
  bool listened = false;
  bool needsCryptoRefresh = false;
  VoicePlaybackState playback;
  bool cached = false;
  bool availabilityKnown = false;
  bool sending = false;
  double uploadProgress = 0;
  QString createdAt;  // "HH:mm", empty when unknown
  double screenWidth = 1280;
  bool operator==(const VoiceBubbleState&) const = default;
};

struct MessageBubbleRow {
  Message message;
  bool isMine = false;
  // The replied-to message as the screen knows it; else the message's own one.
  std::shared_ptr<const Message> replyToMessage;
  std::optional<int64_t> currentUserId;
  // Display names and avatar URLs by upper-cased slot id or user id.
  QHash<QString, QString> contactsMap;
  QHash<QString, QString> avatarUrls;
  bool isHighlighted = false;
  bool isSavedToNotes = false;
  QColor noteAccentColor = FixedColors::accentCyan();
  // The widest the bubble column may be.
  double maxWidth = 300;
  // The conversation has a voice player (none until the voice module loads).
  bool hasVoicePlayer = false;
  // With a voice player: the voice bubble's state (none keeps the fallback row).
  std::optional<VoiceBubbleState> voice;
  bool hasRetry = false;
  bool hasReaction = false;
  bool hasCallBack = false;
  bool hasAvatarTap = false;
  bool hasOpenInSourceChat = false;
  // The conversation can cancel the message's upload (the media's cancel button).
  bool hasCancelUpload = false;
  // The conversation offers the file's actions (download, open); not in selection mode.
  bool hasFileAction = true;
  // The box a media view draws the message's media in; none keeps the labelled placeholder.
  std::optional<MessageMediaBox> mediaBox;
  // What the conversation keeps of a text row between frames: the resolved preview of its first
  // link (none while it resolves and when the link has no card), the spoilers the user revealed,
  // and its bot buttons' looks by (row, column). A change of any of them is a new row revision.
  std::optional<LinkPreviewData> linkPreview;
  QSet<int> revealedSpoilers;
  QMap<std::pair<int, int>, InlineButtonLook> buttonLooks;
  // The decoded picture of that preview once it is loaded; null keeps the card's band.
  QImage linkPreviewPicture;
  // The no-key notice's "Восстановить" leads to the key settings.
  bool hasRestoreKey = false;
  // The reply preview's document tile, decided by the conversation (none: no tile); a tile that
  // changes is a new row revision.
  std::optional<ReplyDocumentTile> replyDocument;
  // The selected stretch of a bot text, [start, end) in its positions; none: nothing selected.
  std::optional<std::pair<int, int>> textSelection;
  // The sender's picture for the avatar beside another person's message, decoded at its size;
  // null keeps the letters.
  QImage senderAvatar;

  const Message* repliedTo() const { return replyToMessage ? replyToMessage.get() : message.replyToMessage.get(); }
};

}  // namespace tamrix
