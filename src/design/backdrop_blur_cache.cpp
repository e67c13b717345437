/*
 * Finds the backdrop behind a glass widget, blurs it at reduced size and draws the part the widget
 * covers. Control runs from paint through prepare to paintPrepared, and prepare calls
 * blurredBackdrop only when the widget's own key has changed. Two caches work together: a list of
 * at most four blurred backdrops shared by all instances, and the key, image and source rectangle
 * each instance keeps. The shared list and counter take no lock, so calls must stay on one thread.
 */
#include "design/backdrop_blur_cache.h"

#include "design/glass_painter.h"
#include "design/glass_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace tamrix {

namespace {

// All fields but image form the lookup key. The provider is kept as a bare address for comparison
// and is not dereferenced through the entry.
struct BlurredBackdrop {
  const void* provider = nullptr;
  uint64_t revision = 0;
  QSize size;
  double sigma = 0;
  int downscale = 1;
  QImage image;
};

// A few blurred backdrops: one per background and blur in use (a window has one or two).
std::vector<BlurredBackdrop>& blurredBackdrops() {
  static std::vector<BlurredBackdrop> cache;
  return cache;
}

int gBackdropBlurs = 0;

QImage blurredBackdrop(const GlassBackdropProvider* provider, const QSize& size, double sigma, int downscale) {
  auto& cache = blurredBackdrops();
  const uint64_t revision = provider->backdropRevision();
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->provider == provider && it->revision == revision && it->size == size && it->sigma == sigma &&
        it->downscale == downscale) {
      // A hit moves to the front and the entries before it shift back by one, so the last entry is
      // the least recently used, the one dropped when a fifth comes in.
      if (it != cache.begin()) std::rotate(cache.begin(), it, it + 1);
      return cache.front().image;
    }
  }
  // Drawn straight at the reduced size: no full-size copy to scale down.
  const QSize small(std::max(1, size.width() / downscale), std::max(1, size.height() / downscale));
  const qreal scale = qreal(small.width()) / size.width();
  QImage reduced = provider->renderBackdrop(QRect(QPoint(0, 0), size), scale);
  reduced.setDevicePixelRatio(1.0);
  // The sigma shrinks with the image: 20 at downscale 2 becomes 10 reduced pixels, which span 20
  // again once the copy is stretched back.
  blurImage(reduced, sigma / downscale);
  ++gBackdropBlurs;
  // Entries of a provider's older revisions are of no use any more.
  std::erase_if(cache, [provider, size](const BlurredBackdrop& b) { return b.provider == provider && b.size == size; });
  cache.insert(cache.begin(), BlurredBackdrop{provider, revision, size, sigma, downscale, reduced});
  if (cache.size() > 4) cache.pop_back();
  return reduced;
}

}  // namespace

int BackdropBlurCache::backdropBlurCount() { return gBackdropBlurs; }

void BackdropBlurCache::paint(QPainter& painter, const QWidget* self, const QPainterPath& clip, double requestedSigma,
                              const GlassStyle& style) {
  if (!prepare(self, requestedSigma, style, painter.device()->devicePixelRatioF())) return;
  paintPrepared(painter, self->size(), clip);
}

// On false the previous key and image stay as they were, so a caller must heed the result before
// it calls paintPrepared.
bool BackdropBlurCache::prepare(const QWidget* self, double requestedSigma, const GlassStyle& style,
                                qreal devicePixelRatio) {
  const double sigma = style.clampBlurSigma(requestedSigma);
  if (sigma <= 0) return false;
  // The backdrop is the nearest provider behind the widget: an ancestor, or a visible sibling
  // of one of the ancestors (an overlay sits beside the background it covers).
  const GlassBackdropProvider* provider = nullptr;
  const QWidget* providerWidget = nullptr;
  // Remembers the child the climb came through, so the sibling scan skips the branch that holds
  // the widget itself.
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
  // Goes through global coordinates because the provider may be a sibling's branch, not an
  // ancestor, and mapTo accepts only ancestors.
  const QRect rect(providerWidget->mapFromGlobal(self->mapToGlobal(QPoint(0, 0))), self->size());
  Key key{rect, provider->backdropRevision(), sigma, devicePixelRatio, style.isLowQuality() ? 4 : 2, provider};
  if (!_valid || !(key == _key)) {
    const QSize full = providerWidget->size();
    _image = blurredBackdrop(provider, full, sigma, key.downscale);
    // The factors come from the real image size, as the reduced size is rounded down. With an
    // 800x600 provider and a 400x300 image, a 200x60 widget at (100, 40) gets the source (50, 20,
    // 100, 30).
    const double sx = double(_image.width()) / full.width(), sy = double(_image.height()) / full.height();
    _source = QRectF(rect.x() * sx, rect.y() * sy, rect.width() * sx, rect.height() * sy);
    _key = key;
    _valid = true;
    ++_recomputeCount;
  }
  return true;
}

void BackdropBlurCache::paintPrepared(QPainter& painter, const QSize& size, const QPainterPath& clip) const {
  if (!_valid) return;
  painter.save();
  // Intersecting keeps a clip the painter already has, such as the region of a partial repaint.
  painter.setClipPath(clip, Qt::IntersectClip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), _image, _source);
  painter.restore();
}

}  // namespace tamrix
