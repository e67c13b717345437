/*
 * Draws one chat row from a geometry measured beforehand, so it decides no layout except the small
 * text blocks it centres inside their boxes. `paint` is the entry point and draws the body, the
 * status and the reactions as separately selectable parts, in that order. A null rectangle in the
 * geometry mostly means that the element is left out, while the content box is drawn by `kind`.
 * Everything that moves comes from the `BubblePaintFrame`. `bodyAtRest` and `statusAtRest` read
 * the same frame to tell whether a part has stopped changing, so a new animation has to be added
 * to them as well as to the drawing code.
 */
#include "features/conversation/widgets/bubbles/message_bubble_painter.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "features/conversation/widgets/bubbles/document_preview_thumbnail.h"
#include "features/conversation/widgets/bubbles/letter_avatar_copies.h"
#include "features/conversation/widgets/bubbles/message_bubble_decoration.h"
#include "features/conversation/widgets/bubbles/message_status_indicator.h"
#include "features/conversation/widgets/bubbles/text_bubble_painter.h"
#include "utils/avatar_color_map.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamrix {

namespace {

// The colour comes in by value, so the caller's copy stays as it was. The opacity is replaced, not
// multiplied: `alpha(glow, 0)` keeps the hue of a colour that was already at 0.55.
QColor alpha(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}

// A scheme may leave `onSurfaceVariant` unset. An invalid QColor would paint as black, so the main
// text colour stands in.
QColor secondaryText(const GlassStyle& s) {
  return s.scheme.onSurfaceVariant.isValid() ? s.scheme.onSurfaceVariant : s.scheme.onSurface;
}

// The text colour inside a decorated own or other bubble.
QColor bubbleText(const GlassStyle& s, bool own) {
  // Only own bubbles in the light theme need the fixed colour; own bubbles in the dark theme share
  // the scheme's colour with everyone else's.
  if (own && !s.dark) return FixedHues::ownBubbleLightText();
  return s.scheme.onSurface;
}

// Sizes scale with the box width alone, so the box should be square. QPainter counts arcs in
// sixteenths of a degree, counter-clockwise from three o'clock: starting at 180 and sweeping 180
// draws the lower half, a cup under the capsule. The cup's lowest point is at 0.3 + 0.45 = 0.75 of
// the width, which is exactly where the stem begins.
void paintMic(QPainter& p, const QRectF& box, const QColor& c) {
  QPen pen(c, 1.8);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const double w = box.width();
  p.drawRoundedRect(QRectF(box.left() + w * 0.35, box.top() + w * 0.08, w * 0.3, w * 0.52), w * 0.15, w * 0.15);
  p.drawArc(QRectF(box.left() + w * 0.22, box.top() + w * 0.3, w * 0.56, w * 0.45), 180 * 16, 180 * 16);
  p.drawLine(QPointF(box.center().x(), box.top() + w * 0.75), QPointF(box.center().x(), box.top() + w * 0.92));
}

// The offsets of the head are fixed pixels, not fractions, so the shape suits boxes of about the
// 12 and 14 pixels used here. In a much larger box the head would stay tiny.
void paintForwardArrow(QPainter& p, const QRectF& box, const QColor& c) {
  QPen pen(c, 1.4);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  path.moveTo(box.left() + 1, box.bottom() - 1);
  path.quadTo(box.left() + 2, box.center().y(), box.right() - 2, box.center().y());
  p.drawPath(path);
  p.drawLine(QPointF(box.right() - 5, box.center().y() - 3), QPointF(box.right() - 1.5, box.center().y()));
  p.drawLine(QPointF(box.right() - 5, box.center().y() + 3), QPointF(box.right() - 1.5, box.center().y()));
}

// A page with its top right corner cut off by a fixed 7 pixels. In a 28 pixel box the side insets
// are 5.04 each, leaving a page 17.92 wide and 24 high.
void paintFileIcon(QPainter& p, const QRectF& box, const QColor& c) {
  QPen pen(c, 1.6);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(alpha(c, 0.12));
  const QRectF r = box.adjusted(box.width() * 0.18, 2, -box.width() * 0.18, -2);
  QPainterPath path;
  path.moveTo(r.topLeft());
  path.lineTo(r.right() - 7, r.top());
  path.lineTo(r.right(), r.top() + 7);
  path.lineTo(r.bottomRight());
  path.lineTo(r.bottomLeft());
  path.closeSubpath();
  p.drawPath(path);
}

// A picture is stretched over the whole box and cut to a circle. The clip sits inside save and
// restore, because otherwise it would also cut everything painted after the avatar. Without a
// picture the letter avatar is resolved from the name and the sender's id; a missing name is
// passed on as an empty one.
void paintAvatar(QPainter& p, const MessageBubbleRow& row, const QRectF& box) {
  if (!row.senderAvatar.isNull()) {
    QPainterPath circle;
    circle.addEllipse(box);
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipPath(circle);
    p.drawImage(box, row.senderAvatar);
    p.restore();
    return;
  }
  const Message& m = row.message;
  const QString name = m.senderName ? *m.senderName : QString();
  LetterAvatarCopies::paint(p, AvatarColorMap::resolve(name, QString::number(m.senderId)), box);
}

// The camera is drawn just for completed and missed video calls. A video call with another result
// falls through to the phone, like an audio call.
void paintCallIcon(QPainter& p, const QRectF& box, const CallMessageData& call, const QColor& c) {
  if (call.isVideo && (call.result == CallResult::completed || call.result == CallResult::missed)) {
    QPen pen(c, 1.6);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF body(box.left() + 1, box.top() + box.height() * 0.25, box.width() * 0.62, box.height() * 0.5);
    p.drawRoundedRect(body, 2, 2);
    QPainterPath lens;
    lens.moveTo(body.right(), body.center().y());
    lens.lineTo(box.right() - 1, body.top());
    lens.lineTo(box.right() - 1, body.bottom());
    lens.closeSubpath();
    p.drawPath(lens);
    // A missed video call is struck corner to corner over the whole camera, unlike the short
    // stroke at the phone's upper right.
    if (call.result == CallResult::missed) p.drawLine(box.topLeft() + QPointF(1, 1), box.bottomRight() - QPointF(1, 1));
    return;
  }
  paintGlassIcon(p, GlassIcon::phone, box, c);
  if (call.result != CallResult::completed) {
    // Missed, ended and elsewhere-answered calls carry a stroke across the receiver.
    QPen pen(c, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(box.right() - box.width() * 0.35, box.top() + 1),
               QPointF(box.right() - 1, box.top() + box.height() * 0.35));
  }
}

// Any result not listed here, including one added to the enum later, comes out red.
QColor callColor(CallResult r) {
  switch (r) {
    case CallResult::completed:
      return FixedHues::green();
    case CallResult::answered_elsewhere:
      return FixedHues::orange();
    default:
      return FixedHues::red();
  }
}

}  // namespace

