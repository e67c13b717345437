/*
 * Gets one picture from cache or network and draws it into a row, going once from loading to shown
 * or failed. firstFrameShown starts a single coroutine, which finds a local file, learns the pixel
 * size if needed and leaves a decoded image or an error. paint reads only that result, so it can
 * run at any moment. The row may delete the preview while work is pending, so the coroutine holds
 * it by QPointer and tests it after every co_await.
 */
#include "features/conversation/widgets/media/network_image_row_preview.h"

#include "core/background_pool.h"
#include "core/scaled_image_decoder.h"
#include "design/glass_style.h"
#include "features/conversation/widgets/media/media_overlay_painter.h"
#include "layout/media_bubble_sizing.h"
#include "services/media/image_cache.h"
#include "widgets/cached_media_image.h"

#include <QCoroFuture>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent>

#include <cmath>

namespace tamrix {

namespace {

// Zero, negative, infinite and NaN sides count as absent, so _run reads the real size from the
// file instead of laying out a broken frame.
std::optional<double> networkUsable(std::optional<double> side) {
  if (!side || !std::isfinite(*side) || *side <= 0) return std::nullopt;
  return side;
}

}  // namespace

NetworkImageRowPreview::NetworkImageRowPreview(QString url, Headers headers, std::optional<double> width,
                                               std::optional<double> height, double maxWidth, double devicePixelRatio,
                                               MediaImageLoader loader, QObject* parent)
    : QObject(parent),
      _url(std::move(url)),
      _headers(std::move(headers)),
      _width(networkUsable(width)),
      _height(networkUsable(height)),
      _maxWidth(maxWidth),
      _ratio(devicePixelRatio),
      _loader(loader) {}

QSize NetworkImageRowPreview::frameSize() const {
  return MediaBubbleSizing::adaptiveSize(_width, _height, _maxWidth, false);
}

// Later calls do nothing, even after a failure, so a preview is never loaded twice. A decode box
// set before this call is sure to be used.
void NetworkImageRowPreview::firstFrameShown() {
  if (_started) return;
  _started = true;
  _run(QPointer<NetworkImageRowPreview>(this));
}

// State and error are set before the signal, so a slot reading them sees the failure.
void NetworkImageRowPreview::_fail(const QString& error) {
  _error = error;
  _state = State::failed;
  Q_EMIT changed();
}

QCoro::Task<void> NetworkImageRowPreview::_run(QPointer<NetworkImageRowPreview> self) {
  // These copies live in the coroutine's frame, so calls still pending can use them after the
  // preview is gone.
  const QString url = self->_url;
  const MediaImageLoader loader = self->_loader;
  std::optional<QString> path = loader.cachedFileNow(url);
  if (!path && loader.looksUpInBackground()) {
    auto lookup = loader.cachedFile(url);
    path = co_await std::move(lookup);
    if (!self) co_return;
  }
  if (!path) {
    if (!loader.downloads()) {
      self->_fail(QStringLiteral("no network image cache"));
      co_return;
    }
    NetworkImageCache::Result result;
    const bool authorised = self->_headers.contains(QStringLiteral("Authorization"));
    // A rejected token on our API is asked once more under a nonce, kept under the same key.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // The first pass asks for the plain url and the second for one with a nonce. The second
      // argument stays the plain url both times.
      const QString requestUrl = attempt == 0 ? url : CachedMediaImage::appendRetryNonce(url, attempt);
      auto fetching = loader.download(requestUrl, url, self->_headers);
      result = co_await std::move(fetching);
      if (!self) co_return;
      self->_attempts = attempt + 1;
      // A second request needs all of these: no file, an Authorization header, an /api/ url and an
      // error that looks unauthorized. A timeout, for example, ends the loop with one attempt.
      if (result.path || !authorised || !url.contains(QLatin1String("/api/")) ||
          !CachedMediaImage::looksLikeUnauthorizedError(result.error))
        break;
    }
    if (!result.path) {
      self->_fail(result.error);
      co_return;
    }
    path = result.path;
  }
  const QString file = *path;
  // One missing side is enough to probe, and then both are replaced, so a given width is never
  // paired with a height from another source.
  if (!self->_width || !self->_height) {
    // Only the header: the pixel size without decoding the picture.
    auto probing = QtConcurrent::run(&backgroundPool(), [file] { return QImageReader(file).size(); });
    const QSize size = co_await probing;
    if (!self) co_return;
    // An unreadable header gives an invalid size; the sides stay as they were and the decode below
    // decides whether the picture fails.
    if (size.width() > 0 && size.height() > 0) {
      const QSize before = self->frameSize();
      self->_width = size.width();
      self->_height = size.height();
      if (self->frameSize() != before) Q_EMIT self->frameChanged();
    }
  }
  // A decode box that was never set is empty, and the adaptive frame is used.
  const QSize frame = self->_decodeBox.isEmpty() ? self->frameSize() : self->_decodeBox.toSize();
  const QSize decode(MediaBubbleSizing::decodeExtentPx(frame.width(), self->_ratio).value_or(1),
                     MediaBubbleSizing::decodeExtentPx(frame.height(), self->_ratio).value_or(1));
  // The pixel size is part of the key, so one file shown at 480x360 and at 240x180 is kept as two
  // images and neither is stretched from the other.
  const QString key = file + QStringLiteral("@row:%1x%2").arg(decode.width()).arg(decode.height());
  if (std::optional<QImage> kept = ImageCache::instance().get(key)) {
    self->_image = *kept;
    self->_state = State::shown;
    Q_EMIT self->changed();
    co_return;
  }
  auto decoding = ScaledImageDecoder::decodeAsync(file, decode, ScaledImageDecoder::Fit::inside);
  const std::optional<QImage> image = co_await std::move(decoding);
  if (!self) co_return;
  if (!image || image->isNull()) {
    self->_fail(QStringLiteral("cannot decode the cached file"));
    co_return;
  }
  ImageCache::instance().put(key, *image);
  self->_image = *image;
  self->_state = State::shown;
  Q_EMIT self->changed();
}

void NetworkImageRowPreview::paint(QPainter& painter, const QRectF& box, const GlassStyle& style, double phase) const {
  if (_state == State::failed) {
    MediaOverlayPainter::paintErrorTile(painter, box, style, QStringLiteral("Ошибка загрузки"),
                                        MediaOverlayPainter::ErrorGlyph::brokenImage, 0.5, 10);
    return;
  }
  if (_image.isNull()) {
    MediaOverlayPainter::paintLoadingTile(painter, box, style, 0.5, 2, phase);
    return;
  }
  // The whole picture is fitted and centred: 400x200 in a 200x200 box is drawn 200x100, starting
  // 50 below the top.
  const QSizeF fitted = QSizeF(_image.size()).scaled(box.size(), Qt::KeepAspectRatio);
  const QRectF target(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, _image);
  painter.restore();
}

}  // namespace tamrix
