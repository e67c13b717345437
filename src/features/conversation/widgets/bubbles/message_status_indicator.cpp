/*
 * Draws a delivery-status icon straight onto the caller's painter and keeps no state between
 * calls. The status picks the shape, the frame carries the animation phases, and the checks take
 * their proportions from the box width. The helpers leave their own pen and brush set, so the main
 * entry point saves and restores the painter around them.
 */
#include "features/conversation/widgets/bubbles/message_status_indicator.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tamrix {

namespace {

// Vertical offsets are fractions of the width too, so the box is taken as square. At width 16 and
// dx 0 the stroke is 1.6 and runs (1.92, 8.8), (6.08, 12.48), (12.8, 4.48); below width 12 the
// stroke stays at 1.2.
void check(QPainter& painter, const QRectF& box, double dx, const QColor& color) {
  QPen pen(color, std::max(1.2, box.width() / 10));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const double w = box.width();
  QPainterPath path;
  path.moveTo(box.left() + dx + w * 0.12, box.top() + w * 0.55);
  path.lineTo(box.left() + dx + w * 0.38, box.top() + w * 0.78);
  path.lineTo(box.left() + dx + w * 0.80, box.top() + w * 0.28);
  painter.drawPath(path);
}

}  // namespace

QColor MessageStatusIndicator::readColorAt(double t) {
  // Out-of-range phases stop at the end colours. For example, t = 0.25 gives e = 0.125 and t =
  // 0.75 gives 0.875.
  t = std::clamp(t, 0.0, 1.0);
  // Ease-in-out quadratic.
  const double e = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
  const QColor from = FixedHues::grey();
  const QColor to = FixedColors::accentCyan();
  return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * e),
                          float(from.greenF() + (to.greenF() - from.greenF()) * e),
                          float(from.blueF() + (to.blueF() - from.blueF()) * e));
}

void MessageStatusIndicator::paintSpinner(QPainter& painter, const QRectF& box, const QColor& color, double spin) {
  QPen pen(color, 1.5);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus turns the 270°
  // arc clockwise: spin 0.25 starts it at -1440, a quarter turn. The 0.75 inset is half the
  // stroke, which keeps the line inside the box.
  painter.drawArc(box.adjusted(0.75, 0.75, -0.75, -0.75), int(-spin * 360 * 16), 270 * 16);
}

void MessageStatusIndicator::paint(QPainter& painter, const QRectF& box, MessageDisplayStatus status,
                                   const QColor& color, const QColor& errorColor, const StatusIndicatorFrame& frame) {
  painter.save();
  switch (status) {
    case MessageDisplayStatus::sending:
      paintSpinner(painter, box, color, frame.spin);
      break;
    case MessageDisplayStatus::sent:
      check(painter, box, 0, color);
      break;
    case MessageDisplayStatus::delivered:
      check(painter, box, -box.width() * 0.14, color);
      check(painter, box, box.width() * 0.14, color);
      break;
    case MessageDisplayStatus::read: {
      const QColor c = readColorAt(frame.readColor);
      check(painter, box, -box.width() * 0.14, c);
      check(painter, box, box.width() * 0.14, c);
      break;
    }
    case MessageDisplayStatus::failed:
      paintGlassIcon(painter, GlassIcon::errorOutline, box, errorColor);
      break;
  }
  painter.restore();
}

}  // namespace tamrix
