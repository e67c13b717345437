#include "features/media_viewer/controllers/image_turns.h"

#include "core/errors/app_exception.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTransform>

namespace tamrix {

QByteArray ImageTurns::rotateToPng(const QByteArray& bytes, int quarterTurns) {
  QBuffer source;
  source.setData(bytes);
  source.open(QIODevice::ReadOnly);
  QImageReader reader(&source);
  // Only the first frame: a turned animation is a still.
  QImage frame = reader.read();
  if (frame.isNull()) throw AppException(QStringLiteral("Не удалось повернуть изображение"));
  const int turns = ((quarterTurns % 4) + 4) % 4;
  if (turns != 0) {
    // Quarter turns map pixels exactly: no filtering, no size change beyond the swap.
    frame = frame.transformed(QTransform().rotate(90.0 * turns), Qt::FastTransformation);
  }
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  if (!frame.save(&out, "PNG") || png.isEmpty()) throw AppException(QStringLiteral("Не удалось повернуть изображение"));
  return png;
}

}  // namespace tamrix
