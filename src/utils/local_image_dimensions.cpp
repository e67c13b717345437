/*
 * Measures a local picture by decoding it, with a blocking reader that does the work and a
 * coroutine that runs it on the background pool.
 */
#include "utils/local_image_dimensions.h"

#include "core/background_pool.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent>

namespace tamrix {

std::optional<ImagePixelDimensions> readLocalImagePixelDimensionsNow(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() || !info.isFile()) return std::nullopt;
  // The whole file is decoded in memory: larger ones are not even read.
  if (info.size() <= 0 || info.size() > kMaxDimensionsFileBytes) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  // The buffer reads from `bytes` without owning it, so `bytes` must outlive the reader.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // A full decode, so a file with a readable header but broken pixels can give none. Orientation
  // metadata is not applied: width and height are as stored.
  const QImage frame = reader.read();
  if (frame.isNull() || frame.width() < 1 || frame.height() < 1) return std::nullopt;
  return ImagePixelDimensions{frame.width(), frame.height()};
}

QCoro::Task<std::optional<ImagePixelDimensions>> readLocalImagePixelDimensions(QString path) {
  // The worker gets its own copy of the path.
  auto future = QtConcurrent::run(&backgroundPool(), [path] { return readLocalImagePixelDimensionsNow(path); });
  std::optional<ImagePixelDimensions> dimensions = co_await future;
  co_return dimensions;
}

}  // namespace tamrix
