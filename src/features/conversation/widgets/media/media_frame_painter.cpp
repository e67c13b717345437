/*
 * Measures captions and draws the static layers of media frames with a caller's painter. A caller
 * measures with captionHeight, builds the box from the result and passes the same height back in
 * Frame, because paintImageFrame splits the box by that number and does not measure again. The
 * picture itself comes from a callback that runs under the frame's clip. No state is kept between
 * calls, and the methods that change the painter's settings restore them.
 */
#include "features/conversation/widgets/media/media_frame_painter.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "features/conversation/message_rules/video_message_rules.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/media/hexagon_shadow.h"
#include "features/conversation/widgets/media/media_overlay_painter.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

const QColor kFrameAccent = FixedColors::accentCyan();

QFont captionFont() { return MessageBubbleLayout::font(GlassStyle::darkStyle(), MediaFramePainter::kCaptionPx); }

}  // namespace

// The wrapped text is measured only to count its lines; the height then comes from the fixed line
// height, not from the font's spacing. Two lines give 2 × 13 × 1.3 + 2 × 8 = 49.8 px, and anything
// past six lines stays at 117.4 px.
double MediaFramePainter::captionHeight(const QString& caption, double width) {
  if (caption.isEmpty()) return 0;
  const QFontMetricsF metrics(captionFont());
  const QRectF bounds =
      metrics.boundingRect(QRectF(0, 0, std::max(1.0, width - 2 * kCaptionInsetX), 1e6), Qt::TextWordWrap, caption);
  // Subtracting 0.01 keeps a rounding remainder from adding a line: a ratio of 2.004 still counts
  // as 2.
  const int lines = std::clamp(int(std::ceil(bounds.height() / metrics.lineSpacing() - 0.01)), 1, kCaptionLines);
  return lines * kCaptionPx * 1.3 + 2 * kCaptionInsetY;
}

void MediaFramePainter::paintImageFrame(QPainter& painter, const QRectF& box, const Frame& frame,
                                        const Content& picture) {
  const GlassStyle style = GlassStyle::forDark(frame.dark);
  const QRectF media(box.topLeft(), QSizeF(box.width(), box.height() - frame.captionHeight));
  // The layers go on in order: picture, shade, transfer overlay, caption. All of them are cut by
  // the rounded clip, which intersects with a clip the caller already set instead of replacing it.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(box, frame.radius, frame.radius);
  painter.setClipPath(clip, Qt::IntersectClip);
  if (picture) picture(painter, media);
  if (frame.caption.isEmpty()) {
    // A shade along the bottom edge keeps the footer readable over a light picture.
    QLinearGradient shade(media.bottomLeft() - QPointF(0, 40), media.bottomLeft());
    shade.setColorAt(0, QColor(Qt::transparent));
    shade.setColorAt(1, withAlpha(Qt::black, 128 / 255.0));
    painter.fillRect(QRectF(media.left(), media.bottom() - 40, media.width(), 40), shade);
  }
  // The phase is fixed at 0, so an indeterminate spinner drawn here stands still.
  MediaOverlayPainter::paintOverlay(painter, media, frame.overlay, 0);
  if (!frame.caption.isEmpty()) {
    const QRectF captionBox(media.left(), media.bottom(), media.width(), frame.captionHeight);
    QColor fill = frame.mine ? kFrameAccent : QColor(Qt::white);
    fill.setAlphaF(frame.mine ? 0.08 : 0.05);
    painter.fillRect(captionBox, fill);
    QColor ink(Qt::white);
    if (!frame.mine) ink.setAlphaF(0.9);
    // On a light theme this replaces the white ink chosen above, for own and others' messages
    // alike.
    if (!frame.dark) ink = style.scheme.onSurface;
    painter.setPen(ink);
    painter.setFont(captionFont());
    const QRectF textBox = captionBox.adjusted(kCaptionInsetX, kCaptionInsetY, -kCaptionInsetX, -kCaptionInsetY);
    painter.drawText(textBox, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, frame.caption);
  }
  painter.restore();
  // The frame's 1 px border: the accent at 30 % for own messages, white at 10 % for others.
  painter.save();
  // The border is drawn after the restore, so the rounded clip does not trim its outer edge. The
  // half-pixel inset keeps the 1 px stroke within the box.
  painter.setRenderHint(QPainter::Antialiasing);
  QColor border = frame.mine ? kFrameAccent : QColor(Qt::white);
  border.setAlphaF(frame.mine ? 0.3 : 0.1);
  painter.setPen(QPen(border, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), frame.radius, frame.radius);
  painter.restore();
}