double MessageBubblePainter::glyphPhase(const QString& seedKey) {
  // The explicit seed makes the phase depend on the key alone, so a reaction keeps its place in
  // the swing from one repaint to the next. The hash is cut to a thousand steps of a full turn: a
  // remainder of 250 gives 0.25 of a turn, or π/2.
  const size_t h = qHash(seedKey, 0x5eed);
  return double(h % 1000) / 1000.0 * 2 * std::numbers::pi;
}

// True means that painting the body again would give the same picture as far as the frame's
// animations go. Changes to the row, the geometry or the style are not looked at here.
bool MessageBubblePainter::bodyAtRest(const MessageBubbleRow& row, const BubblePaintFrame& frame) {
  // Selected text and turning progress circles are painted live: a kept picture would freeze them.
  if (row.textSelection || frame.bodySpins) return false;
  // So are a button fill on its way and the card's ripple.
  if (!frame.buttonFill.isEmpty() || frame.cardRipple) return false;
  // A playing waveform breathes.
  if (frame.voiceMoves) return false;
  // `frame.highlight` counts only for a highlighted row, matching the test in `_paintBody`. At 0.5
  // the fade is still running and the body is not at rest; at 1 it has settled.
  return !row.isHighlighted || frame.highlight >= 1;
}

// The status counterpart of `bodyAtRest`. The swap test has to match the one in `_paintStatus`:
// without a previous status `swap` has no effect there, so it must not hold the row back here
// either.
bool MessageBubblePainter::statusAtRest(const MessageBubbleGeometry& g, const BubblePaintFrame& frame) {
  if (g.sendingSpinner || g.displayStatus == MessageDisplayStatus::sending) return false;
  if (frame.previousStatus && frame.swap < 1) return false;
  return frame.readColor >= 1;
}

