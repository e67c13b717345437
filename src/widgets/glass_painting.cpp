/*
 * Paints gradients, blurred box shadows and backdrop images clipped to rounded boxes, with all
 * inputs passed in and no state kept between calls.
 */
#include "widgets/glass_painting.h"

#include "widgets/backdrop_blur.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tamrix {

QLinearGradient GlassPainting::toGradient(const GradientSpec& gradient, const QRectF& box) {
  auto point = [&](const QPointF& alignment) {
    // Alignments count from the centre in half sizes: -1 is the left or top edge, 0 the middle, 1
    // the right or bottom edge.
    return QPointF(box.center().x() + alignment.x() * box.width() / 2,
                   box.center().y() + alignment.y() * box.height() / 2);
  };
  QLinearGradient g(point(gradient.begin), point(gradient.end));
  const auto n = gradient.colors.size();
  // Stops are spread evenly, so three colours sit at 0, 0.5 and 1; a single colour gets 0, which
  // avoids dividing by zero.
  for (size_t i = 0; i < n; ++i) g.setColorAt(n == 1 ? 0.0 : double(i) / double(n - 1), gradient.colors[i]);
  return g;
}

void GlassPainting::paintShadow(QPainter& painter, const QRectF& box, double radius, const ShadowSpec& shadow) {
  if (shadow.color.alpha() == 0) return;
  // The blur radius of a shadow corresponds to a Gaussian sigma of about half of it.
  const double sigma = shadow.blurRadius / 2.0;
  // Three sigmas of room let the blur fade out inside the image: radius 24 gives sigma 12 and a
  // pad of 37.
  const int pad = static_cast<int>(std::ceil(sigma * 3.0)) + 1;
  QImage shape(box.size().toSize() + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32_Premultiplied);
  shape.fill(Qt::transparent);
  {
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(shadow.color);
    p.drawRoundedRect(QRectF(pad, pad, box.width(), box.height()), radius, radius);
  }
  const QImage blurred = sigma > 0 ? BackdropBlur::blur(shape, sigma) : shape;
  // Subtracting the pad lines the shape up with the box again before the offset shows.
  painter.drawImage(box.topLeft() + shadow.offset - QPointF(pad, pad), blurred);
}

void GlassPainting::paintBackdrop(QPainter& painter, const QRectF& box, double radius, const QImage& backdrop,
                                  const QPointF& imageOrigin) {
  if (backdrop.isNull()) return;
  painter.save();
  QPainterPath clip;
  clip.addRoundedRect(box, radius, radius);
  // Intersecting keeps a clip the caller has already set in force.
  painter.setClipPath(clip, Qt::IntersectClip);
  painter.drawImage(imageOrigin, backdrop);
  painter.restore();
}

}  // namespace tamrix
