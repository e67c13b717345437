/*
 * Draws a measured text row in layers, back to front: decoration, sender and notes lines, then the
 * notice or the body, the preview card with its ink, and finally the bot keyboard. The entry point
 * moves the painter to the content box's corner, so the rectangles of the geometry are used as
 * they stand. Message opacity applies to the bubble pass only, and the keyboard gets a pass of its
 * own afterwards. Text is laid out beforehand. What changes between frames, such as spinner turn,
 * button fills and card ripple, comes in with the frame argument, and nothing is kept here between
 * calls.
 */
#include "features/conversation/widgets/bubbles/text_bubble_painter.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "features/conversation/widgets/bubbles/message_bubble_decoration.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/bubbles/message_bubble_painter.h"
#include "features/conversation/widgets/bubbles/message_status_indicator.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace tamrix {

namespace {

// The card's ink: its accent, this strong at the ripple's full strength.
constexpr double kCardRippleAlpha = 0.16;

// Replaces the alpha instead of multiplying it, so a colour that was already translucent loses its
// former alpha. The colour is taken by value, which leaves the caller's copy as it was.
QColor textAlpha(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}

QColor textSecondaryText(const GlassStyle& s) {
  return s.scheme.onSurfaceVariant.isValid() ? s.scheme.onSurfaceVariant : s.scheme.onSurface;
}

void paintBookmark(QPainter& p, const QRectF& box, const QColor& c) {
  QPainterPath path;
  // A fifth of the width is cut from either side, so a box 10 wide gives a ribbon 6 wide.
  const QRectF r = box.adjusted(box.width() * 0.2, 0.5, -box.width() * 0.2, -0.5);
  path.moveTo(r.topLeft());
  path.lineTo(r.topRight());
  path.lineTo(r.bottomRight());
  // This point, 28% of the height above the bottom edge, makes the notch between the two tails.
  path.lineTo(r.center().x(), r.bottom() - r.height() * 0.28);
  path.lineTo(r.bottomLeft());
  path.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPath(path);
}

void paintLinkIcon(QPainter& p, const QRectF& box, const QColor& c) {
  QPen pen(c, 1.4);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const double w = box.width();
  // Only the move and the rotation are undone below; the pen and brush set above stay on the
  // painter, so callers set their own before drawing on.
  p.save();
  p.translate(box.center());
  p.rotate(-45);
  // The two capsules run from -0.5 to 0.05 and from -0.05 to 0.5 of the width, so they overlap by
  // a tenth around the centre and read as linked.
  p.drawRoundedRect(QRectF(-w * 0.5, -w * 0.2, w * 0.55, w * 0.4), w * 0.2, w * 0.2);
  p.drawRoundedRect(QRectF(-w * 0.05, -w * 0.2, w * 0.55, w * 0.4), w * 0.2, w * 0.2);
  p.restore();
}

void paintOpenInNew(QPainter& p, const QRectF& box, const QColor& c) {
  QPen pen(c, 1.4);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  // The frame is an open path, and a brush left from earlier drawing would fill it, hence no
  // brush.
  p.setBrush(Qt::NoBrush);
  const QRectF r = box.adjusted(1.5, 1.5, -1.5, -1.5);
  QPainterPath frame;
  // The frame starts at the middle of the top edge and ends at the middle of the right one,
  // leaving the top right corner free for the arrow.
  frame.moveTo(r.center().x(), r.top());
  frame.lineTo(r.left(), r.top());
  frame.lineTo(r.left(), r.bottom());
  frame.lineTo(r.right(), r.bottom());
  frame.lineTo(r.right(), r.center().y());
  p.drawPath(frame);
  p.drawLine(QPointF(r.center().x() + 1, r.center().y() - 1), r.topRight());
  p.drawLine(r.topRight(), QPointF(r.right() - r.width() * 0.35, r.top()));
  p.drawLine(r.topRight(), QPointF(r.right(), r.top() + r.height() * 0.35));
}

// Only the left, top and width of `box` count: its height neither clips nor limits the lines. With
// a top of 10 and a line height of 18, three lines start at 10, 28 and 46.
void drawLines(QPainter& p, const QStringList& lines, const QRectF& box, double lineHeight, Qt::Alignment align) {
  double y = box.top();
  for (const QString& line : lines) {
    p.drawText(QRectF(box.left(), y, box.width(), lineHeight), align | Qt::AlignVCenter, line);
    y += lineHeight;
  }
}

}  // namespace

