#include "services/media/media_attachment_processing_service.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>

namespace tamrix {

QString mediaAttachmentQualityName(MediaAttachmentQuality quality) {
  switch (quality) {
    case MediaAttachmentQuality::original:
      return QStringLiteral("original");
    case MediaAttachmentQuality::balanced:
      return QStringLiteral("balanced");
    case MediaAttachmentQuality::compact:
      break;
  }
  return QStringLiteral("compact");
}

std::optional<MediaAttachmentQuality> mediaAttachmentQualityFromName(const QString& name) {
  for (MediaAttachmentQuality quality :
       {MediaAttachmentQuality::original, MediaAttachmentQuality::balanced, MediaAttachmentQuality::compact}) {
    if (mediaAttachmentQualityName(quality) == name) return quality;
  }
  return std::nullopt;
}

MediaProcessingResult MediaAttachmentProcessingService::keepSource(const QString& file,
                                                                   std::optional<QString> localThumbnailPath) {
  MediaProcessingResult result;
  result.file = file;
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension);
  result.processedMime = mime.isDefault() ? QStringLiteral("application/octet-stream") : mime.name();
  result.processedSize = QFileInfo(file).size();
  result.localThumbnailPath = std::move(localThumbnailPath);
  result.compressed = false;
  return result;
}

QCoro::Task<MediaProcessingResult> MediaAttachmentProcessingService::prepareForUpload(
    bool, bool, QString file, MediaAttachmentQuality, std::optional<QString> localThumbnailPath) {
  co_return keepSource(file, std::move(localThumbnailPath));
}

QCoro::Task<std::optional<ImagePixelDimensions>> MediaAttachmentProcessingService::readLocalImagePixelDimensions(
    QString path) {
  const QFileInfo info(path);
  if (!info.isFile() || info.size() <= 0 || info.size() > kMaxDecodedImageBytes) co_return std::nullopt;
  // The header alone gives the size; a file whose pixels cannot be read is not an image either.
  QImageReader reader(path);
  reader.setAutoTransform(true);
  if (!reader.canRead()) co_return std::nullopt;
  QSize size = reader.size();
  if (!size.isValid()) {
    const QImage image = reader.read();
    if (image.isNull()) co_return std::nullopt;
    size = image.size();
  }
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
  if (size.width() < 1 || size.height() < 1) co_return std::nullopt;
  co_return ImagePixelDimensions{size.width(), size.height()};
}

}  // namespace tamrix