void MediaFramePainter::paintCircle(QPainter& painter, const QRectF& box, bool mine, double cornerRadius,
                                    const Content& content) {
  QColor shadow = mine ? kFrameAccent : QColor(Qt::black);
  shadow.setAlphaF(mine ? 0.35 : 0.45);
  // The shadow image is requested for the device's pixel ratio to stay sharp on dense screens; a
  // painter without a device counts as 1.
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // The image starts kMargin above and to the left of the box, which leaves room for the shadow to
  // spread beyond the shape.
  painter.drawImage(box.topLeft() - QPointF(HexagonShadow::kMargin, HexagonShadow::kMargin),
                    HexagonShadow::image(box.size(), shadow, cornerRadius, ratio));
  paintInCircle(painter, box, cornerRadius, content);
}

void MediaFramePainter::paintInCircle(QPainter& painter, const QRectF& box, double cornerRadius,
                                      const Content& content) {
  if (!content) return;
  const double side = VideoMessageRules::kCircleSide;
  const QRectF circle(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The path is built at the origin and then moved onto the centred circle; without the move the
  // clip would sit at the painter's origin.
  QPainterPath clip = HexagonShadow::path(circle.size(), cornerRadius, 0);
  clip.translate(circle.topLeft());
  painter.setClipPath(clip, Qt::IntersectClip);
  content(painter, circle);
  painter.restore();
}

void MediaFramePainter::paintVideoTile(QPainter& p, const QRectF& box) {
  p.save();
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, FixedHues::mediaPlaceholder());
  fill.setColorAt(1, FixedHues::mediaPlaceholderDeep());
  p.fillRect(box, fill);
  // A film strip: a frame with sprocket holes along both sides, white at 15 %.
  const double side = std::min(64.0, std::min(box.width(), box.height()) * 0.6);
  const QRectF glyph(box.center() - QPointF(side / 2, side * 0.4), QSizeF(side, side * 0.8));
  const QColor ink = withAlpha(Qt::white, int(255 * 0.15) / 255.0);
  p.setPen(QPen(ink, 2.5));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(glyph, 4, 4);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  const double hole = side / 10;
  for (int i = 0; i < 4; ++i) {
    // For a strip 48 px high a hole is 6 px and the step is 36 / 3.5, about 10.3 px, so the tops
    // lie near 6, 16.3, 26.6 and 36.9 and the last hole ends above the lower edge.
    const double y = glyph.top() + hole + i * (glyph.height() - 2 * hole) / 3.5;
    p.drawRect(QRectF(glyph.left() + hole * 0.6, y, hole, hole));
    p.drawRect(QRectF(glyph.right() - hole * 1.6, y, hole, hole));
  }
  p.restore();
}

void MediaFramePainter::paintCovering(QPainter& painter, const QRectF& box, const QImage& image) {
  // A 400 × 200 image over a 100 × 100 box is drawn 200 × 100 and reaches 50 px past each side. No
  // clip is set here, so the overhang is cut only by the clip the caller has in force.
  const QSizeF covered = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(box.center() - QPointF(covered.width() / 2, covered.height() / 2), covered), image);
  painter.restore();
}

}  // namespace tamrix
