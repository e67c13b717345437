/*
 * Paints a banner with a gradient circle, two lines of text and a chevron, and acts as one button.
 * A left release inside it and an accessibility press through pressHost() both end in tapped();
 * what follows is left to the receiver.
 */
#include "features/chat_list/widgets/invites_banner.h"

#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/chat_list/widgets/chat_row_icons.h"
#include "widgets/desktop_affordance.h"
#include "widgets/glass/controls/glass_accessibility.h"

#include <QMouseEvent>
#include <QPainter>

namespace tamrix {

InvitesBanner::InvitesBanner(int count, QWidget* parent) : QWidget(parent), _count(count) {
  installGlassAccessibility();
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  DesktopAffordance::apply(this, QStringLiteral("Открыть запросы на общение"));
}

// The accessible name needs no refresh here, since paintedHostName() builds it from the current
// count on each call.
void InvitesBanner::setCount(int count) {
  if (count == _count) return;
  _count = count;
  update();
}

QString InvitesBanner::paintedHostName() const { return QStringLiteral("Запросы на общение. ") + subtitle(); }

void InvitesBanner::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintListGlassPanel(p, QRectF(rect()), 16, 0.15, s);
  // At the hinted 360 by 64 the padding leaves 332 by 40, just the height of the circle.
  const QRectF inner = QRectF(rect()).adjusted(14, 12, -14, -12);
  const QRectF circle(inner.left(), inner.center().y() - 20, 40, 40);
  p.setPen(Qt::NoPen);
  p.setBrush(diagonalGradient(circle, s.accent, s.accentViolet));
  p.drawEllipse(circle);
  // The mailbox: an envelope in white.
  const QRectF env = circle.adjusted(11, 13, -11, -13);
  p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(env, 2, 2);
  p.drawPolyline(QPolygonF{env.topLeft(), QPointF(env.center().x(), env.center().y() + 1), env.topRight()});
  const double left = circle.right() + 12;
  const QRectF chevron(inner.right() - 20, inner.center().y() - 10, 20, 20);
  // In a 360 px banner the text runs from 66 to 318, so w is 252; a very narrow banner gives 0
  // instead of a negative width.
  const double w = std::max(0.0, chevron.left() - 8 - left);
  p.setFont(glassFont(s, 15, 800));
  p.setPen(s.scheme.onSurface);
  p.drawText(QRectF(left, inner.center().y() - 20, w, 20), Qt::AlignLeft | Qt::AlignBottom,
             QStringLiteral("Запросы на общение"));
  p.setFont(glassFont(s, 13));
  p.setPen(s.scheme.onSurfaceVariant);
  p.drawText(QRectF(left, inner.center().y() + 2, w, 18), Qt::AlignLeft | Qt::AlignTop, subtitle());
  paintGlassIcon(p, GlassIcon::chevronRight, chevron, s.scheme.onSurfaceVariant);
}

void InvitesBanner::mouseReleaseEvent(QMouseEvent* event) {
  // Qt delivers the release to the widget that took the press even when the pointer has left it,
  // so this check lets a drag off the banner cancel the tap.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tapped();
}

}  // namespace tamrix
