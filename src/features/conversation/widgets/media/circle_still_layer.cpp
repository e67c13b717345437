#include "features/conversation/widgets/media/circle_still_layer.h"

#include "features/conversation/widgets/media/hexagon_shadow.h"

#include <QCache>
#include <QHash>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QRegion>

#include <cmath>
#include <tuple>

namespace tamrix {

namespace {

int& madeCount() {
  static int made = 0;
  return made;
}

// What a layer is kept by. A struct rather than a formatted string: formatting six doubles for
// every circle on every frame cost more than the copy it looked up.
struct LayerKey {
  double width, height, fractionX, fractionY;
  bool mine;
  double cornerRadius;
  QString picture;
  double dpr;
  bool operator==(const LayerKey& other) const {
    return std::tie(width, height, fractionX, fractionY, mine, cornerRadius, picture, dpr) ==
           std::tie(other.width, other.height, other.fractionX, other.fractionY, other.mine, other.cornerRadius,
                    other.picture, other.dpr);
  }
};

size_t qHash(const LayerKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.width, key.height, key.fractionX, key.fractionY, key.mine, key.cornerRadius,
                    key.picture, key.dpr);
}

QCache<LayerKey, QPixmap>& layers() {
  static QCache<LayerKey, QPixmap> kept(CircleStillLayer::kBudgetBytes);
  return kept;
}

// The whole device pixels of `r` (in layer pixels), rounded inwards.
QRect inwards(const QRectF& r) {
  const int left = int(std::ceil(r.left() - 1e-6)), top = int(std::ceil(r.top() - 1e-6));
  const int right = int(std::floor(r.right() + 1e-6)), bottom = int(std::floor(r.bottom() + 1e-6));
  if (right <= left || bottom <= top) return {};
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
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
                             const QString& picture, const MediaFramePainter::Content& still,
                             const std::vector<QRectF>& covered) {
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
  const LayerKey key{box.width(), box.height(), fraction.x(), fraction.y(), mine, cornerRadius, picture, dpr};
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
  if (wholePixels && !covered.empty()) {
    // Only what stays in sight: the layer less the caller's opaque cover, in the layer's pixels.
    QRegion shown(QRect(QPoint(0, 0), layer->size()));
    for (const QRectF& part : covered) {
      const QRectF local = part.translated(-QPointF(origin));
      shown -= inwards(QRectF(local.topLeft() * dpr, local.size() * dpr));
    }
    for (const QRect& piece : shown)
      painter.drawPixmap(QRectF(QPointF(origin) + QPointF(piece.topLeft()) / dpr, QSizeF(piece.size()) / dpr),
                         *layer, QRectF(piece));
  } else {
    painter.drawPixmap(origin, *layer);
  }
  if (wholePixels && smooth) painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

const std::vector<QRectF>& CircleStillLayer::hexagonInterior(double side, double cornerRadius) {
  static QHash<std::pair<double, double>, std::vector<QRectF>> kept;
  const auto found = kept.constFind({side, cornerRadius});
  if (found != kept.constEnd()) return *found;
  const QPainterPath shape = HexagonShadow::path(QSizeF(side, side), cornerRadius, 0);
  // A pixel inside the edge, where the antialiased cut is still partly transparent.
  constexpr double kEdge = 1.5;
  constexpr int kBands = 16;
  std::vector<QRectF> bands;
  const QRectF bounds = shape.boundingRect().adjusted(kEdge, kEdge, -kEdge, -kEdge);
  const double step = bounds.height() / kBands;
  for (int i = 0; i < kBands; ++i) {
    const double top = bounds.top() + i * step;
    // The widest span round the centre that lies inside the shape over the whole band (the shape
    // is convex and symmetric about its vertical axis).
    double in = 0, out = side / 2;
    for (int k = 0; k < 14; ++k) {
      const double half = (in + out) / 2;
      const QRectF probe(side / 2 - half - kEdge, top - kEdge, 2 * (half + kEdge), step + 2 * kEdge);
      (shape.contains(probe) ? in : out) = half;
    }
    if (in >= 1) bands.emplace_back(side / 2 - in, top, 2 * in, step);
  }
  return *kept.insert({side, cornerRadius}, std::move(bands));
}

int CircleStillLayer::layersMade() { return madeCount(); }

void CircleStillLayer::clear() { layers().clear(); }

}  // namespace tamrix
