/*
 * Measures a text message for painting and tapping: the sender, body, link preview card and inline
 * keyboard, in coordinates that start at the row's top left. The content's form picks the layout,
 * and each step fills the same TextBubbleGeometry, with later steps reading the sizes left by
 * earlier ones. Tappable parts also record their boxes in a list of taps, kept apart from the
 * parts themselves. Whatever moves a part afterwards must therefore move its tap boxes too, as
 * shift and growBubble do. The keyboard is laid out last because it hangs below the finished
 * bubble.
 */
#include "features/conversation/widgets/bubbles/text_bubble_layout.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "features/conversation/widgets/bubbles/elided_text_lines.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "logging/logger.h"
#include "services/chat/chat_name_helper.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

constexpr double kSpinner = 14;
constexpr double kSpinnerGap = 8;
constexpr double kNoKeyIcon = 16;
constexpr double kCardPad = 10;
constexpr double kCardMinWidth = 200;

// Lays `layout` out in lines of `width`, `lineHeight` times the font's own line height (1 keeps
// it); returns the widest line's natural width and the height.
QSizeF layOut(QTextLayout& layout, double width, double lineHeight = 1) {
  layout.beginLayout();
  double y = 0;
  double natural = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    const double h = line.height() * lineHeight;
    line.setPosition(QPointF(0, y + (h - line.height()) / 2));
    y += h;
    natural = std::max(natural, line.naturalTextWidth());
  }
  layout.endLayout();
  return {std::ceil(natural), std::ceil(y)};
}

// The boxes of text positions [from, to) in a laid-out text, one a line.
std::vector<QRectF> rangeBoxes(const QTextLayout& layout, int from, int to, const QPointF& origin) {
  std::vector<QRectF> boxes;
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    // Cuts the range to this line's part. With lines of ten characters, the range [5, 25) gives
    // the boxes 5 to 10, 10 to 20 and 20 to 25; a line it doesn't touch gives none.
    const int a = std::max(from, line.textStart());
    const int b = std::min(to, line.textStart() + line.textLength());
    if (a >= b) continue;
    const double x1 = line.cursorToX(a);
    const double x2 = line.cursorToX(b);
    // In right-to-left text the end of a range can lie left of its start, hence the minimum and
    // the absolute width.
    boxes.emplace_back(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height());
  }
  return boxes;
}

QTextCharFormat linkFormat(const QColor& colour) {
  QTextCharFormat f;
  f.setForeground(colour);
  f.setFontUnderline(true);
  QColor underline = colour;
  underline.setAlphaF(0.8f);
  f.setUnderlineColor(underline);
  return f;
}

QTextCharFormat sliceFormat(const BotTextSlice& s, bool hidden, const QColor& link) {
  QTextCharFormat f;
  if (s.bold) f.setFontWeight(QFont::Bold);
  if (s.italic) f.setFontItalic(true);
  if (s.underline) f.setFontUnderline(true);
  if (s.strikethrough) f.setFontStrikeOut(true);
  if (s.monospace) {
    f.setFontFamilies({QStringLiteral("monospace")});
    f.setFontStyleHint(QFont::Monospace);
    f.setBackground(withAlpha(Qt::black, 31 / 255.0));
  }
  if (s.linkColour) {
    f.setForeground(link);
    f.setFontUnderline(true);
  }
  // Comes last so that it overrides the link colour and the monospace background set above. The
  // letters are still laid out, only transparent, so revealing a spoiler doesn't move the text
  // around it.
  if (hidden) {
    f.setForeground(QColor(Qt::transparent));
    f.setBackground(FixedHues::greyDeep());
  }
  return f;
}

