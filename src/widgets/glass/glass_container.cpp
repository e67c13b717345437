#include "widgets/glass/glass_container.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tamrix {

GlassContainer::GlassContainer(QWidget* parent) : QWidget(parent), _layout(new QVBoxLayout(this)) {
  _layout->setSpacing(0);
  _applyMargins();
}

void GlassContainer::setChild(QWidget* child) {
  if (_child == child) return;
  if (_child) {
    _layout->removeWidget(_child);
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

void GlassContainer::_applyMargins() {
  _layout->setContentsMargins(_margin + _padding);
  update();
}

double GlassContainer::effectiveRadius() const {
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
  painter.setRenderHint(QPainter::Antialiasing);
  paintShadows(painter, panel, radius, effectiveShadows());
  const QPainterPath path = roundedPath(panel, radius);
  if (_fill) {
    painter.fillPath(path, diagonalGradient(panel, _fill->first, _fill->second));
  } else {
    painter.fillPath(path, diagonalGradient(panel, withAlpha(s.tamrixColors.glassFill, _fillOpacity),
                                            withAlpha(s.tamrixColors.glassFill, _fillOpacity * 0.6)));
  }
  const GlassBorder border = effectiveBorder();
  if (border.width > 0 && border.color.alpha() > 0) {
    const double inset = border.width / 2;
    painter.setPen(QPen(border.color, border.width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedPath(panel.adjusted(inset, inset, -inset, -inset), radius - inset));
  }
}

}  // namespace tamrix
