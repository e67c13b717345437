#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// How far the sender's photos and videos are shrunk before they are encrypted and sent.
enum class MediaAttachmentQuality { original, balanced, compact };

// What `MediaAttachmentProcessingService::prepareForUpload` produced: the file to upload (the
// compressed one or the input), its MIME type by extension and size, a video's pixel size, and
// whether a compressed file replaced the input.
struct MediaProcessingResult {
  QString file;
  QString processedMime;
  int64_t processedSize = 0;
  std::optional<int> width;
  std::optional<int> height;
  std::optional<QString> localThumbnailPath;
  bool compressed = false;
  bool operator==(const MediaProcessingResult&) const = default;
};

}  // namespace tamrix
