/*
 * Draws each call icon from vector shapes laid out in a 24-unit square. paintCallIcon maps that
 * square onto the box, sets pen and brush, then picks the shape in one switch; the helpers before
 * it hold shapes that several icons share and draw with whatever pen and brush are current. The
 * cases may change brush and transform freely because the painter is saved before the switch and
 * restored after it, so a case must leave by break, not return.
 */
#include "design/call_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tamrix {

namespace {

// Ten points 36 degrees apart alternate between the outer and inner radius, starting straight up
// because y grows downwards. With centre (12, 12.5) and radii 9.5 and 4, the first point is (12,
// 3) and the second about (14.35, 9.26).
QPainterPath starPath(double cx, double cy, double outer, double inner) {
  QPainterPath path;
  for (int i = 0; i < 10; ++i) {
    const double angle = -M_PI / 2 + i * M_PI / 5;
    const double r = i % 2 == 0 ? outer : inner;
    const QPointF point(cx + r * std::cos(angle), cy + r * std::sin(angle));
    if (i == 0)
      path.moveTo(point);
    else
      path.lineTo(point);
  }
  path.closeSubpath();
  return path;
}

void mic(QPainter& p) {
  p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
  QPainterPath cup;
  cup.moveTo(5.5, 11);
  // The arc runs from the left through the bottom to the right, as positive sweeps go
  // counter-clockwise. It starts exactly at (5.5, 11), so arcTo adds no joining line, and its
  // lowest point, y 17.5, is where the stem begins.
  cup.arcTo(QRectF(5.5, 4.5, 13, 13), 180, 180);
  p.drawPath(cup);
  p.drawLine(QPointF(12, 17.5), QPointF(12, 21));
}

void camera(QPainter& p) {
  p.drawRoundedRect(QRectF(3, 7, 12, 10), 2, 2);
  QPolygonF lens;
  lens << QPointF(15, 10.5) << QPointF(21, 7.5) << QPointF(21, 16.5) << QPointF(15, 13.5);
  p.drawPolygon(lens);
}

// The outline is closed so that it can be filled; both callers set the brush to the icon colour
// first.
void handset(QPainter& p) {
  QPainterPath path;
  path.moveTo(6.5, 3.5);
  path.lineTo(9.5, 7.5);
  path.lineTo(8, 10);
  path.cubicTo(9.5, 12.5, 11.5, 14.5, 14, 16);
  path.lineTo(16.5, 14.5);
  path.lineTo(20.5, 17.5);
  path.lineTo(18.5, 20.5);
  path.cubicTo(11, 20, 4, 13, 3.5, 5.5);
  path.closeSubpath();
  p.drawPath(path);
}

}  // namespace

