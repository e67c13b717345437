#include "design/backdrop_blur_cache.h"

#include "design/glass_painter.h"
#include "design/glass_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace tamrix {

void BackdropBlurCache::paint(QPainter& painter, const QWidget* self, const QPainterPath& clip, double requestedSigma,
                              const GlassStyle& style) {
  if (!prepare(self, requestedSigma, style, painter.device()->devicePixelRatioF())) return;
  paintPrepared(painter, self->size(), clip);
}

bool BackdropBlurCache::prepare(const QWidget* self, double requestedSigma, const GlassStyle& style,
                                qreal devicePixelRatio) {
  const double sigma = style.clampBlurSigma(requestedSigma);
  if (sigma <= 0) return false;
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
  if (!provider) return false;
  const QRect rect(providerWidget->mapFromGlobal(self->mapToGlobal(QPoint(0, 0))), self->size());
  Key key{rect, provider->backdropRevision(), sigma, devicePixelRatio, style.isLowQuality() ? 4 : 2, provider};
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
  return true;
}

void BackdropBlurCache::paintPrepared(QPainter& painter, const QSize& size, const QPainterPath& clip) const {
  if (!_valid) return;
  painter.save();
  painter.setClipPath(clip, Qt::IntersectClip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), _image);
  painter.restore();
}

}  // namespace tamrix
