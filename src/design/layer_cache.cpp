#include "design/layer_cache.h"

#include <QPainter>
#include <QWidget>

#include <cmath>
#include <utility>

namespace tamrix {

void LayerCache::paint(QPainter& painter, const QRect& bounds, const QString& key,
                       const std::function<void(QPainter&)>& paint) {
  if (bounds.isEmpty()) return;
  // The scale the layer lands at: the device's pixel ratio, or the transform of a render into an
  // image of another ratio (a widget drawn into a 2x screenshot reports its own ratio of 1).
  const QTransform& device = painter.deviceTransform();
  qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  if (device.type() <= QTransform::TxScale && device.m11() > 0 && qFuzzyCompare(device.m11(), device.m22()))
    dpr = device.m11();
  const QString fullKey = key + layerKey(bounds.size(), double(dpr));
  if (_current.key != fullKey && _previous.key == fullKey && !_previous.pixmap.isNull()) std::swap(_current, _previous);
  if (_current.pixmap.isNull() || fullKey != _current.key) {
    QPixmap layer((QSizeF(bounds.size()) * dpr).toSize());
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
      QPainter lp(&layer);
      lp.setRenderHint(QPainter::Antialiasing);
      paint(lp);
    }
    _previous = std::move(_current);
    _current = {fullKey, std::move(layer)};
    ++_rebuilds;
  }
  // The layer was made at the device's scale: placed at whole device pixels it is a plain copy,
  // the same with or without smoothing, and without it the raster engine copies it the fast way.
  const QPointF origin = device.map(QPointF(bounds.topLeft()));
  const auto whole = [](qreal v) { return std::abs(v - std::round(v)) < 1e-6; };
  const bool wholePixels = device.type() <= QTransform::TxScale && qFuzzyCompare(device.m11(), dpr) &&
                           qFuzzyCompare(device.m22(), dpr) && whole(origin.x()) && whole(origin.y());
  const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
  if (wholePixels && smooth) painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawPixmap(bounds.topLeft(), _current.pixmap);
  if (wholePixels && smooth) painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

void LayerCache::paintWidget(QPainter& painter, const QWidget& widget, const QString& key,
                             const std::function<void(QPainter&)>& paint) {
  const QPalette& palette = widget.palette();
  // The font by its hash: its key is written out anew on each call, and this runs on each paint.
  const QString full = key + layerKey(palette.cacheKey(), qHash(widget.font()), widget.layoutDirection(),
                                      widget.foregroundRole(), widget.backgroundRole());
  const QPainter::RenderHints hints = painter.renderHints();
  this->paint(painter, widget.rect(), full, [&](QPainter& layer) {
    layer.setRenderHints(layer.renderHints(), false);
    layer.setRenderHints(hints);
    layer.setFont(widget.font());
    layer.setPen(QPen(palette.brush(widget.foregroundRole()), 1));
    layer.setBackground(palette.brush(widget.backgroundRole()));
    layer.setLayoutDirection(widget.layoutDirection());
    paint(layer);
  });
}

}  // namespace tamrix