void paintCallIcon(QPainter& painter, CallIcon icon, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  // The pen scales along with the shapes: in a 48-pixel box its 1.8 units become 3.6 pixels. A box
  // that is not square stretches the icon.
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const auto slash = [&] { painter.drawLine(QPointF(4, 4), QPointF(20, 20)); };
  switch (icon) {
    case CallIcon::mic:
      mic(painter);
      break;
    case CallIcon::micOff:
      mic(painter);
      slash();
      break;
    case CallIcon::videocam:
      camera(painter);
      break;
    case CallIcon::videocamOff:
      camera(painter);
      slash();
      break;
    case CallIcon::switchCamera:
      camera(painter);
      // QPainter's arc angles are in sixteenths of a degree, hence the factor 16 here and below.
      // This arc starts at 30 degrees and sweeps 250, leaving a gap of 110.
      painter.drawArc(QRectF(6.5, 9, 6, 6), 30 * 16, 250 * 16);
      break;
    case CallIcon::volumeUp:
    case CallIcon::voiceSettings: {
      QPolygonF cone;
      cone << QPointF(4, 9.5) << QPointF(8, 9.5) << QPointF(12.5, 5.5) << QPointF(12.5, 18.5) << QPointF(8, 14.5)
           << QPointF(4, 14.5);
      painter.drawPolygon(cone);
      // From -60 to 60 degrees the arc is centred on the right-hand side, so both waves face away
      // from the cone.
      painter.drawArc(QRectF(10, 8, 8, 8), -60 * 16, 120 * 16);
      painter.drawArc(QRectF(9, 5, 12, 14), -60 * 16, 120 * 16);
      break;
    }
    case CallIcon::hearing: {
      QPainterPath ear;
      ear.moveTo(8, 9);
      ear.cubicTo(8, 4, 17, 3, 17, 9.5);
      ear.cubicTo(17, 13, 13.5, 13.5, 13.5, 16.5);
      ear.cubicTo(13.5, 19.5, 9.5, 20.5, 8.5, 18);
      painter.drawPath(ear);
      painter.drawArc(QRectF(10.5, 7, 4, 4), 0, 180 * 16);
      break;
    }
    case CallIcon::bluetooth: {
      QPolygonF rune;
      // One unbroken stroke: the vertical spine is the segment from (12, 20.5) up to (12, 3.5),
      // and the diagonals cross it on the way in and out.
      rune << QPointF(7, 7.5) << QPointF(16.5, 16) << QPointF(12, 20.5) << QPointF(12, 3.5) << QPointF(16.5, 8)
           << QPointF(7, 16.5);
      painter.drawPolyline(rune);
      break;
    }
    case CallIcon::headphones:
      painter.drawArc(QRectF(4, 4, 16, 16), 0, 180 * 16);
      painter.drawRoundedRect(QRectF(4, 12, 4, 7), 1.5, 1.5);
      painter.drawRoundedRect(QRectF(16, 12, 4, 7), 1.5, 1.5);
      break;
    case CallIcon::call:
      painter.setBrush(color);
      handset(painter);
      break;
    case CallIcon::callEnd: {
      painter.setBrush(color);
      // Moving the origin to the centre and back makes the handset turn about (12, 12) rather than
      // about the box's corner.
      painter.translate(12, 12);
      painter.rotate(135);
      painter.translate(-12, -12);
      handset(painter);
      break;
    }
    case CallIcon::message: {
      QPainterPath bubble;
      bubble.addRoundedRect(QRectF(3.5, 4.5, 17, 12), 3, 3);
      // The tail is a separate open subpath whose two ends lie on the bubble's bottom edge, at 4.5
      // + 12 = 16.5.
      bubble.moveTo(7, 16.5);
      bubble.lineTo(6, 20.5);
      bubble.lineTo(11, 16.5);
      painter.drawPath(bubble);
      break;
    }
    case CallIcon::arrowDown:
      painter.drawLine(QPointF(12, 5), QPointF(12, 19));
      painter.drawPolyline(QPolygonF({QPointF(6, 13), QPointF(12, 19), QPointF(18, 13)}));
      break;
    case CallIcon::close:
      painter.drawLine(QPointF(6, 6), QPointF(18, 18));
      painter.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case CallIcon::add:
      painter.drawLine(QPointF(12, 5), QPointF(12, 19));
      painter.drawLine(QPointF(5, 12), QPointF(19, 12));
      break;
    case CallIcon::star:
      painter.setBrush(color);
      painter.drawPath(starPath(12, 12.5, 9.5, 4));
      break;
    case CallIcon::starOutline:
      painter.drawPath(starPath(12, 12.5, 9.5, 4));
      break;
    case CallIcon::shield: {
      QPainterPath shield;
      shield.moveTo(12, 3);
      shield.lineTo(19.5, 6);
      shield.cubicTo(19.5, 13, 16.5, 18.5, 12, 21);
      shield.cubicTo(7.5, 18.5, 4.5, 13, 4.5, 6);
      shield.closeSubpath();
      painter.drawPath(shield);
      break;
    }
    case CallIcon::lock:
      painter.drawRoundedRect(QRectF(5.5, 10.5, 13, 10), 2, 2);
      // The upper half of the ellipse ends at y 9, its middle; the two short lines carry the
      // shackle down to the body at 10.5.
      painter.drawArc(QRectF(8, 4, 8, 10), 0, 180 * 16);
      painter.drawLine(QPointF(8, 9), QPointF(8, 10.5));
      painter.drawLine(QPointF(16, 9), QPointF(16, 10.5));
      break;
    case CallIcon::warning:
      painter.drawPolygon(QPolygonF({QPointF(12, 3.5), QPointF(21, 19.5), QPointF(3, 19.5)}));
      painter.drawLine(QPointF(12, 9.5), QPointF(12, 14));
      // A single point shows as a round dot as wide as the pen, thanks to the round cap.
      painter.drawPoint(QPointF(12, 17));
      break;
    case CallIcon::hourglass:
      // The corner order matters: the sides cross at (12, 12), so one polygon forms two triangles.
      // Listing the corners around the edge would give a plain rectangle.
      painter.drawPolygon(QPolygonF({QPointF(6, 3.5), QPointF(18, 3.5), QPointF(6, 20.5), QPointF(18, 20.5)}));
      break;
    case CallIcon::bolt:
      painter.setBrush(color);
      painter.drawPolygon(QPolygonF({QPointF(13.5, 2.5), QPointF(5.5, 13.5), QPointF(11.5, 13.5), QPointF(10.5, 21.5),
                                     QPointF(18.5, 10.5), QPointF(12.5, 10.5)}));
      break;
    case CallIcon::equalizer:
      for (int i = 0; i < 4; ++i) {
        // The bars stand at x 5, 9.6, 14.2 and 18.8 on a common base at y 19, with tops
        // alternating between y 10 and y 5.
        const double x = 5 + i * 4.6;
        const double h = (i % 2 == 0) ? 9 : 14;
        painter.drawLine(QPointF(x, 19), QPointF(x, 19 - h));
      }
      break;
    case CallIcon::personOutline:
    case CallIcon::personRemove:
      painter.drawEllipse(QRectF(8, 3.5, 8, 8));
      // Only the top half of the ellipse is drawn, from y 13.5 to its middle at 20.5, so the
      // shoulders stay inside the box although the rectangle reaches 27.5.
      painter.drawArc(QRectF(4, 13.5, 16, 14), 0, 180 * 16);
      if (icon == CallIcon::personRemove) painter.drawLine(QPointF(17, 8), QPointF(22, 8));
      break;
  }
  painter.restore();
}

}  // namespace tamrix
