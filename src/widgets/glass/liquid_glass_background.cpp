#include "widgets/glass/liquid_glass_background.h"

#include "design/design_tokens.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "layout/parallax_shift.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {
constexpr double kGridSpacing = 48;
constexpr double kParallaxSteps = 8;
}  // namespace

LiquidGlassBackground::LiquidGlassBackground(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
}

void LiquidGlassBackground::setChild(QWidget* child) {
  if (_child) _child->deleteLater();
  _child = child;
  if (child) {
    child->setParent(this);
    child->setGeometry(rect());
    child->show();
  }
}

void LiquidGlassBackground::setOverlay(QWidget* overlay) {
  if (_overlay) _overlay->deleteLater();
  _overlay = overlay;
  if (overlay) {
    overlay->setParent(this);
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setGeometry(rect());
    overlay->show();
    if (_child) _child->raise();
  }
}

void LiquidGlassBackground::setBackgroundImage(const QImage& image) {
  _image = image;
  _changed();
}

void LiquidGlassBackground::setImageDim(double dim) {
  if (_imageDim == dim) return;  // an unchanged look keeps its painted layers
  _imageDim = dim;
  _changed();
}

void LiquidGlassBackground::setShowGlow(bool show) {
  if (_showGlow == show) return;  // an unchanged look keeps its painted layers
  _showGlow = show;
  _changed();
}

void LiquidGlassBackground::setShowGrid(bool show) {
  if (_showGrid == show) return;  // an unchanged look keeps its painted layers
  _showGrid = show;
  _changed();
}

void LiquidGlassBackground::setParallaxEnabled(bool enabled) {
  if (_parallaxEnabled == enabled) return;  // an unchanged look keeps its painted layers
  _parallaxEnabled = enabled;
  _changed();
}

void LiquidGlassBackground::setParallaxOffset(const QPointF& offset) {
  // The drift is a pixel or two at most: offsets are kept in steps of an eighth, so the layers are
  // painted again only when the pointer moves into another step, not on every pointer event.
  const QPointF bucketed(std::round(offset.x() * kParallaxSteps) / kParallaxSteps,
                         std::round(offset.y() * kParallaxSteps) / kParallaxSteps);
  if (bucketed == _parallaxOffset) return;
  _parallaxOffset = bucketed;
  if (_parallaxEnabled) _changed();
}

void LiquidGlassBackground::_changed() {
  ++_revision;
  update();
}

bool LiquidGlassBackground::gridPermitted() const {
  const GlassStyle& s = glassStyleOf(this);
  return _showGrid && !s.isLowQuality() && s.gridEnabled;
}

int LiquidGlassBackground::glowSpotCount() const {
  if (!_showGlow) return 0;
  return glassStyleOf(this).dark ? 2 : 3;
}

std::vector<double> LiquidGlassBackground::gridLines(double extent) {
  std::vector<double> lines;
  for (double x = 0; x <= extent; x += kGridSpacing) lines.push_back(x);
  return lines;
}

uint64_t LiquidGlassBackground::backdropRevision() const {
  // The style is part of the look: a theme switch changes the backdrop as well.
  const GlassStyle& s = glassStyleOf(this);
  const uint64_t styleKey = uint64_t(s.scheme.background.rgba()) ^ (uint64_t(s.scheme.primary.rgba()) << 32) ^
                            (uint64_t(s.dark) << 63) ^ (uint64_t(s.isLowQuality()) << 62);
  return _revision * 1'000'003ULL ^ styleKey;
}

