#pragma once

#include <QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace tamrix {

// Decodes a picture file at the size it is shown at: the reader is told the target size before it
// reads, so a JPEG is decoded scaled down inside the codec instead of in full and then shrunk. A
// zero width or height leaves that side to the picture's aspect ratio; a picture smaller than the
// target is never enlarged.
class ScaledImageDecoder {
public:
  ScaledImageDecoder() = delete;

  // Whether the decoded picture covers the target box (tiles, cropped when drawn) or fits inside
  // it (thumbnails that must not exceed a size).
  enum class Fit { cover, inside };

  // The size to decode a picture of `source` at for a box of `target` (either side may be 0 for
  // "not given"): the whole box covered (or, for `inside`, the picture within the box) with the
  // aspect ratio kept, or `source` when it is not larger; an invalid `source` or a target of 0 × 0 gives `source`.
  static QSize scaledSizeFor(const QSize& source, const QSize& target, Fit fit = Fit::cover);

  // On the calling thread; nullopt when the file is no picture the reader can decode.
  static std::optional<QImage> decode(const QString& path, const QSize& target, Fit fit = Fit::cover);
  // The same on the background pool, awaited on the calling loop.
  static QCoro::Task<std::optional<QImage>> decodeAsync(QString path, QSize target, Fit fit = Fit::cover);
};

}  // namespace tamrix
