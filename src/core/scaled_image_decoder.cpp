/*
 * Works out a decode size before any pixels are read: decode asks the reader for the stored size,
 * scaledSizeFor shrinks it to the box, and the reader then scales as it reads. decodeAsync makes
 * the same call on the background pool.
 */
#include "core/scaled_image_decoder.h"

#include "core/background_pool.h"

#include <QCoroFuture>
#include <QImageReader>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace tamrix {

QSize ScaledImageDecoder::scaledSizeFor(const QSize& source, const QSize& target, Fit fit) {
  if (!source.isValid() || source.isEmpty()) return source;
  const int tw = std::max(0, target.width());
  const int th = std::max(0, target.height());
  if (tw == 0 && th == 0) return source;
  const double sx = tw > 0 ? double(tw) / source.width() : 0;
  const double sy = th > 0 ? double(th) / source.height() : 0;
  // Cover the box: the larger of the two factors; fit inside it: the smaller of those given.
  // Never above 1.
  double scale = std::max(sx, sy);
  // For 4000 × 3000 in a 400 × 400 box the factors are 0.1 and 0.133: inside gives 400 × 300,
  // cover 533 × 400. A side not given has factor 0 and must not win here.
  if (fit == Fit::inside && sx > 0 && sy > 0) scale = std::min(sx, sy);
  scale = std::min(1.0, scale);
  if (scale >= 1.0) return source;
  // A very thin picture could round to 0 on one side, which is no valid size.
  return {std::max(1, int(std::lround(source.width() * scale))),
          std::max(1, int(std::lround(source.height() * scale)))};
}

std::optional<QImage> ScaledImageDecoder::decode(const QString& path, const QSize& target, Fit fit) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize source = reader.size();
  // When the reader cannot tell the size beforehand, the picture is read in full.
  if (source.isValid()) {
    // An EXIF rotation of a quarter turn swaps the sides the target applies to.
    const bool swapped = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize box = swapped ? target.transposed() : target;
    const QSize scaled = scaledSizeFor(source, box, fit);
    if (scaled != source) reader.setScaledSize(scaled);
  }
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

QCoro::Task<std::optional<QImage>> ScaledImageDecoder::decodeAsync(QString path, QSize target, Fit fit) {
  auto future = QtConcurrent::run(&backgroundPool(), [path, target, fit] { return decode(path, target, fit); });
  std::optional<QImage> image = co_await future;
  co_return image;
}

}  // namespace tamrix
