/*
 * Draws small line icons with painter primitives, so they scale to any box and take any colour.
 * `shapeOf` maps a glyph to a shape, and `paint` strokes that shape with coordinates given as
 * fractions of a centred square. Callers can also name a shape directly, which is the way to the
 * success and close icons, as no glyph maps to them.
 */
#include "widgets/notifications/icon_painter.h"

#include <QPainter>
#include <QPainterPath>

namespace tamrix {

IconPainter::Shape IconPainter::shapeOf(const IconGlyph& g) {
  if (g == BannerIcons::infoOutline) return Shape::info;
  if (g == BannerIcons::warningAmberOutlined) return Shape::warning;
  if (g == BannerIcons::errorOutline) return Shape::error;
  if (g == BannerIcons::campaignOutlined) return Shape::campaign;
  if (g == BannerIcons::devicesOtherOutlined) return Shape::devices;
  if (g == BannerIcons::fingerprint) return Shape::fingerprint;
  if (g == BannerIcons::howToVoteOutlined) return Shape::vote;
  if (g == BannerIcons::localOfferOutlined) return Shape::offer;
  if (g == BannerIcons::notificationsOffOutlined) return Shape::notificationsOff;
  if (g == BannerIcons::timerOutlined) return Shape::timer;
  if (g == BannerIcons::vpnLockOutlined) return Shape::vpnLock;
  // A glyph without a drawing of its own still gets a visible icon, a circle with a dot.
  return Shape::generic;
}

void IconPainter::paint(QPainter& p, Shape shape, const QRectF& box, const QColor& color) {
  // Paired with the restore at the end, so the caller's pen, brush and render hints survive; each
  // case must therefore leave through `break`.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  // The largest centred square keeps the proportions in an oblong box: 20 x 16 gives s = 16 with 2
  // px free on the left and right.
  const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
  // The stroke grows with the icon but never falls below 1: a side of 16 gives about 1.33, while a
  // side of 10 would give 0.83 and is raised to 1.
  const double w = std::max(1.0, s / 12.0);
  QPen pen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF inner = r.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1);
  const QPointF c = r.center();
  // Dots are filled and have no outline, unlike the strokes, so the helper saves and restores the
  // painter to keep the pen and empty brush for whatever follows. The diameter is 1.4 stroke
  // widths, so a dot reads slightly heavier than a line.
  auto dot = [&](QPointF at) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(at, w * 0.7, w * 0.7);
    p.restore();
  };
  switch (shape) {
    // Info has its dot above the stem and error has it below; the two icons otherwise share the
    // same circle.
    case Shape::info:
      p.drawEllipse(inner);
      p.drawLine(QPointF(c.x(), c.y() - s * 0.02), QPointF(c.x(), c.y() + s * 0.22));
      dot(QPointF(c.x(), c.y() - s * 0.2));
      break;
    case Shape::error:
      p.drawEllipse(inner);
      p.drawLine(QPointF(c.x(), c.y() - s * 0.22), QPointF(c.x(), c.y() + s * 0.04));
      dot(QPointF(c.x(), c.y() + s * 0.2));
      break;
    // The triangle is wider than `inner`, and its mark sits low because the shape is narrow at the
    // top.
    case Shape::warning: {
      QPainterPath tri;
      tri.moveTo(c.x(), r.top() + s * 0.1);
      tri.lineTo(r.right() - s * 0.06, r.bottom() - s * 0.14);
      tri.lineTo(r.left() + s * 0.06, r.bottom() - s * 0.14);
      tri.closeSubpath();
      p.drawPath(tri);
      p.drawLine(QPointF(c.x(), c.y() - s * 0.12), QPointF(c.x(), c.y() + s * 0.12));
      dot(QPointF(c.x(), c.y() + s * 0.25));
      break;
    }
    case Shape::success:
      p.drawEllipse(inner);
      p.drawPolyline(QPolygonF({QPointF(c.x() - s * 0.18, c.y()), QPointF(c.x() - s * 0.05, c.y() + s * 0.13),
                                QPointF(c.x() + s * 0.2, c.y() - s * 0.13)}));
      break;
    case Shape::campaign: {
      QPainterPath horn;
      horn.moveTo(r.left() + s * 0.15, c.y() - s * 0.12);
      horn.lineTo(r.left() + s * 0.35, c.y() - s * 0.12);
      horn.lineTo(r.left() + s * 0.65, c.y() - s * 0.3);
      horn.lineTo(r.left() + s * 0.65, c.y() + s * 0.3);
      horn.lineTo(r.left() + s * 0.35, c.y() + s * 0.12);
      horn.lineTo(r.left() + s * 0.15, c.y() + s * 0.12);
      horn.closeSubpath();
      p.drawPath(horn);
      p.drawLine(QPointF(r.left() + s * 0.78, c.y()), QPointF(r.left() + s * 0.9, c.y()));
      break;
    }
    case Shape::offer: {
      QPainterPath tag;
      tag.moveTo(r.left() + s * 0.15, r.top() + s * 0.15);
      tag.lineTo(r.left() + s * 0.5, r.top() + s * 0.15);
      tag.lineTo(r.right() - s * 0.12, c.y() + s * 0.05);
      tag.lineTo(c.x() + s * 0.05, r.bottom() - s * 0.12);
      tag.lineTo(r.left() + s * 0.15, r.top() + s * 0.5);
      tag.closeSubpath();
      p.drawPath(tag);
      dot(QPointF(r.left() + s * 0.32, r.top() + s * 0.32));
      break;
    }
    case Shape::notificationsOff: {
      QPainterPath bell;
      bell.moveTo(r.left() + s * 0.22, r.bottom() - s * 0.28);
      // Two mirrored curves meet at the top centre, and closing the path draws the bell's straight
      // lower edge.
      bell.cubicTo(r.left() + s * 0.3, r.top() + s * 0.5, r.left() + s * 0.28, r.top() + s * 0.18, c.x(),
                   r.top() + s * 0.18);
      bell.cubicTo(r.right() - s * 0.28, r.top() + s * 0.18, r.right() - s * 0.3, r.top() + s * 0.5,
                   r.right() - s * 0.22, r.bottom() - s * 0.28);
      bell.closeSubpath();
      p.drawPath(bell);
      p.drawLine(QPointF(c.x() - s * 0.08, r.bottom() - s * 0.16), QPointF(c.x() + s * 0.08, r.bottom() - s * 0.16));
      // The slash from corner to corner is what marks the bell as switched off, so it goes over
      // the finished outline.
      p.drawLine(r.topLeft() + QPointF(s * 0.14, s * 0.14), r.bottomRight() - QPointF(s * 0.14, s * 0.14));
      break;
    }
    case Shape::timer:
      // The circle is centred 0.06 s below the middle to leave room for the button on top; the
      // hand starts at that lowered centre.
      p.drawEllipse(QRectF(c.x() - s * 0.34, c.y() - s * 0.28, s * 0.68, s * 0.68));
      p.drawLine(QPointF(c.x(), c.y() + s * 0.06), QPointF(c.x(), c.y() - s * 0.14));
      p.drawLine(QPointF(c.x() - s * 0.1, r.top() + s * 0.08), QPointF(c.x() + s * 0.1, r.top() + s * 0.08));
      break;
    case Shape::devices:
      // Both outlines end at 0.78 s from the top (0.22 + 0.56 and 0.36 + 0.42), so the two devices
      // stand on one line.
      p.drawRoundedRect(QRectF(r.left() + s * 0.1, r.top() + s * 0.22, s * 0.5, s * 0.56), w, w);
      p.drawRoundedRect(QRectF(r.left() + s * 0.66, r.top() + s * 0.36, s * 0.24, s * 0.42), w, w);
      break;
    case Shape::fingerprint:
      // Concentric arcs with radii of 0.12, 0.24 and 0.36 s, each running 220 degrees from 20 to
      // 240, which leaves the lower right open.
      for (int i = 1; i <= 3; ++i) {
        const double rad = s * 0.12 * i;
        p.drawArc(QRectF(c.x() - rad, c.y() - rad, 2 * rad, 2 * rad), 20 * 16, 220 * 16);
      }
      break;
    case Shape::vote:
      p.drawRect(QRectF(r.left() + s * 0.15, c.y(), s * 0.7, s * 0.35));
      p.drawPolyline(
          QPolygonF({QPointF(c.x() - s * 0.12, c.y() - s * 0.15), QPointF(c.x() - s * 0.02, c.y() - s * 0.05),
                     QPointF(c.x() + s * 0.16, c.y() - s * 0.28)}));
      break;
    case Shape::vpnLock:
      p.drawEllipse(QRectF(r.left() + s * 0.1, r.top() + s * 0.25, s * 0.6, s * 0.6));
      p.drawRect(QRectF(r.right() - s * 0.36, r.top() + s * 0.12, s * 0.26, s * 0.2));
      break;
    case Shape::close:
      // The inset adds up to 0.22 of the side, so in a 14 px box the strokes start about 3 px from
      // each edge.
      p.drawLine(inner.topLeft() + QPointF(s * 0.12, s * 0.12), inner.bottomRight() - QPointF(s * 0.12, s * 0.12));
      p.drawLine(inner.topRight() + QPointF(-s * 0.12, s * 0.12), inner.bottomLeft() + QPointF(s * 0.12, -s * 0.12));
      break;
    case Shape::generic:
      p.drawEllipse(inner);
      dot(c);
      break;
  }
  p.restore();
}

}  // namespace tamrix
