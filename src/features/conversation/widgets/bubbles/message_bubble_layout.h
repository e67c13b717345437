#pragma once

#include "design/theme/message_bubble_style.h"
#include "features/chat/domain/entities/call_message_data.h"
#include "features/chat/domain/entities/message_display_status.h"
#include "features/conversation/message_rules/linkified_message_text.h"
#include "features/conversation/message_rules/reaction_groups.h"
#include "features/conversation/widgets/bubbles/message_bubble_row.h"
#include "features/conversation/widgets/bubbles/text_bubble_layout.h"
#include "features/conversation/widgets/bubbles/voice_message_bubble.h"

#include <QDateTime>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QTextLayout;

namespace tamrix {

struct GlassStyle;

// The appearance settings a bubble is shaped by.
struct BubbleAppearance {
  MessageBubbleStyle style = MessageBubbleStyle::classic;
  double cornerFactor = 0.5;
  bool operator==(const BubbleAppearance&) const = default;
};

// What a bubble content draws, by the message's kind.
// `voice` is a voice message in a conversation with a voice player; without one it keeps its
// fallback row.
enum class BubbleContentKind { text, voiceFallback, media, file, system, call, voice };

// One measured row: every rectangle in the row's own coordinates (0, 0 is its top-left corner),
// the texts already cut to fit, and the hit regions. Pure: built from the row, the width, the
// style and the appearance, and cached by the list until one of them changes.
struct MessageBubbleGeometry {
  double height = 0;
  BubbleContentKind kind = BubbleContentKind::text;
  QString decorationKey;

  QRectF highlight;
  QRectF avatar;  // empty for own messages
  QString avatarLetterSource;
  QRectF column;

  // Reply preview.
  QRectF reply;
  QRectF replyTile;  // the document tile at the preview's start, empty without one
  QString replySender;
  QString replyText;
  // Forward header.
  QRectF forward;
  QString forwardText;

  // Kind content: the decorated box and the text inside it.
  QRectF content;
  QRectF contentText;
  QString body;
  // A text body's links and contact ids: the laid-out body with their formats (none without
  // targets: the body is then drawn as plain text), and the boxes of each target's glyphs,
  // relative to `contentText`.
  std::vector<LinkifiedTarget> linkTargets;
  std::vector<std::vector<QRectF>> linkRects;
  std::shared_ptr<const QTextLayout> linkedBody;
  // A text row's whole content: its form, boxes, laid-out body, card, keyboard and taps, in the
  // coordinates of `content`.
  std::shared_ptr<const TextBubbleGeometry> text;
  // A voice row's content, in the coordinates of `content`.
  std::shared_ptr<const VoiceMessageBubble::Geometry> voice;
  QString caption;  // second line: file size and transfer state, call subtitle
  QRectF mediaBox;  // where the media view draws (the row's `mediaBox`), empty without one
  QRectF more;      // a file row's "more" button (its message sheet), empty elsewhere
  std::optional<CallMessageData> call;
  QString callTitle;

  QRectF showInChat;
  // Footer items.
  QRectF footer;
  QRectF notesPill;
  QRectF edited;  // the "изменено" mark of an edited message, empty otherwise
  QRectF time;
  QString timeText;
  QRectF status;  // the status icon, the spinner or the retry group
  std::optional<MessageDisplayStatus> displayStatus;
  bool sendingSpinner = false;
  QRectF retry;  // the "Повторить" group of a failed own message
  QRectF lock;

  // Reactions: the overlay box (non-text kinds) or the inline run (text), one rectangle a glyph.
  QRectF reactionsBox;
  bool reactionsInline = false;
  std::vector<ReactionGroup> reactions;
  std::vector<QRectF> reactionRects;
  // Each glyph's advance in the font it is painted in, so that a frame shapes no emoji to place it.
  std::vector<double> reactionEmojiWidths;

  // Which region a point of the row falls in, for the list's pointer handling.
  enum class Hit { none, avatar, reply, retry, reaction, callCard, showInChat, column, link, more, textTap, voicePlay };
  struct HitResult {
    Hit hit = Hit::none;
    int reaction = -1;
    int link = -1;                       // the index in `linkTargets`
    const TextBubbleTap* tap = nullptr;  // a text row's tap other than its links and ids
  };
  HitResult hitTest(const QPointF& point, const MessageBubbleRow& row) const;
};

class MessageBubbleLayout {
public:
  static constexpr double kRowSide = 8;
  static constexpr double kRowVertical = 2;
  static constexpr double kAvatar = 32;
  static constexpr double kAvatarGap = 8;
  static constexpr double kOwnEndSpace = 24;
  static constexpr double kReactionsBelow = 18;
  static constexpr double kReactionsOverhang = 10;
  static constexpr double kReactionsMaxWidth = 220;

  static MessageBubbleGeometry measure(const MessageBubbleRow& row, double rowWidth, const GlassStyle& style,
                                       const BubbleAppearance& appearance, const QDateTime& now);

  static QFont font(const GlassStyle& style, double pixels, int weight = QFont::Normal, bool italic = false);
  // The footer's mark of an edited message, before the time.
  static inline const QString kEditedMark = QStringLiteral("изменено");
  static BubbleContentKind contentKind(MessageType type);
  // "Вы, голосовое сообщение, в 09:05".
  static QString accessibleLabel(const MessageBubbleRow& row);
};

}  // namespace tamrix
