/*
 * Turns a picked photo or video into the file that gets uploaded and fills in a result describing
 * that file. prepareForUpload drives the work: it runs the image or video compressor, takes the
 * output only if smallerThan accepts it, and builds the result from whichever file won. Photos are
 * decoded and encoded on the background pool, while videos go through the shared `_video`
 * compressor. Where a compressor returns nothing, the input is sent as it is. Names, MIME types
 * and stills are handled by small helpers that the upload path does not depend on being
 * successful.
 */
#include "services/media/media_attachment_processing_service.h"

#include "core/background_pool.h"
#include "platform/app_paths.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>
#include <QtConcurrent>

namespace tamrix {

namespace {

// A compressor's output replaces the input only when it is there, not empty and smaller.
bool smallerThan(const std::optional<QString>& output, const QString& input) {
  if (!output) return false;
  const QFileInfo out(*output);
  // The comparison is strict: an output of exactly the input's size is turned down, so the
  // sender's own file is kept unless bytes are really saved.
  return out.exists() && out.size() > 0 && out.size() < QFileInfo(input).size();
}

}  // namespace

QString MediaAttachmentProcessingService::mimeOf(const QString& file) {
  // Only the name is matched and the content is not opened, so a PNG renamed to .jpg is reported
  // as JPEG.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) return QStringLiteral("application/octet-stream");
  return type.name();
}

std::optional<QString> MediaAttachmentProcessingService::compressImageFile(const QString& file,
                                                                           MediaAttachmentQuality quality) {
  QImageReader reader(file);
  // Has to be set before read(): the picture comes out already turned, so the width and height
  // compared below are those the viewer sees.
  reader.setAutoTransform(true);
  QImage image = reader.read();
  // An undecodable file gives none, which prepareForUpload takes as "keep the input".
  if (image.isNull()) return std::nullopt;
  const int minimum = minimumSide(quality);
  const int smaller = std::min(image.width(), image.height());
  // Only the smaller side is limited. A 4000x3000 photo at compact has 3000 > 1280, so its height
  // becomes 1280 and its width about 1707. A 10000x1500 panorama at balanced stays as it is,
  // because 1500 is under 2048; it is still encoded again below.
  if (smaller > minimum) {
    image = image.width() <= image.height() ? image.scaledToWidth(minimum, Qt::SmoothTransformation)
                                            : image.scaledToHeight(minimum, Qt::SmoothTransformation);
  }
  if (image.hasAlphaChannel()) {
    // JPEG has no transparency: what was see-through becomes white, not black.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    // Painting has to end before the copy on the next line, since QImage makes a deep copy of an
    // image that still has an active painter.
    painter.end();
    image = flat;
  }
  const QString tag = quality == MediaAttachmentQuality::compact ? QStringLiteral("compact") : QStringLiteral("mid");
  const QString target = platform::AppPaths::privateTempDir() + QStringLiteral("/tamrix_img_") +
                         QString::number(QDateTime::currentMSecsSinceEpoch() * 1000) + QLatin1Char('_') + tag +
                         QStringLiteral(".jpg");
  // A fresh picture is written: nothing of the source's metadata comes along.
  QImageWriter writer(target, "jpeg");
  writer.setQuality(jpegQuality(quality));
  // A failed write counts as no output, the same as a failed decode.
  if (!writer.write(image)) return std::nullopt;
  return target;
}

QCoro::Task<std::optional<QString>> MediaAttachmentProcessingService::_compressImage(QString file,
                                                                                     MediaAttachmentQuality quality) {
  // Decoding and smooth scaling are slow, so they run on the pool and the calling thread stays
  // free. The lambda holds its own copies of the arguments because it runs on another thread.
  auto future = QtConcurrent::run(&backgroundPool(), [file, quality] { return compressImageFile(file, quality); });
  std::optional<QString> compressed = co_await future;
  co_return compressed;
}

QCoro::Task<std::optional<QString>> MediaAttachmentProcessingService::_compressVideo(QString file,
                                                                                     MediaAttachmentQuality quality) {
  // Every quality but compact maps to the balanced preset; prepareForUpload does not come here
  // with `original`.
  const VideoPreset preset =
      quality == MediaAttachmentQuality::compact ? VideoPreset::compact() : VideoPreset::balanced();
  auto compressing = _video.compress(file, preset);
  std::optional<QString> compressed = co_await compressing;
  co_return compressed;
}

// Gives none both for a file whose extension is not a video's and for a video that cannot be read.
// The pixel size is extra information, so a failure here must not stop the upload.
QCoro::Task<std::optional<VideoInfo>> MediaAttachmentProcessingService::_readVideoInfoIfPossible(QString file) {
  if (!mimeOf(file).startsWith(QStringLiteral("video/"))) co_return std::nullopt;
  try {
    auto reading = _video.mediaInfo(file);
    std::optional<VideoInfo> info = co_await reading;
    co_return info;
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<MediaProcessingResult> MediaAttachmentProcessingService::_resultForFile(
    QString file, std::optional<QString> localThumbnailPath, bool compressed) {
  MediaProcessingResult result;
  auto reading = _readVideoInfoIfPossible(file);
  // Measured on the file that will be sent, so a shrunk video reports its new size and not the
  // source's. For photos there is no video info, and width and height keep their defaults.
  const std::optional<VideoInfo> info = co_await reading;
  if (info) {
    result.width = info->width;
    result.height = info->height;
  }
  result.file = file;
  result.processedMime = mimeOf(file);
  result.processedSize = QFileInfo(file).size();
  result.localThumbnailPath = std::move(localThumbnailPath);
  result.compressed = compressed;
  co_return result;
}

QString mediaAttachmentQualityName(MediaAttachmentQuality quality) {
  switch (quality) {
    case MediaAttachmentQuality::original:
      return QStringLiteral("original");
    case MediaAttachmentQuality::balanced:
      return QStringLiteral("balanced");
    case MediaAttachmentQuality::compact:
      // Leaves the switch for the return below, which also gives any value outside the enumeration
      // a name.
      break;
  }
  return QStringLiteral("compact");
}

std::optional<MediaAttachmentQuality> mediaAttachmentQualityFromName(const QString& name) {
  for (MediaAttachmentQuality quality :
       {MediaAttachmentQuality::original, MediaAttachmentQuality::balanced, MediaAttachmentQuality::compact}) {
    // Compares against the names the other function writes, so the two directions cannot drift
    // apart. The match is case-sensitive: "Compact" gives none. A new quality must be added to
    // this list to be readable.
    if (mediaAttachmentQualityName(quality) == name) return quality;
  }
  return std::nullopt;
}

MediaProcessingResult MediaAttachmentProcessingService::keepSource(const QString& file,
                                                                   std::optional<QString> localThumbnailPath) {
  // Unlike _resultForFile this does not wait for anything, and so leaves a video's width and
  // height unset.
  MediaProcessingResult result;
  result.file = file;
  result.processedMime = mimeOf(file);
  result.processedSize = QFileInfo(file).size();
  result.localThumbnailPath = std::move(localThumbnailPath);
  return result;
}

QCoro::Task<std::optional<ImagePixelDimensions>> MediaAttachmentProcessingService::readLocalImagePixelDimensions(
    QString path) {
  // The namespace prefix is needed: without it the name would find this method itself instead of
  // the free function.
  auto reading = tamrix::readLocalImagePixelDimensions(path);
  std::optional<ImagePixelDimensions> size = co_await reading;
  co_return size;
}

QCoro::Task<MediaProcessingResult> MediaAttachmentProcessingService::prepareForUpload(
    QString file, bool isImage, bool isVideo, MediaAttachmentQuality quality,
    std::optional<QString> localThumbnailPath) {
  QString chosen = file;
  bool compressed = false;
  // `original`, and files that are neither photo nor video, skip the compressors and go straight
  // to the result.
  if (quality != MediaAttachmentQuality::original && (isImage || isVideo)) {
    // Failures of the compressors reach the caller; nothing, or a bigger file, keeps the input.
    std::optional<QString> output;
    // A file flagged as both is treated as an image.
    if (isImage) {
      auto compressing = _compressImage(file, quality);
      output = co_await compressing;
    } else {
      auto compressing = _compressVideo(file, quality);
      output = co_await compressing;
    }
    if (smallerThan(output, file)) {
      chosen = *output;
      // Set together with `chosen`, so the result says "compressed" exactly when its file is not
      // the input.
      compressed = true;
    }
  }
  auto building = _resultForFile(chosen, std::move(localThumbnailPath), compressed);
  MediaProcessingResult result = co_await building;
  co_return result;
}

QCoro::Task<std::optional<QString>> MediaAttachmentProcessingService::generateVideoThumbnail(QString file) {
  try {
    auto making = _video.thumbnail(file, kThumbnailAtMs, kThumbnailQuality);
    std::optional<QString> still = co_await making;
    // The returned path is checked on disk, so a caller never gets the name of a still that was
    // not written. Exceptions end in the same none.
    if (still && QFileInfo::exists(*still)) co_return still;
  } catch (...) {
  }
  co_return std::nullopt;
}

}  // namespace tamrix
