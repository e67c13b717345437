/*
 * Draws the indicators laid over or in place of media: transfer progress, badges, and the tiles
 * for receiving, loading and failure. Nothing here runs a timer; the caller passes a phase and
 * repaints with a new one to make spinners and the sliding bar move. The larger methods save the
 * painter, compute the height of the whole stack of icon and text, centre it and draw downwards,
 * handing the glyphs to small helpers. paintSpinner and the cross and full-screen helpers leave
 * their pen set, so they rely on the caller's save and restore.
 */
#include "features/conversation/widgets/media/media_overlay_painter.h"

#include "design/design_tokens.h"
#include "design/glass_style.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tamrix {

namespace {

const QColor kOverlayAccent = FixedColors::accentCyan();

QColor faded(QColor c, double alpha) {
  c.setAlphaF(alpha);
  return c;
}

}  // namespace

// The visible part is a quarter circle whose start moves clockwise with the phase, where 1 is a
// full turn. A fully transparent track skips the ring beneath it.
void MediaOverlayPainter::paintSpinner(QPainter& p, const QRectF& box, double stroke, const QColor& track,
                                       const QColor& colour, double phase) {
  // The pen straddles its path, so half the stroke is taken off each side to keep the ring inside
  // the box.
  const QRectF r = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
  if (track.alpha() > 0) {
    p.setPen(QPen(track, stroke));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
  }
  QPen pen(colour, stroke);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. Phase 0
  // therefore starts at the top, and phase 0.25 starts at three o'clock; the negative span below
  // runs clockwise.
  const int start = int((90 - phase * 360) * 16);
  p.drawArc(r, start, -90 * 16);
}

namespace {

void paintCross(QPainter& p, const QRectF& box, const QColor& colour) {
  QPen pen(colour, 2);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  // A quarter is taken off each side, so the 18 px box used by the cancel button holds a cross 9
  // px wide.
  const QRectF r = box.adjusted(box.width() * 0.25, box.height() * 0.25, -box.width() * 0.25, -box.height() * 0.25);
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomLeft());
}

// Four corner brackets: the full-screen glyph.
void paintFullscreenGlyph(QPainter& p, const QRectF& box, const QColor& colour) {
  QPen pen(colour, 1.8);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  const QRectF r = box.adjusted(2.5, 2.5, -2.5, -2.5);
  // Each bracket arm takes 32 % of the width, which leaves a gap of 36 % between two brackets on
  // the same edge.
  const double a = r.width() * 0.32;
  p.drawPolyline(QPolygonF({r.topLeft() + QPointF(0, a), r.topLeft(), r.topLeft() + QPointF(a, 0)}));
  p.drawPolyline(QPolygonF({r.topRight() - QPointF(a, 0), r.topRight(), r.topRight() + QPointF(0, a)}));
  p.drawPolyline(QPolygonF({r.bottomLeft() - QPointF(0, a), r.bottomLeft(), r.bottomLeft() + QPointF(a, 0)}));
  p.drawPolyline(QPolygonF({r.bottomRight() - QPointF(a, 0), r.bottomRight(), r.bottomRight() - QPointF(0, a)}));
}

}  // namespace

// Outside transfer mode, or without a cancel button, the result is a null rectangle. paintOverlay
// draws the button at exactly this place, so the drawn and the reported area stay in step.
QRectF MediaOverlayPainter::cancelButtonRect(const QRectF& media, const MediaTransferOverlay& overlay) {
  if (overlay.mode != MediaTransferOverlay::Mode::transfer || !overlay.cancelButton) return {};
  return QRectF(media.right() - kCancelInset - kCancelSide, media.top() + kCancelInset, kCancelSide, kCancelSide);
}

