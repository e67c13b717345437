#include "design/backdrop_blur_cache.h"

#include "design/glass_painter.h"
#include "design/glass_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace tamrix {

void BackdropBlurCache::paint(QPainter& painter, const QWidget* self, const QPainterPath& clip, double requestedSigma,
                              const GlassStyle& style) {
  const double sigma = style.clampBlurSigma(requestedSigma);
  if (sigma <= 0) return;
  const GlassBackdropProvider* provider = nullptr;
  const QWidget* providerWidget = nullptr;
  for (const QWidget* w = self->parentWidget(); w; w = w->parentWidget()) {
    if (auto* p = dynamic_cast<const GlassBackdropProvider*>(w)) {
      provider = p;
      providerWidget = w;
      break;
    }
  }
  if (!provider) return;
  const QRect rect(self->mapTo(providerWidget, QPoint(0, 0)), self->size());
  Key key{
      rect,    provider->backdropRevision(), sigma, painter.device()->devicePixelRatioF(), style.isLowQuality() ? 4 : 2,
      provider};
  if (!_valid || !(key == _key)) {
    QImage source = provider->renderBackdrop(rect, 1.0);
    const QSize small(std::max(1, source.width() / key.downscale), std::max(1, source.height() / key.downscale));
    QImage reduced = source.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    blurImage(reduced, sigma / key.downscale);
    _image = std::move(reduced);
    _key = key;
    _valid = true;
    ++_recomputeCount;
  }
  painter.save();
  painter.setClipPath(clip, Qt::IntersectClip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(QPointF(0, 0), QSizeF(self->size())), _image);
  painter.restore();
}

}  // namespace tamrix