QColor TextBubblePainter::selectionColour(const GlassStyle& style) { return textAlpha(style.scheme.primary, 0.35); }

void TextBubblePainter::paint(QPainter& p, const MessageBubbleRow& row, const MessageBubbleGeometry& g,
                              const GlassStyle& style, const BubbleDecoration& decoration, const QColor& textColour,
                              const BubblePaintFrame& frame) {
  if (!g.text) return;
  const TextBubbleGeometry& text = *g.text;
  p.save();
  p.translate(g.content.topLeft());
  // Multiplied with the opacity already set, so a row that is itself fading keeps its fade: 0.7
  // within 0.5 gives 0.35.
  if (text.opacity < 1) p.setOpacity(p.opacity() * text.opacity);
  if (text.content.form == TextMessageForm::taskCard) {
    _paintTaskCard(p, row, text, style, decoration, textColour, frame);
  } else {
    _paintBubble(p, row, text, style, decoration, textColour, frame);
  }
  p.restore();
  // The keyboard is not dimmed with the message.
  if (!text.keyboard.empty()) {
    p.save();
    p.translate(g.content.topLeft());
    _paintKeyboard(p, row, text, style, frame);
    p.restore();
  }
}

void TextBubblePainter::_paintTaskCard(QPainter& p, const MessageBubbleRow& row, const TextBubbleGeometry& text,
                                       const GlassStyle& style, const BubbleDecoration& decoration,
                                       const QColor& textColour, const BubblePaintFrame& frame) {
  _paintBubble(p, row, text, style, decoration, textColour, frame);
}