// The geometry is in the row's own coordinates and nothing is translated here, so the painter's
// origin must already be at the row's top left corner. The geometry must have been measured for
// this same row, style and appearance. The parts leave pens, brushes and fonts changed, and the
// outer save and restore keeps that from the caller.
void MessageBubblePainter::paint(QPainter& p, const MessageBubbleRow& row, const MessageBubbleGeometry& g,
                                 const GlassStyle& style, const BubbleAppearance& appearance,
                                 const BubblePaintFrame& frame, Parts parts) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (parts & Part::body) _paintBody(p, row, g, style, appearance, frame);
  if (parts & Part::status) _paintStatus(p, g, style, frame);
  if (parts & Part::reactions) _paintReactions(p, g, style, frame);
  p.restore();
}

// The order of the steps is the stacking order: the highlight comes first so that it lies behind
// the avatar, the bubble and the footer.
void MessageBubblePainter::_paintBody(QPainter& p, const MessageBubbleRow& row, const MessageBubbleGeometry& g,
                                      const GlassStyle& style, const BubbleAppearance& appearance,
                                      const BubblePaintFrame& frame) {
  const QColor cyan = FixedColors::accentCyan();
  const QColor secondary = secondaryText(style);

  // Border and fill fade together: at a highlight of 0.5 their opacities are 0.2 and 0.075. The
  // half-pixel inset keeps the one-pixel border inside the rectangle.
  if (row.isHighlighted && frame.highlight > 0) {
    p.setPen(QPen(alpha(cyan, 0.4 * frame.highlight), 1));
    p.setBrush(alpha(cyan, 0.15 * frame.highlight));
    p.drawRoundedRect(g.highlight.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  }
  if (!g.avatar.isNull()) paintAvatar(p, row, g.avatar);

  if (!g.reply.isNull()) {
    const QColor surface = style.scheme.surfaceVariant.isValid() ? style.scheme.surfaceVariant : style.scheme.surface;
    QPainterPath clip;
    clip.addRoundedRect(g.reply, 8, 8);
    p.save();
    // The clip rounds the left corners of the accent bar along with the background. It is lifted
    // before the text is drawn.
    p.setClipPath(clip);
    p.fillRect(g.reply, alpha(surface, 0.5));
    p.fillRect(QRectF(g.reply.left(), g.reply.top(), 3, g.reply.height()), style.scheme.primary);
    p.restore();
    // The left inset of 11 is the 3 pixel accent bar plus the same 8 pixels of padding as on the
    // other sides.
    QRectF inner = g.reply.adjusted(11, 8, -8, -8);
    // Both are needed: the rectangle says where the tile goes, the row's document says what to
    // show in it. The text then starts 8 pixels after the tile.
    if (!g.replyTile.isNull() && row.replyDocument) {
      DocumentPreviewThumbnail::paintTile(p, g.replyTile, row.replyDocument->thumbnail, row.replyDocument->loading,
                                          style);
      inner.setLeft(g.replyTile.right() + 8);
    }
    const QFont bold = MessageBubbleLayout::font(style, 12, QFont::Bold);
    p.setFont(bold);
    p.setPen(style.scheme.primary);
    const double senderH = QFontMetricsF(bold).height();
    // The name takes one line and is cut again to the width left beside the tile. The quoted text
    // gets the remaining height below it.
    p.drawText(QRectF(inner.left(), inner.top(), inner.width(), senderH), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(bold).elidedText(g.replySender, Qt::ElideRight, inner.width()));
    p.setFont(MessageBubbleLayout::font(style, 12));
    p.setPen(secondary);
    p.drawText(QRectF(inner.left(), inner.top() + senderH, inner.width(), inner.height() - senderH),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextWrapAnywhere, g.replyText);
  }
  if (!g.forward.isNull()) {
    // The arrow is 12 wide and the text is indented by 16, which leaves a gap of 4.
    paintForwardArrow(p, QRectF(g.forward.left(), g.forward.center().y() - 6, 12, 12), secondary);
    p.setFont(MessageBubbleLayout::font(style, 11, QFont::Normal, true));
    p.setPen(secondary);
    p.drawText(g.forward.adjusted(16, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, g.forwardText);
  }

  // The system and call cases below ignore this decoration and paint their own boxes.
  const BubbleDecoration& decoration = MessageBubbleDecoration::of(
      style.dark, row.isMine, style.effectiveReduceAnimations(), appearance.style, appearance.cornerFactor);
  const QColor text = bubbleText(style, row.isMine);
  switch (g.kind) {
    case BubbleContentKind::text:
      TextBubblePainter::paint(p, row, g, style, decoration, text, frame);
      break;
    case BubbleContentKind::voice:
      // The voice geometry is relative to the content box, so the box's corner is passed as the
      // origin.
      if (g.voice)
        VoiceMessageBubble::paint(p, row, *g.voice, g.content.topLeft(), style, decoration, text, frame.voiceProgress,
                                  frame.voicePulse, frame.spin);
      break;
    case BubbleContentKind::voiceFallback:
      decoration.paint(p, g.content);
      paintMic(p, QRectF(g.content.left() + 8, g.content.center().y() - 10, 20, 20), text);
      p.setFont(MessageBubbleLayout::font(style, 15));
      p.setPen(text);
      p.drawText(g.contentText, Qt::AlignLeft | Qt::AlignVCenter,
                 QFontMetricsF(p.font()).elidedText(g.body, Qt::ElideRight, g.contentText.width()));
      break;
    case BubbleContentKind::media:
    case BubbleContentKind::file: {
      // A bare media box goes without the bubble behind it.
      if (!(row.mediaBox && row.mediaBox->bare)) decoration.paint(p, g.content);
      const QRectF icon(g.content.left() + 12, g.content.center().y() - 14, 28, 28);
      // With a media box the media view draws there instead (`MessageMediaContent`).
      if (g.mediaBox.isNull()) paintFileIcon(p, icon, row.isMine ? cyan : secondary);
      // Media that fills the bubble leaves no room for the name, the caption or the "more" button.
      // The break leaves just the switch, so the footer is still drawn below.
      if (row.mediaBox && row.mediaBox->fillsBubble) break;
      const QFont bodyFont = MessageBubbleLayout::font(style, 15);
      const double bodyH = QFontMetricsF(bodyFont).height();
      p.setFont(bodyFont);
      p.setPen(text);
      // Name and caption are centred as one block, with 2 pixels between them. With line heights
      // of 18 and 13 the block is 33 high and starts 16.5 above the centre; without a caption it
      // is 18 high and starts 9 above.
      const double blockH =
          bodyH + (g.caption.isEmpty() ? 0 : 2 + QFontMetricsF(MessageBubbleLayout::font(style, 11)).height());
      const double y0 = g.content.center().y() - blockH / 2;
      p.drawText(QRectF(g.contentText.left(), y0, g.contentText.width(), bodyH), Qt::AlignLeft | Qt::AlignVCenter,
                 g.body);
      if (!g.caption.isEmpty()) {
        p.setFont(MessageBubbleLayout::font(style, 11));
        p.setPen(alpha(text, 0.7));
        p.drawText(QRectF(g.contentText.left(), y0 + bodyH + 2, g.contentText.width(), blockH - bodyH - 2),
                   Qt::AlignLeft | Qt::AlignVCenter, g.caption);
      }
      if (!g.more.isNull()) paintGlassIcon(p, GlassIcon::moreHoriz, g.more, secondary);
      break;
    }
    case BubbleContentKind::system: {
      const QColor surface = style.scheme.surfaceVariant.isValid() ? style.scheme.surfaceVariant : style.scheme.surface;
      p.setPen(Qt::NoPen);
      p.setBrush(alpha(surface, 0.6));
      p.drawRoundedRect(g.content, 12, 12);
      p.setFont(MessageBubbleLayout::font(style, 13, QFont::Normal, true));
      p.setPen(secondary);
      p.drawText(g.contentText, Qt::AlignCenter | Qt::TextWordWrap, g.body);
      break;
    }
    case BubbleContentKind::call: {
      // A geometry of kind `call` must carry its `call` data, since the colour and the icon both
      // depend on it.
      const CallMessageData& call = *g.call;
      const QColor c = callColor(call.result);
      p.setPen(QPen(alpha(c, 0.3), 1));
      // A faint tint of the opposite brightness sets the card off from the background in both
      // themes.
      p.setBrush(style.dark ? alpha(Qt::white, 0.08) : alpha(Qt::black, 0.05));
      p.drawRoundedRect(g.content.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
      // The 30 pixel disc holds a 16 pixel icon, so there are 7 pixels around it on each side.
      const QRectF disc(g.content.left() + 12, g.content.center().y() - 15, 30, 30);
      p.setPen(Qt::NoPen);
      p.setBrush(alpha(c, 0.15));
      p.drawEllipse(disc);
      paintCallIcon(p, QRectF(disc.center().x() - 8, disc.center().y() - 8, 16, 16), call, c);
      const QFont title = MessageBubbleLayout::font(style, 13, QFont::Medium);
      const QFont sub = MessageBubbleLayout::font(style, 11);
      const double th = QFontMetricsF(title).height();
      const double sh = QFontMetricsF(sub).height();
      const double y0 = g.content.center().y() - (th + sh) / 2;
      p.setFont(title);
      p.setPen(style.scheme.onSurface);
      p.drawText(QRectF(g.contentText.left(), y0, g.contentText.width(), th), Qt::AlignLeft | Qt::AlignVCenter,
                 g.callTitle);
      p.setFont(sub);
      p.setPen(secondary);
      p.drawText(QRectF(g.contentText.left(), y0 + th, g.contentText.width(), sh), Qt::AlignLeft | Qt::AlignVCenter,
                 g.caption);
      break;
    }
  }

  if (!g.showInChat.isNull()) {
    // The button and the notes pill below share the row's note accent. A corner radius of half the
    // height gives both fully round ends.
    const QColor accent = row.noteAccentColor;
    p.setPen(QPen(alpha(accent, 0.28), 1));
    p.setBrush(alpha(accent, 0.1));
    p.drawRoundedRect(g.showInChat, g.showInChat.height() / 2, g.showInChat.height() / 2);
    paintForwardArrow(p, QRectF(g.showInChat.left() + 10, g.showInChat.center().y() - 7, 14, 14), accent);
    p.setFont(MessageBubbleLayout::font(style, 12, QFont::DemiBold));
    p.setPen(style.scheme.onSurface);
    // The arrow ends at 10 + 14 = 24 from the left edge, so starting the text at 30 leaves a gap
    // of 6.
    p.drawText(g.showInChat.adjusted(30, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Показать в чате"));
  }

  // Footer.
  if (!g.notesPill.isNull()) {
    const QColor accent = row.noteAccentColor;
    p.setPen(QPen(alpha(accent, 0.28), 1));
    p.setBrush(alpha(accent, 0.18));
    p.drawRoundedRect(g.notesPill, g.notesPill.height() / 2, g.notesPill.height() / 2);
    p.setFont(MessageBubbleLayout::font(style, 10, QFont::Bold));
    p.setPen(accent);
    p.drawText(g.notesPill, Qt::AlignCenter, QStringLiteral("В заметках"));
  }
  // The content and the pills above leave their own pen colours behind, so the footer sets its own
  // again.
  p.setPen(secondary);
  if (!g.edited.isNull()) {
    p.setFont(MessageBubbleLayout::font(style, 11, QFont::Normal, true));
    p.drawText(g.edited, Qt::AlignLeft | Qt::AlignVCenter, MessageBubbleLayout::kEditedMark);
  }
  // The font is set again because the edited mark may have left the italic one active.
  p.setFont(MessageBubbleLayout::font(style, 11));
  p.drawText(g.time, Qt::AlignLeft | Qt::AlignVCenter, g.timeText);
}

// At most one of the retry group, the spinner and the status icon is drawn, in that order of
// priority. The lock is independent of them.
void MessageBubblePainter::_paintStatus(QPainter& p, const MessageBubbleGeometry& g, const GlassStyle& style,
                                        const BubblePaintFrame& frame) {
  const QColor secondary = secondaryText(style);
  if (!g.retry.isNull()) {
    const QColor error = style.scheme.error;
    paintGlassIcon(p, GlassIcon::errorOutline, QRectF(g.retry.left(), g.retry.center().y() - 7, 14, 14), error);
    p.setFont(MessageBubbleLayout::font(style, 11, QFont::Medium));
    p.setPen(error);
    p.drawText(g.retry.adjusted(16, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Повторить"));
  } else if (g.sendingSpinner) {
    MessageStatusIndicator::paintSpinner(p, g.status, secondary, frame.spin);
  } else if (g.displayStatus) {
    if (frame.previousStatus && frame.swap < 1) {
      // Over 200 ms the old icon leaves to the right (ease-in) and the new one comes in from 30 %
      // of its width to the right (ease-out-back).
      const double in = frame.swap;
      const double c1 = 1.70158;
      // This curve starts at 0, overshoots and settles at 1. Halfway it is 1 - 0.338 + 0.425 =
      // 1.088, so the new icon stands about 2.6 % of its width to the left of its place before it
      // slides back.
      const double back = 1 + (c1 + 1) * std::pow(in - 1, 3) + c1 * std::pow(in - 1, 2);
      p.save();
      // `setOpacity` replaces the painter's opacity instead of multiplying it, hence the save and
      // restore around each icon. Halfway the old icon is at 0.75 and has moved 7.5 % of its
      // width.
      p.setOpacity(1 - in * in);
      // The outgoing icon gets a constant 1 where the new one gets `frame.readColor`, so the
      // colour fade touches just the incoming status.
      MessageStatusIndicator::paint(p, g.status.translated(g.status.width() * 0.3 * in * in, 0), *frame.previousStatus,
                                    secondary, style.scheme.error, {frame.spin, 1});
      p.restore();
      p.save();
      p.setOpacity(std::clamp(in, 0.0, 1.0));
      MessageStatusIndicator::paint(p, g.status.translated(g.status.width() * 0.3 * (1 - back), 0), *g.displayStatus,
                                    secondary, style.scheme.error, {frame.spin, frame.readColor});
      p.restore();
    } else {
      MessageStatusIndicator::paint(p, g.status, *g.displayStatus, secondary, style.scheme.error,
                                    {frame.spin, frame.readColor});
    }
  }
  if (!g.lock.isNull()) paintGlassIcon(p, GlassIcon::lock, g.lock, secondary);
}

void MessageBubblePainter::_paintReactions(QPainter& p, const MessageBubbleGeometry& g, const GlassStyle& style,
                                           const BubblePaintFrame& frame) {
  const QColor cyan = FixedColors::accentCyan();
  if (!g.reactions.empty()) {
    const double emojiSize = g.reactionsInline ? 17 : 18;
    // The stored advances in `reactionEmojiWidths` belong to this font: 17 × 1.1 = 18.7 pixels
    // inline, 18 × 1.1 = 19.8 in the overlay. A size changed here without the measuring side would
    // misplace the glow and the count.
    const QFont emoji = MessageBubbleLayout::font(style, emojiSize * 1.1);
    const QFont count = MessageBubbleLayout::font(style, 10, QFont::Bold);
    // Groups and rectangles are paired by index, so a group without a rectangle is not drawn.
    for (size_t i = 0; i < g.reactions.size() && i < g.reactionRects.size(); ++i) {
      const ReactionGroup& r = g.reactions[i];
      const QRectF box = g.reactionRects[i];
      // A phase supplied by the frame wins; otherwise it is derived from the reaction's key, so
      // neighbouring glyphs do not swing in step.
      const double phase = frame.glyphPhases.value(r.emoji, glyphPhase(r.seedKey()));
      // One run of `bob` from 0 to 1 is a full turn, so the loop restarts without a jump.
      const double theta = frame.bob * 2 * std::numbers::pi + phase;
      p.save();
      // The painter moves to the glyph's centre, rotates and moves back, so the glyph tilts about
      // its own middle rather than the row's corner. Shift and tilt are a quarter turn apart: at
      // an angle of 0 it sits 1.5 pixels low and upright, at π/2 it is at its normal height and
      // tilted by 1.5 degrees.
      p.translate(box.center().x(), box.center().y() + std::cos(theta) * 1.5);
      p.rotate(std::sin(theta) * 1.5);
      p.translate(-box.center().x(), -box.center().y());
      const double emojiW =
          i < g.reactionEmojiWidths.size() ? g.reactionEmojiWidths[i] : QFontMetricsF(emoji).horizontalAdvance(r.emoji);
      const QRectF emojiBox(box.left(), box.top(), emojiW + 4, box.height());
      // The glow: cyan for the user's own reaction, white otherwise.
      const QColor glow = r.own ? alpha(cyan, 0.55) : alpha(Qt::white, 0.28);
      p.setPen(Qt::NoPen);
      // The radius of 0.6 of the height reaches past the box: at a height of 20 it is 12, so the
      // glow spills 2 pixels above and below. The outer stop is the same hue at zero opacity,
      // which lets it fade out without an edge.
      QRadialGradient halo(emojiBox.center(), emojiBox.height() * 0.6);
      halo.setColorAt(0, glow);
      halo.setColorAt(1, alpha(glow, 0));
      p.setBrush(halo);
      p.drawEllipse(emojiBox.center(), emojiBox.height() * 0.6, emojiBox.height() * 0.6);
      p.setFont(emoji);
      p.setPen(style.scheme.onSurface);
      p.drawText(emojiBox, Qt::AlignCenter, r.emoji);
      // A single reaction shows no number. For a group the count starts 5 pixels after the glyph's
      // advance: 4 of extra box width and a gap of 1.
      if (r.count > 1) {
        const QRectF countBox(emojiBox.right() + 1, box.top(), box.right() - emojiBox.right() - 1, box.height());
        p.setFont(count);
        // The dark copy, one pixel lower, goes first and acts as a shadow, which keeps the white
        // count readable on light backgrounds.
        p.setPen(alpha(Qt::black, 0.6));
        p.drawText(countBox.translated(0, 1), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("×") + QString::number(r.count));
        p.setPen(alpha(Qt::white, 0.92));
        p.drawText(countBox, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("×") + QString::number(r.count));
      }
      p.restore();
    }
  }
}

}  // namespace tamrix
