#include "widgets/glass/liquid_glass_background.h"

#include "design/design_tokens.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "layout/parallax_shift.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {
constexpr double kGridSpacing = 48;
constexpr double kParallaxSteps = 8;
// The glow spots drift up to 6 px (times their depth), the grid up to 4 px at depth 0.05.
constexpr double kSpotShift = 6;
constexpr double kGridShift = 4;
constexpr double kGridDepth = 0.05;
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
  ++_lookRevision;
  _changed();
}

void LiquidGlassBackground::setImageDim(double dim) {
  if (_imageDim == dim) return;  // an unchanged look keeps its painted layers
  _imageDim = dim;
  ++_lookRevision;
  _changed();
}

void LiquidGlassBackground::setShowGlow(bool show) {
  if (_showGlow == show) return;  // an unchanged look keeps its painted layers
  _showGlow = show;
  ++_lookRevision;
  _changed();
}

void LiquidGlassBackground::setShowGrid(bool show) {
  if (_showGrid == show) return;  // an unchanged look keeps its painted layers
  _showGrid = show;
  ++_lookRevision;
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

size_t LiquidGlassBackground::_styleKey() const {
  const GlassStyle& s = glassStyleOf(this);
  return qHashMulti(0, s.dark, s.isLowQuality(), s.gridEnabled, s.scheme.background.rgba(), s.scheme.surface.rgba(),
                    s.scheme.primary.rgba(), s.scheme.secondary.rgba(), s.scheme.onSurface.rgba());
}

uint64_t LiquidGlassBackground::backdropRevision() const {
  // The style is part of the look: a theme switch, or the grid switched off, changes the backdrop
  // as well.
  return _revision * 1'000'003ULL ^ uint64_t(_styleKey());
}

QImage LiquidGlassBackground::renderBackdrop(const QRect& rect, qreal scale) const {
  // Any scale, a reduced one included: the blur behind glass is taken at a fraction of the size.
  QImage image((QSizeF(rect.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.scale(scale, scale);
  p.translate(-rect.topLeft());
  _paintLayers(p, QRectF(QPointF(0, 0), QSizeF(size())), scale);
  return image;
}

void LiquidGlassBackground::resizeEvent(QResizeEvent* event) {
  if (_child) _child->setGeometry(rect());
  if (_overlay) _overlay->setGeometry(rect());
  ++_revision;
  ++_lookRevision;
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
  if (!_parallaxEnabled && !_base.isNull()) {
    // Nothing drifts: the parts are of no use until parallax is on again.
    _base = QPixmap();
    _paintedSpots.clear();
  }
  if (_layers.size() != pixels || _layers.devicePixelRatio() != dpr || _layersRevision != revision) {
    // Painted over in place when the size holds: a drift step allocates nothing.
    if (_layers.size() != pixels) _layers = QPixmap(pixels);
    _layers.setDevicePixelRatio(dpr);
    _layers.fill(Qt::black);  // opaque, so each repaint is a plain copy rather than a blend
    QPainter lp(&_layers);
    // The parts are kept from the first step of a drift on: until the pointer moves, a window that
    // may drift holds no more pictures than one that cannot.
    if (_parallaxEnabled && !_parallaxOffset.isNull())
      _composeLayers(lp, dpr);
    else
      _paintLayers(lp, QRectF(rect()), dpr);
    lp.end();
    _layersRevision = revision;
    ++_layersRebuilds;
  }
  p.drawPixmap(0, 0, _layers);
}

std::vector<LiquidGlassBackground::Spot> LiquidGlassBackground::_spots(const QRectF& area) const {
  if (!_showGlow) return {};
  const GlassStyle& s = glassStyleOf(this);
  std::vector<Spot> spots{{area.topLeft(), 1.1, withAlpha(s.scheme.primary, s.dark ? 0.10 : 0.18), -0.15},
                          {area.bottomRight(), 1.2, withAlpha(s.scheme.secondary, s.dark ? 0.09 : 0.16), -0.10}};
  if (!s.dark) spots.push_back({area.center(), 0.8, withAlpha(Qt::white, 0.40), -0.12});
  return spots;
}

QPointF LiquidGlassBackground::_drift(double depth, double maxShift, double shortest, qreal dpr) const {
  if (!_parallaxEnabled || _parallaxOffset.isNull() || dpr <= 0) return {};
  const QPointF shift = parallaxShift(_parallaxOffset, maxShift, depth, shortest);
  return QPointF(std::round(shift.x() * dpr) / dpr, std::round(shift.y() * dpr) / dpr);
}

void LiquidGlassBackground::_paintLayers(QPainter& p, const QRectF& area, qreal dpr) const {
  p.setRenderHint(QPainter::Antialiasing);
  // 1. Base: the picture, covering and top-aligned, under its veil; else the tinted gradient.
  _paintBase(p, area);
  const double shortest = std::min(area.width(), area.height());
  // 2. Glow spots.
  for (const Spot& spot : _spots(area)) {
    QRadialGradient rg(spot.centre + _drift(spot.depth, kSpotShift, shortest, dpr), spot.radiusFactor * shortest);
    rg.setColorAt(0, spot.color);
    rg.setColorAt(1, withAlpha(spot.color, 0));
    p.fillRect(area, rg);
  }
  // 3. Grid.
  _paintGrid(p, area, _drift(kGridDepth, kGridShift, shortest, dpr));
}

void LiquidGlassBackground::_composeLayers(QPainter& p, qreal dpr) const {
  const QRectF area(rect());
  const double shortest = std::min(area.width(), area.height());
  const QSize pixels = (area.size() * dpr).toSize();
  const uint64_t look = qHashMulti(0, _lookRevision, _styleKey(), pixels.width(), pixels.height(), dpr);
  if (_base.isNull() || _partsLook != look) {
    QPixmap base(pixels);
    base.setDevicePixelRatio(dpr);
    base.fill(Qt::black);
    {
      QPainter bp(&base);
      bp.setRenderHint(QPainter::Antialiasing);
      _paintBase(bp, area);
    }
    _base = base;
    _paintedSpots.clear();
    for (const Spot& spot : _spots(area)) {
      // The spot is transparent beyond its radius: only the box of its circle is kept, widened by
      // the farthest it can drift (the size factor is at most 1.4).
      const double radius = spot.radiusFactor * shortest;
      const double reach = std::ceil(kSpotShift * std::abs(spot.depth) * 1.4) + 1;
      const QRectF box = QRectF(spot.centre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius))
                             .intersected(area.adjusted(-reach, -reach, reach, reach));
      const QRect device = QRectF(box.topLeft() * dpr, box.size() * dpr).toAlignedRect();
      if (device.isEmpty()) continue;
      QImage image(device.size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      {
        QPainter sp(&image);
        sp.setRenderHint(QPainter::Antialiasing);
        sp.translate(-device.topLeft());
        sp.scale(dpr, dpr);
        QRadialGradient rg(spot.centre, radius);
        rg.setColorAt(0, spot.color);
        rg.setColorAt(1, withAlpha(spot.color, 0));
        sp.fillRect(QRectF(QPointF(device.topLeft()) / dpr, QSizeF(device.size()) / dpr), rg);
      }
      image.setDevicePixelRatio(dpr);
      _paintedSpots.push_back({std::move(image), device.topLeft(), spot.depth});
    }
    _partsLook = look;
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.drawPixmap(0, 0, _base);
  // Whole device pixels apart from where they were painted: plain copies, the same pixels a fill
  // at the moved centre gives.
  for (const PaintedSpot& spot : _paintedSpots) {
    const QPointF drift = _drift(spot.depth, kSpotShift, shortest, dpr);
    p.drawImage(QPointF(spot.devicePosition) / dpr + drift, spot.image);
  }
  _paintGrid(p, area, _drift(kGridDepth, kGridShift, shortest, dpr));
}

void LiquidGlassBackground::_paintBase(QPainter& p, const QRectF& area) const {
  const GlassStyle& s = glassStyleOf(this);
  if (!_image.isNull()) {
    const QSizeF scaled = QSizeF(_image.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(area.left() + (area.width() - scaled.width()) / 2, area.top(), scaled.width(), scaled.height());
    p.fillRect(area, Qt::black);
    p.drawImage(target, _image);
    p.fillRect(area, withAlpha(Qt::black, std::clamp(_imageDim, 0.0, 1.0)));
    return;
  }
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

void LiquidGlassBackground::_paintGrid(QPainter& p, const QRectF& area, const QPointF& drift) const {
  if (!gridPermitted()) return;
  const GlassStyle& s = glassStyleOf(this);
  const QColor line = withAlpha(s.scheme.onSurface, s.dark ? 0.04 : 0.06);
  // Drawn as lines each time rather than kept as a picture of the window's size: a few dozen
  // crisp lines cost less to draw than a translucent full-window image does to blend, and keep
  // no megabytes for as long as the window lives.
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.translate(area.topLeft() + drift);
  p.setPen(QPen(line, 1));
  for (double x : gridLines(area.width())) p.drawLine(QPointF(x + 0.5, 0), QPointF(x + 0.5, area.height()));
  for (double y : gridLines(area.height())) p.drawLine(QPointF(0, y + 0.5), QPointF(area.width(), y + 0.5));
  p.restore();
}

}  // namespace tamrix
