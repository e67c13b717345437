/*
 * Keeps one child inside a margin and padding and paints the panel behind it. The setters store a
 * value and ask for a repaint; values left unset are taken from the glass style while painting, so
 * they follow the theme. `paintPanel` resolves the look, describes it in a key and hands both key
 * and drawing code to `_frame`, which keeps the painted layer. Whatever changes the picture has to
 * be part of that key.
 */
#include "widgets/glass/glass_container.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace tamrix {

GlassContainer::GlassContainer(QWidget* parent) : QWidget(parent), _layout(new QVBoxLayout(this)) {
  _layout->setSpacing(0);
  _applyMargins();
}

void GlassContainer::setChild(QWidget* child) {
  // Setting the same child again must stop here, or the code below would delete the widget it is
  // about to keep.
  if (_child == child) return;
  if (_child) {
    _layout->removeWidget(_child);
    // Deferred deletion lets a child be replaced from within one of its own event handlers.
    _child->deleteLater();
  }
  _child = child;
  if (child) _layout->addWidget(child);
}

void GlassContainer::setFillOpacity(double opacity) {
  _fillOpacity = opacity;
  update();
}

void GlassContainer::setCornerRadius(std::optional<double> radius) {
  _radius = radius;
  update();
}

void GlassContainer::setPadding(const QMargins& padding) {
  _padding = padding;
  _applyMargins();
}

void GlassContainer::setMargin(const QMargins& margin) {
  _margin = margin;
  _applyMargins();
}

void GlassContainer::setBorder(std::optional<GlassBorder> border) {
  _border = std::move(border);
  update();
}

void GlassContainer::setShadows(std::optional<std::vector<GlassShadow>> shadows) {
  _shadows = std::move(shadows);
  update();
}

void GlassContainer::setFillColors(std::optional<std::pair<QColor, QColor>> diagonalStops) {
  _fill = std::move(diagonalStops);
  update();
}

void GlassContainer::setOpaque(bool opaque) {
  if (_opaque == opaque) return;
  _opaque = opaque;
  update();
}

void GlassContainer::_applyMargins() {
  // Content sits inside both insets, the panel inside the margin alone: with margin 8 and padding
  // 16 the panel starts at 8 and the content at 24.
  _layout->setContentsMargins(_margin + _padding);
  update();
}

double GlassContainer::effectiveRadius() const {
  // A radius set to 0 is kept and gives square corners; a themed radius of 0 or less becomes 20.
  if (_radius) return *_radius;
  const double themed = glassStyleOf(this).cardRadius;
  return themed > 0 ? themed : 20;
}

QRectF GlassContainer::panelRect() const { return QRectF(rect()).marginsRemoved(QMarginsF(_margin)); }

GlassBorder GlassContainer::effectiveBorder() const {
  if (_border) return *_border;
  return {glassStyleOf(this).tamrixColors.glassOutline, 1.5};
}

std::vector<GlassShadow> GlassContainer::effectiveShadows() const {
  // An empty list counts as set and draws no shadow, while an unset one takes the theme's.
  if (_shadows) return *_shadows;
  const GlassStyle& s = glassStyleOf(this);
  if (s.effectiveReduceShadows()) return {{withAlpha(s.scheme.shadow, 0.08), {0, 6}, 10}};
  return {{withAlpha(s.scheme.shadow, 0.12), {0, 10}, 20}};
}

void GlassContainer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintPanel(painter);
}

void GlassContainer::paintPanel(QPainter& painter) {
  const GlassStyle& s = glassStyleOf(this);
  const QRectF panel = panelRect();
  if (panel.isEmpty()) return;
  const double radius = effectiveRadius();
  const std::vector<GlassShadow> shadows = effectiveShadows();
  // The default gradient ends at 60 % of its starting opacity: 0.15 fades to 0.09.
  const std::pair<QColor, QColor> fill = _fill
                                             ? *_fill
                                             : std::make_pair(withAlpha(s.tamrixColors.glassFill, _fillOpacity),
                                                              withAlpha(s.tamrixColors.glassFill, _fillOpacity * 0.6));
  const GlassBorder border = effectiveBorder();
  // Shadows, fill and border do not change from frame to frame: they are painted once into a
  // layer and copied, so a repaint of the panel (a hover, a neighbour's animation) rasterises no
  // path at all.
  QRectF extent = panel;
  // A value the drawing below reads but the key lacks would leave an outdated layer on screen
  // after it changes. The colours go in with their alpha.
  QString key = QStringLiteral("%1x%2/%3/%4,%5/%6,%7")
                    .arg(panel.width())
                    .arg(panel.height())
                    .arg(radius)
                    .arg(fill.first.rgba(), 0, 16)
                    .arg(fill.second.rgba(), 0, 16)
                    .arg(border.color.rgba(), 0, 16)
                    .arg(border.width);
  const QColor base = _opaque ? withAlpha(s.scheme.surface, 1.0) : QColor(Qt::transparent);
  key += QStringLiteral("/%1").arg(base.rgba(), 0, 16);
  for (const GlassShadow& sh : shadows) {
    // The layer must hold the shadow's full reach: blur 20 pads by 21, so with an offset of 10
    // down it extends 11 above the panel and 31 below.
    const double pad = std::ceil(std::max(0.0, sh.blur)) + 1;
    extent |= panel.adjusted(-pad, -pad, pad, pad).translated(sh.offset);
    key +=
        QStringLiteral("/%1:%2,%3:%4").arg(sh.color.rgba(), 0, 16).arg(sh.offset.x()).arg(sh.offset.y()).arg(sh.blur);
  }
  const QRect bounds = extent.toAlignedRect();
  // The panel's place inside its layer is part of the look when the panel sits off the pixel grid.
  key += QStringLiteral("/%1,%2").arg(panel.left() - bounds.left()).arg(panel.top() - bounds.top());
  _frame.paint(painter, bounds, key, [&](QPainter& p) {
    // The layer has its own origin, so the panel is shifted from widget to layer coordinates.
    const QRectF local = panel.translated(-bounds.topLeft());
    paintShadows(p, local, radius, shadows);
    const QPainterPath path = roundedPath(local, radius);
    if (base.alpha() > 0) p.fillPath(path, base);
    p.fillPath(path, diagonalGradient(local, fill.first, fill.second));
    if (border.width > 0 && border.color.alpha() > 0) {
      // A pen straddles its path, so moving in by half the width keeps the stroke inside the
      // panel: width 1.5 insets by 0.75, and radius 20 becomes 19.25.
      const double inset = border.width / 2;
      p.setPen(QPen(border.color, border.width));
      p.setBrush(Qt::NoBrush);
      p.drawPath(roundedPath(local.adjusted(inset, inset, -inset, -inset), radius - inset));
    }
  });
}

}  // namespace tamrix