void MediaOverlayPainter::paintOverlay(QPainter& p, const QRectF& media, const MediaTransferOverlay& overlay,
                                       double phase) {
  // This returns before the save, so a mode of none leaves the painter untouched.
  if (overlay.mode == MediaTransferOverlay::Mode::none) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The badge mode ends here: it gets no dimming, indicator, label or cancel button.
  if (overlay.mode == MediaTransferOverlay::Mode::fullscreenBadge) {
    const QRectF badge(media.right() - kBadgeMargin - kBadgeSide, media.bottom() - kBadgeMargin - kBadgeSide,
                       kBadgeSide, kBadgeSide);
    p.setPen(QPen(faded(Qt::white, 0.2), 1));
    p.setBrush(faded(Qt::black, 0.4));
    p.drawRoundedRect(badge, 8, 8);
    paintFullscreenGlyph(p, badge.adjusted(6, 6, -6, -6), Qt::white);
    p.restore();
    return;
  }
  p.fillRect(media, faded(Qt::black, 0.4));
  const double side = overlay.determinate ? kRingSide : kSpinnerSide;
  QFont labelFont;
  labelFont.setPixelSize(11);
  labelFont.setWeight(QFont::DemiBold);
  const QFontMetricsF labelMetrics(labelFont);
  const bool withLabel = !overlay.statusLabel.isEmpty();
  // The label's gap and height count towards the total only when there is a label, so the
  // indicator moves up to keep the pair centred and sits in the exact middle when alone.
  const double total = side + (withLabel ? 8 + labelMetrics.height() : 0);
  const QRectF indicator(media.center().x() - side / 2, media.center().y() - total / 2, side, side);
  if (overlay.determinate) {
    const QRectF r = indicator.adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(faded(Qt::white, 0.2), 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    QPen pen(kOverlayAccent, 3);
    // A flat cap ends the arc at the progress value; a round one would reach half the pen's width
    // beyond it.
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    // Progress outside 0 to 1 is clamped. A value of 0.25 gives a span of -1440 sixteenths, a
    // quarter turn clockwise from the top.
    p.drawArc(r, 90 * 16, -int(std::clamp(overlay.progress, 0.0, 1.0) * 360 * 16));
    QFont percentFont;
    percentFont.setPixelSize(10);
    percentFont.setWeight(QFont::DemiBold);
    p.setFont(percentFont);
    p.setPen(Qt::white);
    // The text is shown as supplied and is not derived from the progress, so the two have to be
    // set together.
    p.drawText(indicator, Qt::AlignCenter, overlay.percentText);
  } else {
    paintSpinner(p, indicator, 3, faded(Qt::white, 0.2), kOverlayAccent, phase);
  }
  if (withLabel) {
    p.setFont(labelFont);
    p.setPen(Qt::white);
    const QRectF label(media.left() + 8, indicator.bottom() + 8, media.width() - 16, labelMetrics.height());
    p.drawText(label, Qt::AlignHCenter | Qt::AlignTop,
               labelMetrics.elidedText(overlay.statusLabel, Qt::ElideRight, label.width()));
  }
  // The button is drawn last so that the dimming does not cover it.
  if (const QRectF cancel = cancelButtonRect(media, overlay); !cancel.isNull()) {
    p.setPen(QPen(faded(Qt::white, 0.35), 1));
    p.setBrush(faded(Qt::black, 0.55));
    p.drawEllipse(cancel.adjusted(0.5, 0.5, -0.5, -0.5));
    paintCross(p, QRectF(cancel.center() - QPointF(9, 9), QSizeF(18, 18)), Qt::white);
  }
  p.restore();
}

void MediaOverlayPainter::paintReceivingPlaceholder(QPainter& p, const QRectF& box, bool mine, double radius,
                                                    const GlassStyle& style, double phase) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QColor surface = style.scheme.surface;
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, faded(mine ? kOverlayAccent : surface, 0.16));
  // Only the first gradient stop and the border depend on whose message it is; the second stop is
  // the surface colour for both.
  fill.setColorAt(1, faded(surface, 0.22));
  p.setPen(QPen(mine ? faded(kOverlayAccent, 0.3) : faded(Qt::white, 0.1), 1));
  p.setBrush(fill);
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

  const QRectF inner = box.adjusted(14, 12, -14, -12);
  const QFont title = MessageBubbleLayout::font(style, 13, QFont::DemiBold);
  const QFont line = MessageBubbleLayout::font(style, 11);
  const QFontMetricsF titleMetrics(title), lineMetrics(line);
  const QString titleText =
      mine ? QStringLiteral("Отправка изображения...") : QStringLiteral("Получение изображения...");
  const QString lineText = mine ? QStringLiteral("Показываем сразу, отправляем в фоне")
                                : QStringLiteral("Покажем, как только файл будет готов");
  const QRectF lineBounds =
      lineMetrics.boundingRect(QRectF(0, 0, inner.width(), 1000), Qt::AlignHCenter | Qt::TextWordWrap, lineText);
  // Dividing by the ratio of line spacing to font height removes the font's own leading before
  // 1.25 is applied. With a height of 14 and a spacing of 16, a measured 32 px becomes 35, which
  // is two lines of 14 × 1.25.
  const double lineHeight = lineBounds.height() * 1.25 / (lineMetrics.lineSpacing() / lineMetrics.height());
  // The terms are spinner, gap, title, gap, text, gap and bar. The steps added to y below repeat
  // them, so a changed size or gap has to change in both places or the block drifts off centre.
  const double total = 26 + 10 + titleMetrics.height() + 6 + lineHeight + 10 + 3;
  double y = inner.center().y() - total / 2;
  paintSpinner(p, QRectF(inner.center().x() - 13, y, 26, 26), 2.4, Qt::transparent, kOverlayAccent, phase);
  y += 26 + 10;
  p.setFont(title);
  p.setPen(style.scheme.onSurface);
  p.drawText(QRectF(inner.left(), y, inner.width(), titleMetrics.height()), Qt::AlignHCenter,
             titleMetrics.elidedText(titleText, Qt::ElideRight, inner.width()));
  y += titleMetrics.height() + 6;
  p.setFont(line);
  p.setPen(faded(style.scheme.onSurface, 0.7));
  p.drawText(QRectF(inner.left(), y, inner.width(), lineHeight), Qt::AlignHCenter | Qt::TextWordWrap, lineText);
  y += lineHeight + 10;
  // The indeterminate bar: a third of the track sliding along it.
  const QRectF track(inner.left(), y, inner.width(), 3);
  p.setPen(Qt::NoPen);
  p.setBrush(faded(kOverlayAccent, 0.2));
  p.drawRoundedRect(track, 1.5, 1.5);
  const double run = track.width() / 3;
  // The piece travels only the two thirds it does not fill: on a 300 px track it is 100 px long
  // and starts at 0, 100 and 200 for phases 0, 0.5 and 1. The clamp keeps it on the track.
  const double x = track.left() + (track.width() - run) * std::clamp(phase, 0.0, 1.0);
  p.setBrush(kOverlayAccent);
  p.drawRoundedRect(QRectF(x, y, run, 3), 1.5, 1.5);
  p.restore();
}

