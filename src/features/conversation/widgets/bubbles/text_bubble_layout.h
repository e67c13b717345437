#pragma once

#include "features/conversation/message_rules/bot_text_slices.h"
#include "features/conversation/message_rules/inline_keyboard.h"
#include "features/conversation/message_rules/linkified_message_text.h"
#include "features/conversation/message_rules/text_message_content.h"
#include "features/conversation/widgets/bubbles/message_bubble_row.h"
#include "services/media/link_previews/link_preview_data.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QTextLayout;

namespace tamrix {

struct GlassStyle;

// A tappable place of a text row's content, and what a tap there asks for.
struct TextBubbleTap {
  enum class Kind {
    link,            // a link of the body: `target` is its normalised URL
    slotId,          // a contact id of the body: `target` is the upper-cased id
    entityLink,      // a link entity of a bot text: `target` is its URL
    spoiler,         // a hidden spoiler: `spoiler` is its index in the entity list
    restoreKey,      // "Восстановить" of the no-key notice
    previewCard,     // the preview card: `target` is the URL of the shown preview
    keyboardButton,  // a bot button: `row` and `column` in the keyboard
  };
  Kind kind = Kind::link;
  QString target;
  int spoiler = -1;
  int row = -1;
  int column = -1;
  // Where it is, in the content box's own coordinates (0, 0 is its top-left corner).
  std::vector<QRectF> boxes;

  bool contains(const QPointF& point) const;
};

// One measured text content: the form 8-style decisions of `TextMessageContent` turned into boxes
// and laid-out text, built once per message change (never in paint). Every rectangle is in the
// content box's own coordinates.
struct TextBubbleGeometry {
  TextMessageContent content;
  QSizeF size;
  bool decorated = true;  // false for an emoji-only text: no bubble around it
  QRectF bubble;          // the decorated box; the keyboard hangs below it
  double opacity = 1;     // 0.7 while sending

  // Emoji-only.
  QRectF emoji;
  int emojiPixels = 0;

  // The sender line of another's message.
  QRectF sender;
  QString senderText;
  // The notes header: its bookmark and its one line.
  QRectF notesIcon;
  QRectF notesText;
  QString notesHeader;
  // The no-key notice.
  QRectF noKeyIcon;
  QRectF noKeyText;
  QString noKeyLabel;
  QRectF restore;
  // The decrypting row's progress circle (its text is the body).
  QRectF spinner;

  // The body: one laid-out text with its formats (links, ids, entities), drawn at `body`'s corner.
  QRectF body;
  std::shared_ptr<const QTextLayout> bodyLayout;
  bool botText = false;  // the body is a bot's formatted text, which can be selected
  QList<BotTextSlice> slices;
  QSet<int> revealedSpoilers;

  // The preview card of the first link.
  struct Card {
    QRectF box;
    QRectF image;  // empty without a picture
    QStringList title;
    QRectF titleBox;
    QStringList description;
    QRectF descriptionBox;
    QRectF linkIcon;
    QRectF site;
    QString siteText;
    QRectF openIcon;
    LinkPreviewData preview;
  };
  std::optional<Card> card;

  // The bot's keyboard under the bubble.
  struct Button {
    QRectF box;
    QStringList label;  // at most two lines
    int row = 0;
    int column = 0;
    bool pressed = false;
    bool busy = false;
    QRectF spinner;  // the progress circle of a busy button
  };
  std::vector<Button> keyboard;
  QRectF keyboardBox;  // empty without a keyboard

  std::vector<TextBubbleTap> taps;
  // The links and contact ids of a linkified body, in text order.
  QList<LinkifiedTarget> targets;

  // Makes the bubble `dy` taller at its bottom (the inline reactions), moving the keyboard down.
  void growBubble(double dy);
  // The tap at a point of the content box, or none.
  const TextBubbleTap* tapAt(const QPointF& point) const;
};

// Lays out the content of a text row in the order of its form: a task card (drawn as text until
// task cards exist), an emoji-only text, or the text bubble with the sender line, the notes header,
// the no-key notice or the decrypting row or the body, and the preview card; a bot keyboard below.
class TextBubbleLayout {
public:
  static constexpr double kPadH = 12;
  static constexpr double kPadV = 8;
  static constexpr double kBodyPixels = 15;
  static constexpr double kCardGap = 8;
  static constexpr double kCardImage = 112;  // the height of a card's picture

  TextBubbleLayout() = delete;

  static TextBubbleGeometry measure(const MessageBubbleRow& row, double maxColumn, const GlassStyle& style);
  // Own links and cards are cyan; others' take the theme's primary colour.
  static QColor linkColour(const GlassStyle& style, bool mine);
  // At most `maxLines` lines of `text` wrapped to `width`, the last one cut with an ellipsis.
  static QStringList wrapLines(const QString& text, const QFont& font, double width, int maxLines);

private:
  // Task cards come with their own view; until then a task card's text is drawn as a text bubble.
  static void _layOutTaskCard(TextBubbleGeometry& g, const MessageBubbleRow& row, double maxColumn,
                              const GlassStyle& style);
  static void _layOutEmoji(TextBubbleGeometry& g, const MessageBubbleRow& row, double maxColumn,
                           const GlassStyle& style);
  static void _layOutBubble(TextBubbleGeometry& g, const MessageBubbleRow& row, double maxColumn,
                            const GlassStyle& style);
  static double _layOutCard(TextBubbleGeometry& g, const LinkPreviewData& preview, double y, double maxInner,
                            const GlassStyle& style);
  static void _layOutKeyboard(TextBubbleGeometry& g, const InlineKeyboard& keyboard, const MessageBubbleRow& row,
                              double maxColumn, const GlassStyle& style);
};

}  // namespace tamrix
