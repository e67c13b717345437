#pragma once

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// How much an attachment is shrunk before it goes out; `original` sends the file as picked.
enum class MediaAttachmentQuality { original, balanced, compact };

// "original", "balanced" or "compact".
QString mediaAttachmentQualityName(MediaAttachmentQuality quality);
// The quality of a name; none for any other text.
std::optional<MediaAttachmentQuality> mediaAttachmentQualityFromName(const QString& name);

// The file an attachment goes out as, and what is known of it.
struct MediaProcessingResult {
  QString file;  // the compressed file, or the source
  QString processedMime;
  int64_t processedSize = 0;
  std::optional<int> width;
  std::optional<int> height;
  std::optional<QString> localThumbnailPath;
  bool compressed = false;
};

struct ImagePixelDimensions {
  int width = 0;
  int height = 0;
  bool operator==(const ImagePixelDimensions&) const = default;
};

// Preparing an attachment for upload: compression for a quality and the pixel size of a local
// image. This one keeps every source as it is (compression is not built yet) and reads pixel sizes
// from the image header; a conversation takes any other through its services.
class MediaAttachmentProcessingService {
public:
  // Images above this size are not decoded for their pixel size.
  static constexpr int64_t kMaxDecodedImageBytes = 20'971'520;

  virtual ~MediaAttachmentProcessingService() = default;

  virtual QCoro::Task<MediaProcessingResult> prepareForUpload(bool isImage, bool isVideo, QString file,
                                                              MediaAttachmentQuality quality,
                                                              std::optional<QString> localThumbnailPath);
  // None for a missing or empty file, one above 20 MiB, one that does not decode, or a side below 1.
  virtual QCoro::Task<std::optional<ImagePixelDimensions>> readLocalImagePixelDimensions(QString path);

  // The result that sends `file` itself: its MIME type by path ("application/octet-stream" when
  // unknown) and its size.
  static MediaProcessingResult keepSource(const QString& file, std::optional<QString> localThumbnailPath);
};

}  // namespace tamrix