void MediaOverlayPainter::paintLoadingTile(QPainter& p, const QRectF& box, const GlassStyle& style, double alpha,
                                           double stroke, double phase) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(faded(style.scheme.surfaceVariant, alpha));
  p.drawRect(box);
  const QRectF spinner(box.center() - QPointF(12, 12), QSizeF(24, 24));
  // The transparent track leaves just the moving arc over the tile.
  paintSpinner(p, spinner, stroke, Qt::transparent, kOverlayAccent, phase);
  p.restore();
}

void MediaOverlayPainter::paintErrorTile(QPainter& p, const QRectF& box, const GlassStyle& style, const QString& text,
                                         ErrorGlyph glyph, double alpha, double textPx) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(faded(style.scheme.errorContainer, alpha));
  p.drawRect(box);
  const QColor ink = style.scheme.onErrorContainer;
  const double side = glyph == ErrorGlyph::brokenImage ? 32 : 22;
  const QFont font =
      MessageBubbleLayout::font(style, textPx, glyph == ErrorGlyph::lock ? QFont::DemiBold : QFont::Normal);
  const QFontMetricsF metrics(font);
  // The text wraps onto a second line in a narrow frame rather than losing its end.
  const double width = std::max(1.0, box.width() - 16);
  const double textHeight =
      std::min(metrics.boundingRect(QRectF(0, 0, width, 1e4), Qt::TextWordWrap | Qt::AlignHCenter, text).height(),
               2 * metrics.lineSpacing());
  const double total = side + 4 + textHeight;
  const QRectF icon(box.center().x() - side / 2, box.center().y() - total / 2, side, side);
  QPen pen(ink, 1.8);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (glyph == ErrorGlyph::brokenImage) {
    // A picture frame torn by a zigzag.
    const QRectF frame = icon.adjusted(3, 5, -3, -5);
    p.drawRoundedRect(frame, 3, 3);
    p.drawPolyline(QPolygonF(
        {QPointF(frame.center().x() - 2, frame.top()), QPointF(frame.center().x() + 3, frame.center().y() - 3),
         QPointF(frame.center().x() - 3, frame.center().y() + 3), QPointF(frame.center().x() + 2, frame.bottom())}));
  } else {
    // paintLock sets a pen of its own, scaled to the icon, so the 1.8 px pen above serves only the
    // picture frame.
    paintLock(p, icon, ink);
  }
  p.setFont(font);
  p.setPen(ink);
  const QRectF lines(box.left() + 8, icon.bottom() + 4, width, textHeight);
  p.drawText(lines, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
  p.restore();
}

void MediaOverlayPainter::paintLock(QPainter& p, const QRectF& box, const QColor& colour) {
  p.save();
  // The stroke scales with the box but never falls below 1.2 px: a 22 px icon gets about 1.8 px,
  // the 16 px one in the badge about 1.3 px.
  QPen pen(colour, std::max(1.2, box.width() / 12));
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const double w = box.width();
  const QRectF body(box.left() + w * 0.2, box.top() + box.height() * 0.45, w * 0.6, box.height() * 0.45);
  const QRectF shackle(box.left() + w * 0.32, box.top() + box.height() * 0.12, w * 0.36, box.height() * 0.5);
  // The arc is the upper half of the shackle's ellipse and ends at 37 % of the box height, while
  // the body starts at 45 %. The two lines that follow bridge this gap.
  p.drawArc(shackle, 0, 180 * 16);
  p.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), body.top()));
  p.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), body.top()));
  p.setBrush(colour);
  p.drawRoundedRect(body, w * 0.08, w * 0.08);
  p.restore();
}

void MediaOverlayPainter::paintLockBadge(QPainter& p, const QRectF& media) {
  // The badge is 28 px wide, 8 px from the right and bottom edges; the 6 px inset below leaves 16
  // px for the lock.
  const QRectF badge(media.right() - 8 - 28, media.bottom() - 8 - 28, 28, 28);
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(Qt::black, int(255 * 0.45) / 255.0));
  p.drawRoundedRect(badge, 8, 8);
  paintLock(p, badge.adjusted(6, 6, -6, -6), Qt::white);
  p.restore();
}

}  // namespace tamrix
