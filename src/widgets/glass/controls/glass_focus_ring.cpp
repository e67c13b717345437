/*
 * Paints the focus ring as two nested outlines inside the control's shape: an accent band and,
 * directly within it, a thin contrast line. `paintFor` adds the focus check and takes the colours
 * from the widget's style, while `paint` draws unconditionally.
 */
#include "widgets/glass/controls/glass_focus_ring.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace tamrix {

bool GlassFocusRing::isShown(const QWidget* widget) { return widget && widget->hasFocus(); }

void GlassFocusRing::paint(QPainter& p, const QRectF& shape, double radius, const ColorTokens& colors, bool dark) {
  const FocusRingTokens t;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  // A pen is centred on its path, hence the half width: an inset of 2 and a width of 2 would put
  // the path 3 inside the shape. The radius shrinks by the same amount to keep the corners
  // concentric, and stops at zero.
  const double outer = t.inset + t.width / 2;
  const QRectF band = shape.adjusted(outer, outer, -outer, -outer);
  p.setPen(QPen(colors.accent, t.width));
  p.drawPath(roundedPath(band, std::max(0.0, radius - outer)));
  const double inner = t.inset + t.width + t.contrastWidth / 2;
  const QRectF line = shape.adjusted(inner, inner, -inner, -inner);
  p.setPen(QPen(withAlpha(dark ? Qt::black : Qt::white, 0.85), t.contrastWidth));
  p.drawPath(roundedPath(line, std::max(0.0, radius - inner)));
  p.restore();
}

void GlassFocusRing::paintFor(QPainter& p, const QWidget* widget, const QRectF& shape, double radius) {
  if (!isShown(widget)) return;
  const GlassStyle& s = glassStyleOf(widget);
  paint(p, shape, radius, s.tokens, s.dark);
}

}  // namespace tamrix