// Moves the bubble and its contents sideways but leaves the keyboard alone, as _layOutKeyboard
// aligns that by its own distance. A null rectangle marks a part the message doesn't have and
// stays untouched. The body's text layout needs no move, because its lines are placed relative to
// the body's top left.
void shift(TextBubbleGeometry& g, double dx) {
  if (dx == 0) return;
  for (QRectF* r : {&g.bubble, &g.emoji, &g.sender, &g.notesIcon, &g.notesText, &g.noKeyIcon, &g.noKeyText, &g.restore,
                    &g.spinner, &g.body}) {
    if (!r->isNull()) r->translate(dx, 0);
  }
  if (g.card) {
    for (QRectF* r : {&g.card->box, &g.card->image, &g.card->titleBox, &g.card->descriptionBox, &g.card->linkIcon,
                      &g.card->site, &g.card->openIcon}) {
      if (!r->isNull()) r->translate(dx, 0);
    }
  }
  for (TextBubbleTap& t : g.taps) {
    // By the time _layOutKeyboard calls this, the buttons' taps are already in the list; moving
    // them here as well would shift them twice.
    if (t.kind == TextBubbleTap::Kind::keyboardButton) continue;
    for (QRectF& b : t.boxes) b.translate(dx, 0);
  }
}

}  // namespace

bool TextBubbleTap::contains(const QPointF& point) const {
  return std::any_of(boxes.begin(), boxes.end(), [&](const QRectF& b) { return b.contains(point); });
}

// Where boxes overlap, the tap added first wins. The pointer refers into `taps`, so it holds only
// as long as that list is unchanged.
const TextBubbleTap* TextBubbleGeometry::tapAt(const QPointF& point) const {
  for (const TextBubbleTap& t : taps) {
    if (t.contains(point)) return &t;
  }
  return nullptr;
}

// Adds `dy` of room at the bottom of the bubble after measuring. The sender, body and preview card
// stay where they are; the keyboard, its spinners and its tap boxes move down together, so a
// button is still hit where it is drawn.
void TextBubbleGeometry::growBubble(double dy) {
  bubble.setHeight(bubble.height() + dy);
  size.setHeight(size.height() + dy);
  keyboardBox.translate(0, dy);
  for (Button& b : keyboard) {
    b.box.translate(0, dy);
    b.spinner.translate(0, dy);
  }
  for (TextBubbleTap& t : taps) {
    if (t.kind != TextBubbleTap::Kind::keyboardButton) continue;
    for (QRectF& box : t.boxes) box.translate(0, dy);
  }
}

QColor TextBubbleLayout::linkColour(const GlassStyle& style, bool mine) {
  return mine ? FixedColors::accentCyan() : style.scheme.primary;
}

// Empty text gives no lines at all, so a caller that needs a minimum height has to count one line
// itself, as the keyboard does.
QStringList TextBubbleLayout::wrapLines(const QString& text, const QFont& font, double width, int maxLines) {
  if (text.isEmpty() || maxLines < 1) return {};
  return elidedTextLines(text, font, width, maxLines);
}

TextBubbleGeometry TextBubbleLayout::measure(const MessageBubbleRow& row, double maxColumn, const GlassStyle& style) {
  TextBubbleGeometry g;
  g.content = TextMessageContent::of(row.message);
  if (g.content.emptyPlaceholder) {
    // Once per message in the process: the line would repeat at every layout otherwise.
    static QSet<QString> logged;
    const QString key = row.message.stableMessageId();
    if (!logged.contains(key)) {
      logged.insert(key);
      AppLogger::instance().d(TextMessageContent::emptyMessageDiagnostic(row.message));
    }
  }
  g.opacity = g.content.dimmed ? 0.7 : 1;
  switch (g.content.form) {
    case TextMessageForm::taskCard:
      _layOutTaskCard(g, row, maxColumn, style);
      break;
    case TextMessageForm::emojiOnly:
      _layOutEmoji(g, row, maxColumn, style);
      break;
    case TextMessageForm::textBubble:
      _layOutBubble(g, row, maxColumn, style);
      break;
  }
  // Must follow the switch: the keyboard is placed from the bubble's bottom and aligned by its
  // width, and it replaces the size with one that covers both.
  if (auto keyboard = InlineKeyboard::fromMessage(row.message)) _layOutKeyboard(g, *keyboard, row, maxColumn, style);
  return g;
}

