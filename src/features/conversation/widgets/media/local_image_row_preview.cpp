/*
 * Loads one local picture through a single coroutine and paints whatever state it has reached.
 * firstFrameShown starts the coroutine once; it fills in missing sides, then computes the frame,
 * then decodes for that frame, so the order matters. The results land in members that frameSize
 * and paint read, and a signal follows each change.
 */
#include "features/conversation/widgets/media/local_image_row_preview.h"

#include "core/background_pool.h"
#include "core/scaled_image_decoder.h"
#include "layout/media_bubble_sizing.h"

#include <QCoroFuture>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent>

#include <cmath>

namespace tamrix {

namespace {

// A missing, non-finite, zero or negative side becomes nullopt, so a width of 0 or NaN also sends
// _run to the file header.
std::optional<double> usable(std::optional<double> side) {
  if (!side || !std::isfinite(*side) || *side <= 0) return std::nullopt;
  return side;
}

}  // namespace

LocalImageRowPreview::LocalImageRowPreview(QString path, std::optional<double> width, std::optional<double> height,
                                           double maxWidth, double devicePixelRatio, QObject* parent)
    : QObject(parent),
      _path(std::move(path)),
      _width(usable(width)),
      _height(usable(height)),
      _maxWidth(maxWidth),
      _ratio(devicePixelRatio) {}

QSize LocalImageRowPreview::frameSize() const {
  return MediaBubbleSizing::adaptiveSize(_width, _height, _maxWidth, false);
}

void LocalImageRowPreview::firstFrameShown() {
  if (_started) return;
  _started = true;
  _run(QPointer<LocalImageRowPreview>(this));
}

QCoro::Task<void> LocalImageRowPreview::_run(QPointer<LocalImageRowPreview> self) {
  const QString path = self->_path;
  if (!self->_width || !self->_height) {
    // Only the header: the pixel size without decoding the picture.
    auto probing = QtConcurrent::run(&backgroundPool(), [path] { return QImageReader(path).size(); });
    const QSize size = co_await probing;
    // The object can be destroyed while the coroutine is suspended, so self is tested after each
    // co_await before any member is touched.
    if (!self) co_return;
    // QImageReader reports an invalid size of -1 × -1 when it cannot tell; the sides then stay as
    // they were.
    if (size.width() > 0 && size.height() > 0) {
      self->_width = size.width();
      self->_height = size.height();
      Q_EMIT self->frameChanged();
    }
  }
  const QSize frame = self->frameSize();
  const QSize decode(MediaBubbleSizing::decodeExtentPx(frame.width(), self->_ratio).value_or(1),
                     MediaBubbleSizing::decodeExtentPx(frame.height(), self->_ratio).value_or(1));
  auto decoding = ScaledImageDecoder::decodeAsync(path, decode, ScaledImageDecoder::Fit::inside);
  const std::optional<QImage> image = co_await decoding;
  if (!self) co_return;
  if (image && !image->isNull()) {
    self->_image = *image;
  } else {
    self->_failed = true;
  }
  Q_EMIT self->changed();
}

void LocalImageRowPreview::paint(QPainter& painter, const QRectF& box, const PlaceholderPainter& placeholder) const {
  if (_image.isNull()) {
    if (placeholder) placeholder(painter, box);
    return;
  }
  // A 400 × 200 picture in a 100 × 100 box becomes 100 × 50, with 25 px free above and below.
  const QSizeF fitted = QSizeF(_image.size()).scaled(box.size(), Qt::KeepAspectRatio);
  const QRectF target(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, _image);
  painter.restore();
}

}  // namespace tamrix
