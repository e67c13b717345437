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
  // The backdrop is the nearest provider behind the widget: an ancestor, or a visible sibling
  // of one of the ancestors (an overlay sits beside the background it covers).
  const GlassBackdropProvider* provider = nullptr;
  const QWidget* providerWidget = nullptr;
  const QWidget* below = self;
  for (const QWidget* w = self->parentWidget(); w && !provider; below = w, w = w->parentWidget()) {
    if (auto* p = dynamic_cast<const GlassBackdropProvider*>(w)) {
      provider = p;
      providerWidget = w;
      break;
    }
    const auto siblings = w->children();
    for (const QObject* o : siblings) {
      const auto* sibling = qobject_cast<const QWidget*>(o);
      if (!sibling || sibling == below || !sibling->isVisible()) continue;
      if (auto* p = dynamic_cast<const GlassBackdropProvider*>(sibling)) {
        provider = p;
        providerWidget = sibling;
        break;
      }
    }
  }
  if (!provider) return;
  const QRect rect(providerWidget->mapFromGlobal(self->mapToGlobal(QPoint(0, 0))), self->size());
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
