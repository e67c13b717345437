#pragma once

#include "services/media/media_processing_result.h"
#include "services/media/video/video_compressor.h"
#include "utils/local_image_dimensions.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tamrix {

// "original", "balanced" or "compact".
QString mediaAttachmentQualityName(MediaAttachmentQuality quality);
// The quality of a name; none for any other text.
std::optional<MediaAttachmentQuality> mediaAttachmentQualityFromName(const QString& name);

// Shrinks a photo or a video to the quality the sender chose before it is encrypted and sent,
// and reports what was produced; reads a video's pixel size and makes a still of it. A compressed
// file is used only when it is smaller than the input; `original` compresses nothing. Outputs go
// to the private temporary folder. Users make their own instance and keep it while its calls run;
// transcodes of one instance run one at a time.
class MediaAttachmentProcessingService {
public:
  static constexpr int kThumbnailAtMs = 500;
  static constexpr int kThumbnailQuality = 70;

  MediaAttachmentProcessingService() = default;
  virtual ~MediaAttachmentProcessingService() = default;

  virtual QCoro::Task<MediaProcessingResult> prepareForUpload(QString file, bool isImage, bool isVideo,
                                                      MediaAttachmentQuality quality = MediaAttachmentQuality::original,
                                                      std::optional<QString> localThumbnailPath = std::nullopt);
  // The pixel size of a local picture of at most 20 MiB; none for a missing, empty, larger or
  // undecodable file.
  virtual QCoro::Task<std::optional<ImagePixelDimensions>> readLocalImagePixelDimensions(QString path);
  // The result that sends `file` itself: its MIME type by name and its size.
  static MediaProcessingResult keepSource(const QString& file, std::optional<QString> localThumbnailPath);
  // A JPEG still of the video at 500 ms; none when it cannot be made.
  QCoro::Task<std::optional<QString>> generateVideoThumbnail(QString file);

  // The JPEG the image compressor writes: the smaller side brought down to the quality's minimum
  // (never enlarged), turned upright by the picture's own orientation, without metadata.
  static std::optional<QString> compressImageFile(const QString& file, MediaAttachmentQuality quality);
  static int minimumSide(MediaAttachmentQuality quality) {
    return quality == MediaAttachmentQuality::compact ? 1280 : 2048;
  }
  static int jpegQuality(MediaAttachmentQuality quality) {
    return quality == MediaAttachmentQuality::compact ? 58 : 78;
  }
  // The MIME type of a file name's extension; "application/octet-stream" when unknown.
  static QString mimeOf(const QString& file);

protected:
  virtual QCoro::Task<std::optional<QString>> _compressImage(QString file, MediaAttachmentQuality quality);
  virtual QCoro::Task<std::optional<QString>> _compressVideo(QString file, MediaAttachmentQuality quality);
  QCoro::Task<std::optional<VideoInfo>> _readVideoInfoIfPossible(QString file);
  QCoro::Task<MediaProcessingResult> _resultForFile(QString file, std::optional<QString> localThumbnailPath,
                                                    bool compressed);

  VideoCompressor _video;
};

}  // namespace tamrix
