#include "features/conversation/widgets/media/circle_still_layer.h"

#include "features/conversation/widgets/media/hexagon_shadow.h"

#include <QCache>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace tamrix {

namespace {

int& madeCount() {
  static int made = 0;
  return made;
}

QCache<QString, QPixmap>& layers() {
  static QCache<QString, QPixmap> kept(CircleStillLayer::kBudgetBytes);
  return kept;
}

// The scale the layer lands at: the device's pixel ratio, or the transform of a render into an
// image of another ratio.
double landingRatio(const QPainter& painter) {
  const QTransform& device = painter.deviceTransform();
  double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  if (device.type() <= QTransform::TxScale && device.m11() > 0 && qFuzzyCompare(device.m11(), device.m22()))
    dpr = device.m11();
  return dpr;
}

}  // namespace

void CircleStillLayer::paint(QPainter& painter, const QRectF& box, bool mine, double cornerRadius,
                             const QString& picture, const MediaFramePainter::Content& still) {
  if (box.isEmpty()) return;
  const MediaFramePainter::Content content = picture.isEmpty() ? MediaFramePainter::Content() : still;
  const double dpr = landingRatio(painter);
  const QTransform& device = painter.deviceTransform();
  // The layer covers the shadow's reach round the box, widened to whole logical pixels; a box at a
  // fraction of a pixel keeps that fraction inside the layer, so the copy lands where direct
  // painting would have drawn.
  const double m = HexagonShadow::kMargin;
  const QRectF reach = box.adjusted(-m, -m, m, m);
  const QPoint origin(int(std::floor(reach.left())), int(std::floor(reach.top())));
  const QPointF fraction = reach.topLeft() - QPointF(origin);
  const QSize size(int(std::ceil(reach.right())) - origin.x(), int(std::ceil(reach.bottom())) - origin.y());
  const QRectF inLayer(box.topLeft() - QPointF(origin), box.size());
  const QString key = QStringLiteral("%1x%2|%3,%4|%5|%6|%7@%8")
                          .arg(box.width())
                          .arg(box.height())
                          .arg(fraction.x())
                          .arg(fraction.y())
                          .arg(mine ? 1 : 0)
                          .arg(cornerRadius)
                          .arg(picture)
                          .arg(dpr);
  QPixmap* layer = layers().object(key);
  if (!layer) {
    auto made = std::make_unique<QPixmap>((QSizeF(size) * dpr).toSize());
    made->setDevicePixelRatio(dpr);
    made->fill(Qt::transparent);
    {
      QPainter lp(made.get());
      lp.setRenderHints(painter.renderHints());
      MediaFramePainter::paintCircle(lp, inLayer, mine, cornerRadius, content);
    }
    ++madeCount();
    layer = made.get();
    const qint64 bytes = qint64(made->width()) * made->height() * 4;
    if (!layers().insert(key, made.release(), bytes)) {
      // Larger than the whole budget: drawn directly, as before.
      MediaFramePainter::paintCircle(painter, box, mine, cornerRadius, content);
      return;
    }
  }
  // Made at the device's scale: placed at whole device pixels it is a plain copy, the same with or
  // without smoothing, and without it the raster engine copies it the fast way.
  const QPointF at = device.map(QPointF(origin));
  const auto whole = [](qreal v) { return std::abs(v - std::round(v)) < 1e-6; };
  const bool wholePixels = device.type() <= QTransform::TxScale && qFuzzyCompare(device.m11(), dpr) &&
                           qFuzzyCompare(device.m22(), dpr) && whole(at.x()) && whole(at.y());
  const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
  if (wholePixels && smooth) painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawPixmap(origin, *layer);
  if (wholePixels && smooth) painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

int CircleStillLayer::layersMade() { return madeCount(); }

void CircleStillLayer::clear() { layers().clear(); }

}  // namespace tamrix