// Gives a task's row the ordinary text bubble; the card's own parts are measured by
// TaskCardLayout.
void TextBubbleLayout::_layOutTaskCard(TextBubbleGeometry& g, const MessageBubbleRow& row, double maxColumn,
                                       const GlassStyle& style) {
  _layOutBubble(g, row, maxColumn, style);
}

void TextBubbleLayout::_layOutEmoji(TextBubbleGeometry& g, const MessageBubbleRow& row, double maxColumn,
                                    const GlassStyle& style) {
  g.decorated = false;
  double y = 0;
  double natural = 0;
  if (!row.isMine) {
    const QFont font = MessageBubbleLayout::font(style, 12, QFont::Bold);
    const QFontMetricsF fm(font);
    g.senderText = fm.elidedText(ChatNameHelper::resolveMessageSenderName(
                                     &row.contactsMap, row.message.metadata ? *row.message.metadata : Json(),
                                     row.message.senderId, row.message.senderName.value_or(QString())),
                                 Qt::ElideRight, maxColumn - 8);
    g.sender = QRectF(4, 0, std::ceil(fm.horizontalAdvance(g.senderText)) + 1, std::ceil(fm.height()));
    y = g.sender.bottom() + 2;
    natural = g.sender.right() + 4;
  }
  g.emojiPixels = g.content.emojiPointSize;
  auto layout = std::make_shared<QTextLayout>(g.content.displayText, MessageBubbleLayout::font(style, g.emojiPixels));
  QTextOption option(row.isMine ? Qt::AlignRight : Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  const double width = std::max(20.0, maxColumn - 8);
  // The first pass, at the full width, only finds how wide the widest line is. Right-aligned text
  // laid out this wide would stand far from the start of the body's box.
  const QSizeF size = layOut(*layout, width, 1.1);
  // Laid out again at its own width, so that an own text's end meets the box's end.
  const QSizeF tight = layOut(*layout, size.width() + 1, 1.1);
  g.body = QRectF(4, y + 2, tight.width() + 1, tight.height());
  g.emoji = g.body;
  g.bodyLayout = std::move(layout);
  natural = std::max(natural, g.body.right() + 4);
  g.size = QSizeF(std::min(maxColumn, natural), g.body.bottom() + 2);
  g.bubble = QRectF(QPointF(0, 0), g.size);
  if (row.isMine) shift(g, g.size.width() - (g.body.right() + 4));
}

// Stacks the parts from the top: `y` is where the next one starts, and `natural` the widest
// content so far, without the side padding. The bubble's width is settled only at the end, from
// `natural`, so the parts are placed from the left edge and never from the right.
void TextBubbleLayout::_layOutBubble(TextBubbleGeometry& g, const MessageBubbleRow& row, double maxColumn,
                                     const GlassStyle& style) {
  const Message& m = row.message;
  const double inner = std::max(24.0, maxColumn - 2 * kPadH);
  const QColor link = linkColour(style, row.isMine);
  double y = kPadV;
  double natural = 0;

  if (!row.isMine) {
    const QFont font = MessageBubbleLayout::font(style, 12, QFont::Bold);
    const QFontMetricsF fm(font);
    g.senderText =
        fm.elidedText(ChatNameHelper::resolveMessageSenderName(&row.contactsMap, m.metadata ? *m.metadata : Json(),
                                                               m.senderId, m.senderName.value_or(QString())),
                      Qt::ElideRight, inner);
    g.sender = QRectF(kPadH, y, std::ceil(fm.horizontalAdvance(g.senderText)) + 1, std::ceil(fm.height()));
    y = g.sender.bottom() + 2;
    natural = std::max(natural, g.sender.width());
  }
  if (!g.content.notesHeader.isEmpty()) {
    const QFont font = MessageBubbleLayout::font(style, 11, QFont::DemiBold);
    const QFontMetricsF fm(font);
    const double h = std::max(12.0, std::ceil(fm.height()));
    // The 16 is the icon's 12 and a gap of 4, taken off here and added back to the natural width
    // below.
    g.notesHeader = fm.elidedText(g.content.notesHeader, Qt::ElideRight, inner - 16);
    g.notesIcon = QRectF(kPadH, y + (h - 12) / 2, 12, 12);
    g.notesText = QRectF(kPadH + 16, y, std::ceil(fm.horizontalAdvance(g.notesHeader)) + 1, h);
    y += h + 4;
    natural = std::max(natural, 16 + g.notesText.width());
  }

  const QFont bodyFont = MessageBubbleLayout::font(style, kBodyPixels);
  switch (g.content.body) {
    case TextBodyForm::noKeyNotice: {
      const QFontMetricsF label(MessageBubbleLayout::font(style, 13, QFont::Normal, true));
      const QFontMetricsF restore(MessageBubbleLayout::font(style, 13, QFont::DemiBold));
      const QString restoreText = QStringLiteral("Восстановить");
      const double restoreW = std::ceil(restore.horizontalAdvance(restoreText)) + 16;
      const double restoreH = std::ceil(restore.height()) + 8;
      // The tallest of the icon, the button and the words sets the row's height, and the other
      // parts are centred in it.
      const double h = std::max({kNoKeyIcon, restoreH, std::ceil(label.height())});
      // The notice's words give way before anything else does.
      const double labelRoom = std::max(0.0, inner - kNoKeyIcon - 8 - 8 - restoreW);
      g.noKeyLabel = label.elidedText(QStringLiteral("Зашифровано · нет ключа"), Qt::ElideRight, labelRoom);
      const double labelW = std::ceil(label.horizontalAdvance(g.noKeyLabel)) + 1;
      g.noKeyIcon = QRectF(kPadH, y + (h - kNoKeyIcon) / 2, kNoKeyIcon, kNoKeyIcon);
      g.noKeyText = QRectF(g.noKeyIcon.right() + 8, y, labelW, h);
      g.restore = QRectF(g.noKeyText.right() + 8, y + (h - restoreH) / 2, restoreW, restoreH);
      // Without a way to the key settings the word stays, and a tap does nothing.
      if (row.hasRestoreKey) g.taps.push_back({TextBubbleTap::Kind::restoreKey, {}, -1, -1, -1, {g.restore}});
      g.body = QRectF(kPadH, y, g.restore.right() - kPadH, h);
      y += h;
      natural = std::max(natural, g.body.width());
      break;
    }
    case TextBodyForm::decrypting: {
      auto layout = std::make_shared<QTextLayout>(g.content.displayText,
                                                  MessageBubbleLayout::font(style, kBodyPixels, QFont::Normal, true));
      QTextOption option(Qt::AlignLeft);
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      layout->setTextOption(option);
      const QSizeF size = layOut(*layout, std::max(20.0, inner - kSpinner - kSpinnerGap));
      const double h = std::max(kSpinner, size.height());
      g.spinner = QRectF(kPadH, y + (std::min(h, QFontMetricsF(bodyFont).height()) - kSpinner) / 2, kSpinner, kSpinner);
      g.body = QRectF(kPadH + kSpinner + kSpinnerGap, y, size.width() + 1, size.height());
      g.bodyLayout = std::move(layout);
      y += h;
      natural = std::max(natural, kSpinner + kSpinnerGap + g.body.width());
      break;
    }
    case TextBodyForm::linkified:
    case TextBodyForm::botEntities: {
      QString text = g.content.displayText;
      QList<QTextLayout::FormatRange> formats;
      QList<LinkifiedTarget> targets;
      if (g.content.body == TextBodyForm::linkified) {
        const LinkifiedMessageText linked = LinkifiedMessageText::build(text);
        // The targets' positions count in the linked text, which may differ from the display text,
        // so the layout has to be built from the former.
        text = linked.text;
        targets = linked.targets;
        g.targets = linked.targets;
        for (const LinkifiedTarget& t : linked.targets) formats.append({t.start, t.length, linkFormat(link)});
      } else {
        g.botText = true;
        g.revealedSpoilers = row.revealedSpoilers;
        // Needs the message's entities to be set: the body form botEntities is relied on to mean
        // that they are.
        g.slices = BotTextSlices::slice(text, *m.entities);
        for (const BotTextSlice& s : std::as_const(g.slices)) {
          // Whether a spoiler is covered is fixed here from the row's revealed set, so revealing
          // one shows only after the row is measured again.
          formats.append({s.start, s.end - s.start, sliceFormat(s, s.hidden(g.revealedSpoilers), link)});
        }
      }
      auto layout = std::make_shared<QTextLayout>(text, bodyFont);
      QTextOption option(Qt::AlignLeft);
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      layout->setTextOption(option);
      // Has to come before the layout, as bold and monospace change the widths that both the line
      // breaks and the tap boxes depend on.
      layout->setFormats(formats);
      const QSizeF size = layOut(*layout, inner);
      g.body = QRectF(kPadH, y, size.width() + 1, size.height());
      const QPointF origin = g.body.topLeft();
      // Only one of the two loops has work: the slices are empty for linkified text, and the
      // targets are empty for bot text.
      for (const LinkifiedTarget& t : std::as_const(targets)) {
        TextBubbleTap tap;
        tap.kind = t.kind == LinkifiedTarget::Kind::slotId ? TextBubbleTap::Kind::slotId : TextBubbleTap::Kind::link;
        tap.target = t.target;
        tap.boxes = rangeBoxes(*layout, t.start, t.start + t.length, origin);
        g.taps.push_back(std::move(tap));
      }
      for (const BotTextSlice& s : std::as_const(g.slices)) {
        TextBubbleTap tap;
        tap.boxes = rangeBoxes(*layout, s.start, s.end, origin);
        if (s.tapUrl) {
          tap.kind = TextBubbleTap::Kind::entityLink;
          tap.target = *s.tapUrl;
        } else if (s.tapSpoiler && s.hidden(g.revealedSpoilers)) {
          // Only a covered spoiler gets a tap. Once revealed, its slice falls through to the last
          // branch and its text is no longer tappable, unless it carries a link.
          tap.kind = TextBubbleTap::Kind::spoiler;
          tap.spoiler = *s.tapSpoiler;
        } else {
          continue;
        }
        g.taps.push_back(std::move(tap));
      }
      // Handed over only now, since the loops above still read the line positions through
      // `layout`.
      g.bodyLayout = std::move(layout);
      y += size.height();
      natural = std::max(natural, g.body.width());
      break;
    }
  }

  // The content must name a link to preview and the row must already hold data worth showing;
  // until both are true the bubble is measured without a card, so the row's height changes when
  // the preview arrives.
  if (g.content.previewUrl && row.linkPreview && row.linkPreview->hasContent()) {
    y += kCardGap;
    y = _layOutCard(g, *row.linkPreview, y, inner, style);
    natural = std::max(natural, g.card->box.width());
  }
  // At least 40 wide, but the column's limit has the last word and holds even when it is smaller
  // than that.
  const double width = std::min(maxColumn, std::max(natural + 2 * kPadH, 40.0));
  g.size = QSizeF(width, y + kPadV);
  g.bubble = QRectF(QPointF(0, 0), g.size);
}

// Places the card at `y` under the body and returns its bottom edge. It also sets `g.card`, which
// the caller reads straight afterwards for the width. All boxes are in the bubble's coordinates,
// not the card's.
double TextBubbleLayout::_layOutCard(TextBubbleGeometry& g, const LinkPreviewData& preview, double y, double maxInner,
                                     const GlassStyle& style) {
  TextBubbleGeometry::Card card;
  card.preview = preview;
  const QFont titleFont = MessageBubbleLayout::font(style, 13, QFont::DemiBold);
  const QFont descFont = MessageBubbleLayout::font(style, 12);
  const QFont siteFont = MessageBubbleLayout::font(style, 11, QFont::DemiBold);
  const bool image = preview.imageUrl && !preview.imageUrl->isEmpty();
  const QString title = preview.title.value_or(QString()).trimmed();
  const QString description = preview.description.value_or(QString()).trimmed();
  const QString site =
      preview.siteName && !preview.siteName->trimmed().isEmpty() ? preview.siteName->trimmed() : preview.host;
  // As wide as its words want, within the bubble; a picture takes the full width.
  const double textNatural = std::max({QFontMetricsF(titleFont).horizontalAdvance(title),
                                       QFontMetricsF(descFont).horizontalAdvance(description),
                                       12 + 4 + QFontMetricsF(siteFont).horizontalAdvance(site) + 4 + 14});
  // The words are measured unwrapped, so one long description is enough to fill the bubble. With
  // 300 available and no picture, words 150 wide want 170 and get the minimum of 200, while words
  // 400 wide get 300. With only 180 available the minimum drops to 180.
  const double width =
      image ? maxInner
            : std::min(maxInner, std::max(std::min(kCardMinWidth, maxInner), std::ceil(textNatural) + 2 * kCardPad));
  const double textW = width - 2 * kCardPad;
  double cy = y;
  if (image) {
    // The picture starts at the card's very top and spans its full width; the padding begins below
    // it.
    card.image = QRectF(kPadH, cy, width, kCardImage);
    cy += kCardImage;
  }
  cy += kCardPad;
  if (!title.isEmpty()) {
    card.title = wrapLines(title, titleFont, textW, 2);
    const double h = QFontMetricsF(titleFont).lineSpacing() * card.title.size();
    card.titleBox = QRectF(kPadH + kCardPad, cy, textW, std::ceil(h));
    cy = card.titleBox.bottom();
  }
  if (!description.isEmpty()) {
    if (!title.isEmpty()) cy += 4;
    card.description = wrapLines(description, descFont, textW, 3);
    // The height follows the lines actually produced, so a short description doesn't reserve room
    // for three.
    const double h = QFontMetricsF(descFont).height() * 1.2 * card.description.size();
    card.descriptionBox = QRectF(kPadH + kCardPad, cy, textW, std::ceil(h));
    cy = card.descriptionBox.bottom();
  }
  cy += 6;
  const QFontMetricsF siteMetrics(siteFont);
  const double footerH = std::max(14.0, std::ceil(siteMetrics.height()));
  card.linkIcon = QRectF(kPadH + kCardPad, cy + (footerH - 12) / 2, 12, 12);
  card.openIcon = QRectF(kPadH + width - kCardPad - 14, cy + (footerH - 14) / 2, 14, 14);
  // The site's name gets what the two icons and their gaps leave: in a card 200 wide that is 180 -
  // 12 - 4 - 4 - 14 = 146.
  card.site = QRectF(card.linkIcon.right() + 4, cy, std::max(0.0, card.openIcon.left() - 4 - card.linkIcon.right() - 4),
                     footerH);
  card.siteText = siteMetrics.elidedText(site, Qt::ElideRight, card.site.width());
  cy += footerH + kCardPad;
  card.box = QRectF(kPadH, y, width, cy - y);
  // The whole card is one target, the picture and the footer included. The -1 values fill the
  // index fields this kind of tap doesn't use.
  g.taps.push_back({TextBubbleTap::Kind::previewCard, preview.url, -1, -1, -1, {card.box}});
  g.card = std::move(card);
  return cy;
}

// Lays out the rows of buttons under the bubble in two passes a row, then lines the keyboard and
// the bubble up on the message's side. Everything is first placed from the left edge; only an own
// message is moved right at the end.
void TextBubbleLayout::_layOutKeyboard(TextBubbleGeometry& g, const InlineKeyboard& keyboard,
                                       const MessageBubbleRow& row, double maxColumn, const GlassStyle& style) {
  const double width = std::min(InlineKeyboard::kMaxWidth, maxColumn);
  const QFont font = MessageBubbleLayout::font(style, 13, QFont::DemiBold);
  const QFontMetricsF fm(font);
  double y = g.bubble.bottom() + InlineKeyboard::kTopGap;
  const double top = y;
  for (int r = 0; r < keyboard.rows.size(); ++r) {
    if (r > 0) y += InlineKeyboard::kRowGap;
    const auto& buttons = keyboard.rows[r];
    double rowH = 0;
    const size_t first = g.keyboard.size();
    for (int c = 0; c < buttons.size(); ++c) {
      const auto [left, w] = InlineKeyboard::buttonSpan(c, int(buttons.size()), width);
      TextBubbleGeometry::Button b;
      b.row = r;
      b.column = c;
      // A button with no entry in the map gets the default look.
      const InlineButtonLook look = row.buttonLooks.value({r, c});
      b.pressed = look.pressed;
      b.busy = look.busy;
      // A busy button gives up 18 for its spinner: one 120 wide has 96 for its label, but 78 while
      // busy. The label can therefore break differently, and the row change height, when a button
      // turns busy.
      b.label = wrapLines(buttons[c].text, font, std::max(8.0, w - 24 - (b.busy ? 18 : 0)), 2);
      const double labelH = fm.lineSpacing() * std::max<qsizetype>(1, b.label.size());
      b.box = QRectF(left, y, w, std::ceil(9 + labelH + 9));
      rowH = std::max(rowH, b.box.height());
      g.keyboard.push_back(std::move(b));
    }
    // The row's height is known only once all its labels are broken. Each button is then stretched
    // to the tallest, and the spinner and tap box are taken from the stretched box; taken earlier,
    // they would be off centre or too short.
    for (size_t i = first; i < g.keyboard.size(); ++i) {
      TextBubbleGeometry::Button& b = g.keyboard[i];
      b.box.setHeight(rowH);
      if (b.busy) {
        const double labelW = std::min(b.box.width() - 24 - 18, [&] {
          double w = 0;
          for (const QString& line : std::as_const(b.label)) w = std::max(w, fm.horizontalAdvance(line));
          return w;
        }());
        // Spinner, gap and label are centred as one group, which pushes the label right by half of
        // 12 + 6. In a box 120 wide with a label of 50, the label runs from 44 to 94 and the
        // spinner from 26 to 38, so the group's middle is at 60.
        const double labelLeft = b.box.center().x() - labelW / 2 + 9;
        b.spinner = QRectF(labelLeft - 6 - 12, b.box.center().y() - 6, 12, 12);
      }
      g.taps.push_back({TextBubbleTap::Kind::keyboardButton, {}, -1, b.row, b.column, {b.box}});
    }
    y += rowH;
  }
  g.keyboardBox = QRectF(0, top, width, y - top);
  // The keyboard and the bubble share the side of the message.
  const double total = std::max(g.size.width(), width);
  // The narrower of the two moves to the right edge and the other stays. With a bubble 180 wide
  // over a keyboard of 260, the bubble moves by 80 and the keyboard by 0.
  if (row.isMine) {
    shift(g, total - g.size.width());
    const double dx = total - width;
    g.keyboardBox.translate(dx, 0);
    for (TextBubbleGeometry::Button& b : g.keyboard) {
      b.box.translate(dx, 0);
      if (!b.spinner.isNull()) b.spinner.translate(dx, 0);
    }
    // These boxes are copies made before the move, and shift skips them, so they have to follow
    // the buttons here.
    for (TextBubbleTap& t : g.taps) {
      if (t.kind != TextBubbleTap::Kind::keyboardButton) continue;
      for (QRectF& box : t.boxes) box.translate(dx, 0);
    }
  }
  // Set last, because the shift above still needs the bubble's own width. The size now reaches
  // down to the keyboard's end, while `bubble` keeps its own height.
  g.size = QSizeF(total, y);
}

}  // namespace tamrix