void TextBubblePainter::_paintBubble(QPainter& p, const MessageBubbleRow& row, const TextBubbleGeometry& text,
                                     const GlassStyle& style, const BubbleDecoration& decoration,
                                     const QColor& textColour, const BubblePaintFrame& frame) {
  const double spin = frame.spin;
  const QColor secondary = textSecondaryText(style);
  if (text.decorated) decoration.paint(p, text.bubble);
  if (!text.sender.isNull()) {
    p.setFont(MessageBubbleLayout::font(style, 12, QFont::Bold));
    p.setPen(style.scheme.secondary.isValid() ? style.scheme.secondary : secondary);
    p.drawText(text.sender, Qt::AlignLeft | Qt::AlignVCenter, text.senderText);
  }
  if (!text.notesText.isNull()) {
    paintBookmark(p, text.notesIcon, secondary);
    p.setFont(MessageBubbleLayout::font(style, 11, QFont::DemiBold));
    p.setPen(secondary);
    p.drawText(text.notesText, Qt::AlignLeft | Qt::AlignVCenter, text.notesHeader);
  }
  // Besides drawing the notice or the spinner, this picks the pen for the body, since the text
  // layout draws with the painter's pen wherever its formats name no colour.
  switch (text.content.body) {
    case TextBodyForm::noKeyNotice:
      if (text.content.form != TextMessageForm::emojiOnly) {
        paintGlassIcon(p, GlassIcon::lock, text.noKeyIcon, textAlpha(textColour, 0.82));
        p.setFont(MessageBubbleLayout::font(style, 13, QFont::Normal, true));
        p.setPen(textAlpha(textColour, 0.82));
        p.drawText(text.noKeyText, Qt::AlignLeft | Qt::AlignVCenter, text.noKeyLabel);
        const QFont restore = MessageBubbleLayout::font(style, 13, QFont::DemiBold);
        p.setFont(restore);
        p.setPen(textColour);
        // The label and its underline are inset from the restore box, which is larger than the
        // words by 8 at the sides and 4 above and below.
        const QRectF label = text.restore.adjusted(8, 4, -8, -4);
        p.drawText(label, Qt::AlignCenter, QStringLiteral("Восстановить"));
        // Half the ascent below the centre is roughly the baseline, and 1.5 more clears the
        // letters: a centre of 20 with an ascent of 12 puts the line at 27.5.
        const double underline = label.center().y() + QFontMetricsF(restore).ascent() / 2 + 1.5;
        p.setPen(QPen(textAlpha(textColour, 0.4), 1));
        p.drawLine(QPointF(label.left(), underline), QPointF(label.right(), underline));
        // The notice stands in place of the body and the card, so neither is drawn; the painter's
        // state is restored by `paint`.
        return;
      }
      break;
    case TextBodyForm::decrypting:
      if (text.content.form != TextMessageForm::emojiOnly) {
        MessageStatusIndicator::paintSpinner(p, text.spinner, textAlpha(textColour, 0.72), spin);
        // Set after the spinner, so that the body's colour does not depend on the pen the spinner
        // was drawn with.
        p.setPen(textAlpha(textColour, 0.82));
      } else {
        p.setPen(textColour);
      }
      break;
    case TextBodyForm::linkified:
    case TextBodyForm::botEntities:
      // An emoji-only text has no bubble behind it, so it takes the surface's text colour instead
      // of the bubble's.
      p.setPen(text.content.form == TextMessageForm::emojiOnly ? style.scheme.onSurface : textColour);
      break;
  }
  if (text.bodyLayout) {
    QList<QTextLayout::FormatRange> selections;
    // An empty or reversed pair highlights nothing. The pair holds start and end while a format
    // range wants start and length, so (3, 8) becomes start 3, length 5.
    if (text.botText && row.textSelection && row.textSelection->second > row.textSelection->first) {
      QTextCharFormat selected;
      selected.setBackground(selectionColour(style));
      selections.append({row.textSelection->first, row.textSelection->second - row.textSelection->first, selected});
    }
    text.bodyLayout->draw(&p, text.body.topLeft(), selections);
  }
  if (text.card) _paintCard(p, row, text, style, frame);
}

