/*
 * Paints a round button whose shadow and glow spill past the circle, so the widget is larger than
 * the disc the user sees. The size hint and the painting each derive the circle from the same
 * diameter and style scale, and have to change together. A click runs the callback handed over at
 * construction, if there is one.
 */
#include "features/calls/screens/history/floating_circle_button.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QPainter>
#include <QRadialGradient>

namespace tamrix {

namespace {

constexpr double kDiameter = 72;
// Room around the circle for its glow and shadow.
constexpr double kHalo = 18;

}  // namespace

FloatingCircleButton::FloatingCircleButton(GlassIcon icon, const QColor& color, const QString& name, bool isPrimary,
                                           std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _color(color), _primary(isPrimary) {
  setAccessibleName(name);
  setToolTip(name);
  setCursor(Qt::PointingHandCursor);
  GlassKeyActivation::install(this);
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

// At scale 1 this gives 72 + 2 * 18 = 108, the button size that the quick call modal counts on in
// its own size hint.
QSize FloatingCircleButton::sizeHint() const {
  const double d = kDiameter * glassStyleOf(this).buttonScale + 2 * kHalo;
  return {int(d), int(d)};
}

void FloatingCircleButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double d = kDiameter * glassStyleOf(this).buttonScale;
  const QRectF circle((width() - d) / 2, (height() - d) / 2, d, d);
  // Shadow below, then the glow in the button's colour.
  QRadialGradient shadow(circle.center() + QPointF(0, 6), d / 2 + 12);
  shadow.setColorAt(0.7, withAlpha(Qt::black, 0.3));
  shadow.setColorAt(1, Qt::transparent);
  p.setPen(Qt::NoPen);
  p.setBrush(shadow);
  // Covers the same disc as the gradient, d + 24 across and 6 lower than the circle. With d = 72
  // it ends 36 + 18 below the centre, which uses up the halo exactly.
  p.drawEllipse(circle.adjusted(-12, -6, 12, 18));
  const double spread = _primary ? 4 : 2, blur = _primary ? 24 : 16;
  QRadialGradient glow(circle.center(), d / 2 + spread + blur / 2);
  // The first stop lies on the circle's edge, so the fade begins there: 36 / 52, about 0.69, for a
  // primary button with d = 72.
  glow.setColorAt((d / 2) / (d / 2 + spread + blur / 2), withAlpha(_color, _primary ? 0.6 : 0.4));
  glow.setColorAt(1, Qt::transparent);
  p.setBrush(glow);
  p.drawEllipse(circle.center(), d / 2 + spread + blur / 2, d / 2 + spread + blur / 2);
  QLinearGradient fill(circle.topLeft(), circle.bottomRight());
  fill.setColorAt(0, withAlpha(_color, 0.9));
  fill.setColorAt(1, withAlpha(_color, 0.7));
  p.setBrush(fill);
  p.drawEllipse(circle);
  const double icon = d * 0.45;
  paintGlassIcon(p, _icon, QRectF(circle.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)), Qt::white);
  GlassFocusRing::paintFor(p, this, circle, d / 2);
}

}  // namespace tamrix
