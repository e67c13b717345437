/*
 * Draws the permission symbols as vector strokes that scale to any size and take their colour from
 * the theme. The widget fixes its size once, from the symbol size and the badge flag, and
 * paintEvent then places the symbol's box and hands the drawing to the static paint. That function
 * needs no widget, so it can draw on any painter.
 */
#include "widgets/permissions/permission_symbol.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QPainter>
#include <QPainterPath>

namespace tamrix {

PermissionSymbol::PermissionSymbol(Shape shape, double size, bool badge, QWidget* parent)
    : QWidget(parent), _shape(shape), _size(size), _badge(badge) {
  setFixedSize(sizeHint());
}

QSize PermissionSymbol::sizeHint() const {
  // A badge takes 1.8 times the symbol, with fractions cut off: 20 gives 36, and 22 gives 39.6,
  // hence 39. Without a badge, 28 stays 28.
  const int side = int(_badge ? _size * 1.8 : _size);
  return {side, side};
}

void PermissionSymbol::paint(QPainter& p, Shape shape, const QRectF& box, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Coordinates below are on a 24 by 24 grid, scaled by the box's width alone, so the box should
  // be square. A box 20 wide gives u = 0.833, and the pen of 2 units becomes about 1.67 px. The
  // translation precedes the scaling, otherwise the box's offset would be scaled too.
  const double u = box.width() / 24.0;
  p.translate(box.topLeft());
  p.scale(u, u);
  QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (shape) {
    case Shape::shield: {
      QPainterPath path;
      path.moveTo(12, 2.5);
      path.lineTo(20, 5.5);
      path.cubicTo(20, 13, 17, 18.5, 12, 21.5);
      path.cubicTo(7, 18.5, 4, 13, 4, 5.5);
      path.closeSubpath();
      p.drawPath(path);
      QPainterPath tick;
      tick.moveTo(8.5, 12);
      tick.lineTo(11, 14.5);
      tick.lineTo(15.5, 9.5);
      p.drawPath(tick);
      break;
    }
    case Shape::bell: {
      QPainterPath path;
      path.moveTo(5, 17);
      path.lineTo(19, 17);
      path.cubicTo(17.5, 15.5, 17.5, 13.5, 17.5, 11);
      path.cubicTo(17.5, 7.5, 15.2, 5, 12, 5);
      path.cubicTo(8.8, 5, 6.5, 7.5, 6.5, 11);
      path.cubicTo(6.5, 13.5, 6.5, 15.5, 5, 17);
      path.closeSubpath();
      p.drawPath(path);
      p.drawLine(QPointF(12, 3), QPointF(12, 5));
      // Qt counts arc angles in sixteenths of a degree. Starting at 180 and sweeping 180
      // counter-clockwise draws the lower half of the ellipse, under the bell's rim.
      p.drawArc(QRectF(10, 17.5, 4, 3.5), 180 * 16, 180 * 16);
      break;
    }
    case Shape::microphone: {
      p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
      QPainterPath cup;
      cup.moveTo(6, 11);
      cup.cubicTo(6, 14.5, 8.7, 17, 12, 17);
      cup.cubicTo(15.3, 17, 18, 14.5, 18, 11);
      p.drawPath(cup);
      p.drawLine(QPointF(12, 17), QPointF(12, 20.5));
      p.drawLine(QPointF(8.5, 20.5), QPointF(15.5, 20.5));
      break;
    }
    case Shape::videoCamera: {
      p.drawRoundedRect(QRectF(3, 7, 12, 10), 2, 2);
      QPainterPath lens;
      lens.moveTo(15, 10.5);
      lens.lineTo(21, 7.5);
      lens.lineTo(21, 16.5);
      // The outline stays open on the left, because the body's right edge at 3 + 12 = 15 already
      // closes it.
      lens.lineTo(15, 13.5);
      p.drawPath(lens);
      break;
    }
  }
  p.restore();
}

void PermissionSymbol::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const GlassStyle& s = glassStyleOf(this);
  QRectF box(QPointF(0, 0), QSizeF(_size, _size));
  if (_badge) {
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(s.scheme.primary, 0.14));
    p.drawEllipse(rect());
    // Centring uses QRectF because the centre of an integer QRect is rounded. For size 20 in a
    // badge of 36 the centre is 18, and the box runs from 8 to 28.
    box.moveCenter(QRectF(rect()).center());
  }
  paint(p, _shape, box, s.scheme.primary);
}

}  // namespace tamrix