QImage LiquidGlassBackground::renderBackdrop(const QRect& rect, qreal scale) const {
  // Any scale, a reduced one included: the blur behind glass is taken at a fraction of the size.
  QImage image((QSizeF(rect.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.scale(scale, scale);
  p.translate(-rect.topLeft());
  _paintLayers(p, QRectF(QPointF(0, 0), QSizeF(size())));
  return image;
}

void LiquidGlassBackground::resizeEvent(QResizeEvent* event) {
  if (_child) _child->setGeometry(rect());
  if (_overlay) _overlay->setGeometry(rect());
  ++_revision;
  QWidget::resizeEvent(event);
}

void LiquidGlassBackground::mouseMoveEvent(QMouseEvent* event) {
  // At most one offset per 33 ms, as the pointer moves over the window.
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  if (_parallaxEnabled && now - _lastPointerMs >= 33) {
    _lastPointerMs = now;
    QPointF offset;
    const QWidget* window = this->window();
    if (parallaxOffsetFor(mapTo(window, event->position()), window->width(), window->height(), &offset)) {
      setParallaxOffset(offset);
    }
  }
  QWidget::mouseMoveEvent(event);
}

void LiquidGlassBackground::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // At the pixel ratio the layers land at: the device's, or the transform of a render into an
  // image of another ratio.
  const QTransform& device = p.deviceTransform();
  qreal dpr = p.device()->devicePixelRatioF();
  if (device.type() <= QTransform::TxScale && device.m11() > 0 && qFuzzyCompare(device.m11(), device.m22()))
    dpr = device.m11();
  const QSize pixels = (QSizeF(size()) * dpr).toSize();
  const uint64_t revision = backdropRevision();
  if (_layers.size() != pixels || _layers.devicePixelRatio() != dpr || _layersRevision != revision) {
    QPixmap layers(pixels);
    layers.setDevicePixelRatio(dpr);
    layers.fill(Qt::black);  // opaque, so each repaint is a plain copy rather than a blend
    QPainter lp(&layers);
    _paintLayers(lp, QRectF(rect()));
    lp.end();
    _layers = layers;
    _layersRevision = revision;
    ++_layersRebuilds;
  }
  p.drawPixmap(0, 0, _layers);
}

void LiquidGlassBackground::_paintLayers(QPainter& p, const QRectF& area) const {
  const GlassStyle& s = glassStyleOf(this);
  p.setRenderHint(QPainter::Antialiasing);
  // 1. Base: the picture, covering and top-aligned, under its veil; else the tinted gradient.
  if (!_image.isNull()) {
    const QSizeF scaled = QSizeF(_image.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(area.left() + (area.width() - scaled.width()) / 2, area.top(), scaled.width(), scaled.height());
    p.fillRect(area, Qt::black);
    p.drawImage(target, _image);
    p.fillRect(area, withAlpha(Qt::black, std::clamp(_imageDim, 0.0, 1.0)));
  } else {
    QLinearGradient g(area.topLeft(), area.bottomRight());
    if (s.dark) {
      const QColor bg = s.scheme.background;
      const QColor surf = s.scheme.surface;
      auto mix = [](const QColor& a, const QColor& b, double t) {
        return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                                a.blueF() + (b.blueF() - a.blueF()) * t, 1.0);
      };
      g.setColorAt(0, bg);
      g.setColorAt(1.0 / 3, mix(surf, bg, 0.35));
      g.setColorAt(2.0 / 3, withAlpha(s.scheme.primary, 0.05));
      g.setColorAt(1, withAlpha(s.scheme.secondary, 0.04));
      p.fillRect(area, bg);  // the translucent stops sit on the background colour
    } else {
      const auto stops = FixedColors::lightBackgroundStops();
      g.setColorAt(0, stops[0]);
      g.setColorAt(1.0 / 3, stops[1]);
      g.setColorAt(2.0 / 3, stops[2]);
      g.setColorAt(1, stops[3]);
    }
    p.fillRect(area, g);
  }
  const double shortest = std::min(area.width(), area.height());
  auto shift = [&](double depth, double maxShift) {
    if (!_parallaxEnabled || _parallaxOffset.isNull()) return QPointF();
    return parallaxShift(_parallaxOffset, maxShift, depth, shortest);
  };
  // 2. Glow spots.
  if (_showGlow) {
    auto spot = [&](QPointF centre, double radiusFactor, QColor color, double depth) {
      centre += shift(depth, 6);
      QRadialGradient rg(centre, radiusFactor * shortest);
      rg.setColorAt(0, color);
      rg.setColorAt(1, withAlpha(color, 0));
      p.fillRect(area, rg);
    };
    spot(area.topLeft(), 1.1, withAlpha(s.scheme.primary, s.dark ? 0.10 : 0.18), -0.15);
    spot(area.bottomRight(), 1.2, withAlpha(s.scheme.secondary, s.dark ? 0.09 : 0.16), -0.10);
    if (!s.dark) spot(area.center(), 0.8, withAlpha(Qt::white, 0.40), -0.12);
  }
  // 3. Grid.
  if (gridPermitted()) {
    const QColor line = withAlpha(s.scheme.onSurface, s.dark ? 0.04 : 0.06);
    const QSize gridSize = area.size().toSize() + QSize(1, 1);
    if (_grid.isNull() || _gridColor != line || _grid.size() != gridSize) {
      QPixmap grid(gridSize);
      grid.fill(Qt::transparent);
      QPainter gp(&grid);
      gp.setPen(QPen(line, 1));
      for (double x : gridLines(area.width())) gp.drawLine(QPointF(x + 0.5, 0), QPointF(x + 0.5, area.height()));
      for (double y : gridLines(area.height())) gp.drawLine(QPointF(0, y + 0.5), QPointF(area.width(), y + 0.5));
      _grid = grid;
      _gridColor = line;
    }
    p.drawPixmap(area.topLeft() + shift(0.05, 4), _grid);
  }
}

}  // namespace tamrix
