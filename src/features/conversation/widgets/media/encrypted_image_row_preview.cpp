/*
 * Turns one encrypted payload into a painted picture through two chained coroutines:
 * firstFrameShown starts _startLoad, _load awaits the loader's bytes, and _decode makes an image
 * of them on the background pool. The state is derived from _loading and _bytes, while _image may
 * still hold the preceding picture. Both coroutines carry the generation number of their load and
 * check it, with the QPointer, after they wait, so a destroyed object or a superseded load changes
 * nothing. Learning the picture's real sides can move the frame, which leads to a second decode.
 */
#include "features/conversation/widgets/media/encrypted_image_row_preview.h"

#include "core/background_pool.h"
#include "core/scaled_image_decoder.h"
#include "design/glass_style.h"
#include "features/conversation/message_rules/encrypted_image_payload.h"
#include "features/conversation/message_rules/media_bubble_rules.h"
#include "features/conversation/widgets/media/media_overlay_painter.h"
#include "layout/media_bubble_sizing.h"
#include "utils/map_readers.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent>

namespace tamrix {

namespace {

// The size is invalid when the header does not give one, and the image is null when decoding
// fails; _decode handles the two separately.
struct Decoded {
  QSize intrinsic;
  QImage image;
};

// The picture's own size from its header, and the picture decoded inside `target` (its own size
// when no target is known yet), on the calling thread: the pool runs it.
Decoded decodeBytes(const QByteArray& bytes, QSize target) {
  Decoded out;
  // The size is read through a buffer of its own, so the decoding reader below starts at the first
  // byte.
  QBuffer header;
  header.setData(bytes);
  header.open(QIODevice::ReadOnly);
  out.intrinsic = QImageReader(&header).size();
  QBuffer body;
  body.setData(bytes);
  body.open(QIODevice::ReadOnly);
  QImageReader reader(&body);
  // The scaled size has to be set before read(). Without two valid sizes the picture is decoded
  // unscaled.
  if (out.intrinsic.isValid() && target.isValid())
    reader.setScaledSize(ScaledImageDecoder::scaledSizeFor(out.intrinsic, target, ScaledImageDecoder::Fit::inside));
  out.image = reader.read();
  return out;
}

}  // namespace

EncryptedImageRowPreview::EncryptedImageRowPreview(Loader loader, QString url, Json fileInfo, double maxWidth,
                                                   double devicePixelRatio, QObject* parent)
    : QObject(parent),
      _loader(std::move(loader)),
      _url(std::move(url)),
      _info(std::move(fileInfo)),
      _signature(EncryptedImagePayload::signature(_info)),
      _maxWidth(maxWidth),
      _ratio(devicePixelRatio) {
  _resetSides();
}

// Goes back to the message's own sides and so drops those _decode learnt from the picture.
void EncryptedImageRowPreview::_resetSides() {
  _width = MediaBubbleRules::positiveDimension(_info, "width");
  _height = MediaBubbleRules::positiveDimension(_info, "height");
}

QString EncryptedImageRowPreview::fullscreenName(const Json& fileInfo) {
  const QString name = mapread::textOr(mapread::present(fileInfo, "name")).trimmed();
  return name.isEmpty() ? QStringLiteral("encrypted-image") : name;
}

QSize EncryptedImageRowPreview::frameSize() const {
  return MediaBubbleSizing::adaptiveSize(_width, _height, _maxWidth, false);
}

// Loading takes precedence over the bytes. Once bytes have arrived the state is already `shown`,
// even before they are decoded; paint covers that gap with the loading tile.
EncryptedImageRowPreview::State EncryptedImageRowPreview::state() const {
  if (_loading) return State::loading;
  return _bytes.isEmpty() ? State::failed : State::shown;
}

void EncryptedImageRowPreview::setInputs(QString url, Json fileInfo) {
  const QString signature = EncryptedImagePayload::signature(fileInfo);
  // The given sides are compared with the earlier given ones, not with _width and _height, which
  // may hold learnt values. A row rebuilt with the same info therefore keeps its learnt frame.
  const bool sidesChanged =
      MediaBubbleRules::positiveDimension(fileInfo, "width") != MediaBubbleRules::positiveDimension(_info, "width") ||
      MediaBubbleRules::positiveDimension(fileInfo, "height") != MediaBubbleRules::positiveDimension(_info, "height");
  const bool reload = url != _url || signature != _signature;
  const bool resetFrame = url != _url || sidesChanged;
  _url = std::move(url);
  _info = std::move(fileInfo);
  _signature = signature;
  if (resetFrame) {
    const QSize before = frameSize();
    _resetSides();
    if (frameSize() != before) Q_EMIT frameChanged();
  }
  // Before the first frame the inputs are only stored; firstFrameShown then loads the latest ones.
  if (reload && _started) _startLoad();
}

void EncryptedImageRowPreview::firstFrameShown() {
  if (_started) return;
  _started = true;
  _startLoad();
}

void EncryptedImageRowPreview::_startLoad() {
  // Raising the number makes every load still in flight stale.
  const int generation = ++_generation;
  _loading = true;
  _bytes.clear();
  // The previous picture stays on screen until the new one is decoded.
  Q_EMIT changed();
  // The task is not kept: a QCoro task starts at once and runs on without an owner, hence the
  // guarded pointer instead of `this`.
  _load(QPointer<EncryptedImageRowPreview>(this), generation);
}

QCoro::Task<void> EncryptedImageRowPreview::_load(QPointer<EncryptedImageRowPreview> self, int generation) {
  QByteArray bytes;
  try {
    // A missing loader takes the same path as a failed one: empty bytes, which state() reports as
    // failed.
    if (!self->_loader) throw std::runtime_error("no loader");
    auto loading = self->_loader(self->_url, self->_info);
    bytes = co_await std::move(loading);
  } catch (...) {
    bytes.clear();
  }
  // Only the newest load may set what the row shows.
  if (!self || generation != self->_generation) co_return;
  self->_bytes = bytes;
  self->_loading = false;
  if (bytes.isEmpty()) {
    self->_image = QImage();
    Q_EMIT self->changed();
    co_return;
  }
  // No changed() is sent here; _decode sends it when the picture is ready.
  auto decoding = _decode(self, generation, std::move(bytes));
  co_await std::move(decoding);
}

QCoro::Task<void> EncryptedImageRowPreview::_decode(QPointer<EncryptedImageRowPreview> self, int generation,
                                                    QByteArray bytes) {
  const QSize frame = self->frameSize();
  const QSize target(MediaBubbleSizing::decodeExtentPx(frame.width(), self->_ratio).value_or(1),
                     MediaBubbleSizing::decodeExtentPx(frame.height(), self->_ratio).value_or(1));
  // The worker gets copies of the bytes and the target and does not touch `self`, which may be
  // destroyed meanwhile.
  auto decoding = QtConcurrent::run(&backgroundPool(), [bytes, target] { return decodeBytes(bytes, target); });
  Decoded decoded = co_await decoding;
  if (!self || generation != self->_generation) co_return;
  const QSize intrinsic = decoded.intrinsic;
  // Ends the recursion below: if the message gave no sides and the picture is 1000 × 500, the
  // first pass stores 1000 and 500, and the second finds them equal and goes on to set the image.
  const bool learnt = intrinsic.width() > 0 && intrinsic.height() > 0 &&
                      (self->_width != double(intrinsic.width()) || self->_height != double(intrinsic.height()));
  if (learnt) {
    const QSize before = self->frameSize();
    self->_width = intrinsic.width();
    self->_height = intrinsic.height();
    if (self->frameSize() != before) {
      Q_EMIT self->frameChanged();
      // The new frame wants the picture at its own size: decoded once more for it.
      auto again = _decode(self, generation, std::move(bytes));
      co_await std::move(again);
      co_return;
    }
  }
  // A failed decode leaves the earlier image in place.
  if (!decoded.image.isNull()) self->_image = decoded.image;
  Q_EMIT self->changed();
}

void EncryptedImageRowPreview::paint(QPainter& painter, const QRectF& box, const GlassStyle& style,
                                     double phase) const {
  const State current = state();
  if (current == State::failed) {
    MediaOverlayPainter::paintErrorTile(painter, box, style, QStringLiteral("Не удалось расшифровать"),
                                        MediaOverlayPainter::ErrorGlyph::lock, 0.35, 12);
    return;
  }
  if (_image.isNull()) {
    MediaOverlayPainter::paintLoadingTile(painter, box, style, 0.35, 2, phase);
    return;
  }
  // A 200 × 100 picture in a 100 × 100 box becomes 100 × 50, placed 25 px below the top.
  const QSizeF fitted = QSizeF(_image.size()).scaled(box.size(), Qt::KeepAspectRatio);
  const QRectF target(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, _image);
  painter.restore();
  MediaOverlayPainter::paintLockBadge(painter, box);
}

}  // namespace tamrix
