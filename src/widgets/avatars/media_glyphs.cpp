/*
 * Draws the avatar viewer's glyphs as painter paths, with no image files. Every measure is a
 * fraction of the box, so a glyph scales with it and only the line width has a lower bound.
 * paintMediaGlyph picks the pen and brush per glyph and hands the painter back as it got it; both
 * stars share the path built by starPath and differ only in being filled or stroked.
 */
#include "widgets/avatars/media_glyphs.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tamrix {

namespace {

// Walks ten corners around the centre, even ones on the outer radius and odd ones on the inner,
// which gives five points. The shorter side sets the radius, so the star stays regular in an
// oblong box: 24 by 30 gives 12 outside and 5.04 inside.
QPainterPath starPath(const QRectF& box) {
  QPainterPath path;
  const QPointF c = box.center();
  const double outer = std::min(box.width(), box.height()) * 0.5;
  const double inner = outer * 0.42;
  for (int i = 0; i < 10; ++i) {
    const double r = (i % 2 == 0) ? outer : inner;
    // Starts at -90 degrees, which is straight up because y grows downwards, and turns 36 degrees
    // per corner.
    const double angle = -M_PI / 2 + i * M_PI / 5;
    const QPointF p(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle));
    if (i == 0)
      path.moveTo(p);
    else
      path.lineTo(p);
  }
  path.closeSubpath();
  return path;
}

}  // namespace

void paintMediaGlyph(QPainter& painter, MediaGlyph glyph, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  // A twelfth of the shorter side, but at least 1.5: a 24 box gets 2, while any box below 18 stays
  // at 1.5 so that the lines don't fade.
  const double stroke = std::max(1.5, s / 12);
  QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  // The inset leaves room for half the pen's width and for parts that reach past b: a 24 box loses
  // 2.88 on each side and keeps 18.24.
  const QRectF b = box.adjusted(s * 0.12, s * 0.12, -s * 0.12, -s * 0.12);
  switch (glyph) {
    case MediaGlyph::edit: {
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      // A pencil lying from the lower left to the upper right, and the line it draws.
      const QPointF tip(b.left() + b.width() * 0.1, b.bottom() - b.height() * 0.1);
      const QPointF end(b.right() - b.width() * 0.1, b.top() + b.height() * 0.1);
      const QPointF n(b.width() * 0.12, b.height() * 0.12);
      QPainterPath body;
      body.moveTo(tip);
      body.lineTo(tip + QPointF(0, -n.y() * 1.6));
      body.lineTo(end + QPointF(-n.x() * 0.8, 0));
      body.lineTo(end + QPointF(0, n.y() * 0.8));
      body.lineTo(tip + QPointF(n.x() * 1.6, 0));
      body.closeSubpath();
      painter.drawPath(body);
      painter.drawLine(QPointF(b.center().x(), b.bottom()), QPointF(b.right(), b.bottom()));
      break;
    }
    case MediaGlyph::star:
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawPath(starPath(b));
      break;
    case MediaGlyph::starOutline:
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(starPath(b));
      break;
    case MediaGlyph::addPhoto: {
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      const QRectF frame(b.left(), b.top() + b.height() * 0.22, b.width() * 0.8, b.height() * 0.7);
      painter.drawRoundedRect(frame, s * 0.08, s * 0.08);
      painter.drawEllipse(frame.center(), frame.height() * 0.22, frame.height() * 0.22);
      // The plus is centred near the corner, so its right arm ends 6 % of the width past b, within
      // the inset kept above.
      const QPointF plus(b.right() - b.width() * 0.08, b.top() + b.height() * 0.12);
      const double arm = b.width() * 0.14;
      painter.drawLine(plus - QPointF(arm, 0), plus + QPointF(arm, 0));
      painter.drawLine(plus - QPointF(0, arm), plus + QPointF(0, arm));
      break;
    }
    case MediaGlyph::photoLibrary: {
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      const QRectF back(b.left() + b.width() * 0.2, b.top(), b.width() * 0.8, b.height() * 0.8);
      painter.drawRoundedRect(back, s * 0.06, s * 0.06);
      // The card behind shows only as an open corner, left and bottom, since the front card would
      // hide the rest of its outline.
      QPainterPath corner;
      corner.moveTo(b.left(), b.top() + b.height() * 0.2);
      corner.lineTo(b.left(), b.bottom());
      corner.lineTo(b.right() - b.width() * 0.2, b.bottom());
      painter.drawPath(corner);
      QPainterPath hill;
      hill.moveTo(back.left() + back.width() * 0.15, back.bottom() - back.height() * 0.2);
      hill.lineTo(back.left() + back.width() * 0.42, back.top() + back.height() * 0.45);
      hill.lineTo(back.left() + back.width() * 0.62, back.top() + back.height() * 0.65);
      hill.lineTo(back.right() - back.width() * 0.15, back.bottom() - back.height() * 0.2);
      painter.drawPath(hill);
      break;
    }
  }
  painter.restore();
}

}  // namespace tamrix