void TextBubblePainter::_paintCard(QPainter& p, const MessageBubbleRow& row, const TextBubbleGeometry& text,
                                   const GlassStyle& style, const BubblePaintFrame& frame) {
  const TextBubbleGeometry::Card& card = *text.card;
  const QColor accent = TextBubbleLayout::linkColour(style, row.isMine);
  const QColor secondary = textSecondaryText(style);
  p.setPen(QPen(textAlpha(accent, 0.25), 1));
  p.setBrush(style.dark ? textAlpha(Qt::white, 0.05) : textAlpha(Qt::black, 0.03));
  // Half a pixel inwards keeps the whole 1-pixel border inside the box.
  p.drawRoundedRect(card.box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  if (!card.image.isNull()) {
    // The picture, cropped to fill, top corners rounded; its band until it is loaded.
    QPainterPath clip;
    // The clip reaches 11 below the picture, exactly its corner radius, so the lower rounding
    // falls outside and the bottom edge stays square. The 1-pixel inset at the top and sides
    // leaves the card's border uncovered.
    clip.addRoundedRect(card.image.adjusted(1, 1, -1, 11), 11, 11);
    p.save();
    p.setClipPath(clip, Qt::IntersectClip);
    p.fillRect(card.image, textAlpha(accent, 0.12));
    if (!row.linkPreviewPicture.isNull()) {
      const QImage& picture = row.linkPreviewPicture;
      const QSizeF source = picture.size();
      // The largest area of the source with the box's proportions: a 200 x 112 box over a 400 x
      // 400 picture takes 400 x 224, starting 88 from the top, so the picture is cropped and not
      // stretched.
      const QSizeF covered = card.image.size().scaled(source, Qt::KeepAspectRatio);
      const QRectF from(QPointF((source.width() - covered.width()) / 2, (source.height() - covered.height()) / 2),
                        covered);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(card.image, picture, from);
    }
    p.restore();
  }
  if (!card.title.isEmpty()) {
    const QFont font = MessageBubbleLayout::font(style, 13, QFont::DemiBold);
    p.setFont(font);
    p.setPen(style.scheme.onSurface);
    drawLines(p, card.title, card.titleBox, QFontMetricsF(font).lineSpacing(), Qt::AlignLeft);
  }
  if (!card.description.isEmpty()) {
    const QFont font = MessageBubbleLayout::font(style, 12);
    p.setFont(font);
    p.setPen(secondary);
    drawLines(p, card.description, card.descriptionBox, QFontMetricsF(font).height() * 1.2, Qt::AlignLeft);
  }
  paintLinkIcon(p, card.linkIcon, accent);
  p.setFont(MessageBubbleLayout::font(style, 11, QFont::DemiBold));
  p.setPen(accent);
  p.drawText(card.site, Qt::AlignLeft | Qt::AlignVCenter, card.siteText);
  paintOpenInNew(p, card.openIcon, secondary);
  if (frame.cardRipple && frame.cardRipple->opacity > 0) {
    // The ink spreads from the press inside the card's own corners.
    QPainterPath clip;
    clip.addRoundedRect(card.box, 12, 12);
    p.save();
    p.setClipPath(clip, Qt::IntersectClip);
    p.setPen(Qt::NoPen);
    // The ink is drawn last and so tints the card's text and picture too; at half opacity its
    // alpha is 0.08.
    p.setBrush(textAlpha(accent, kCardRippleAlpha * frame.cardRipple->opacity));
    const double r = frame.cardRipple->radius;
    p.drawEllipse(frame.cardRipple->centre, r, r);
    p.restore();
  }
}

void TextBubblePainter::_paintKeyboard(QPainter& p, const MessageBubbleRow& row, const TextBubbleGeometry& text,
                                       const GlassStyle& style, const BubblePaintFrame& frame) {
  const double spin = frame.spin;
  const QFont font = MessageBubbleLayout::font(style, 13, QFont::DemiBold);
  const double lineH = QFontMetricsF(font).lineSpacing();
  p.setFont(font);
  for (const TextBubbleGeometry::Button& b : text.keyboard) {
    // Own messages' buttons take the theme's primary tint, others' a white one; under the light
    // theme a white tint and label would vanish, so others' take the theme's text colour there.
    const QColor otherTint = style.dark ? QColor(Qt::white) : style.scheme.onSurface;
    const QColor tint = row.isMine ? style.scheme.primary : otherTint;
    // The fill runs between rest and pressed over 90 ms; at rest it is the button's own state.
    const double pressed = frame.buttonFill.value({b.row, b.column}, b.pressed ? 1.0 : 0.0);
    // Blends linearly between the two alphas: halfway pressed gives 0.25 for an own button and
    // 0.13 for another's.
    const double fill = row.isMine ? 0.18 + (0.32 - 0.18) * pressed : 0.10 + (0.16 - 0.10) * pressed;
    const double border = row.isMine ? 0.35 : 0.12;
    const QRectF box = b.box.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(textAlpha(tint, border), 1));
    p.setBrush(textAlpha(tint, fill));
    p.drawRoundedRect(box, 10, 10);
    const QColor label = row.isMine ? style.scheme.primary : textAlpha(otherTint, 0.92);
    if (b.busy)
      MessageStatusIndicator::paintSpinner(p, b.spinner, textAlpha(style.dark ? QColor(Qt::white) : label, 0.7), spin);
    p.setPen(label);
    const double blockH = lineH * b.label.size();
    // A busy button gives up 18 on the left for its spinner, while the right edge stays 12 from
    // the border: in a button 100 wide the label runs from 30 to 88 instead of 12 to 88. The block
    // of lines is centred vertically as a whole.
    const QRectF labelBox(b.box.left() + 12 + (b.busy ? 18 : 0), b.box.center().y() - blockH / 2,
                          b.box.width() - 24 - (b.busy ? 18 : 0), blockH);
    drawLines(p, b.label, labelBox, lineH, Qt::AlignHCenter);
  }
}

}  // namespace tamrix
