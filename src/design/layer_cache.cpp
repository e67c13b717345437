#include "design/layer_cache.h"

#include <QPainter>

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
  const QString fullKey = key + QStringLiteral("|%1x%2@%3").arg(bounds.width()).arg(bounds.height()).arg(dpr);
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
  painter.drawPixmap(bounds.topLeft(), _current.pixmap);
}

}  // namespace tamrix
