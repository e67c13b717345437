#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace tamrix {

// The kinds of cached media, in the order the media library groups them.
enum class MediaType { image, video, audio, document, link, other };

inline constexpr std::array<MediaType, 6> kMediaTypes = {MediaType::image,    MediaType::video, MediaType::audio,
                                                         MediaType::document, MediaType::link,  MediaType::other};

// "image", "video", …: the name stored in a record's "mediaType".
QString mediaTypeName(MediaType type);
QString mediaTypeDisplayName(MediaType type);
std::optional<MediaType> mediaTypeFromName(const QString& name);
MediaType mediaTypeFromExtension(const QString& extension);
MediaType mediaTypeFromMimeType(const std::optional<QString>& mimeType);

// Byte counts as the media screens show them: "1023 B", "1.5 KB", "1.0 MB", "1.0 GB".
QString formattedByteSize(int64_t bytes);

// One file of the media cache with where it came from.
struct CachedMediaItem {
  QString key;
  QString url;
  QString localPath;
  QString fileName;
  int64_t sizeBytes = 0;
  std::optional<QString> mimeType;
  MediaType mediaType = MediaType::other;
  QDateTime cachedAt;
  std::optional<int64_t> chatId;
  std::optional<QString> chatName;
  std::optional<QString> messageId;
  std::optional<int64_t> senderId;
  std::optional<QString> senderName;

  // Reads a stored record; throws `std::runtime_error` when an entry has the wrong kind. `now` is
  // the time an unreadable "cachedAt" stands for.
  static CachedMediaItem fromJson(const Json& map, const QDateTime& now);
  Json toJson() const;

  QString formattedSize() const { return formattedByteSize(sizeBytes); }
  // "Чат: <chat>", else "От: <sender>", else empty.
  QString sourceDescription() const;

  // "cachedAt" as stored: local time, ISO-8601 without offset, milliseconds (and microseconds
  // when not zero, which QDateTime never holds).
  static QString formatCachedAt(const QDateTime& time);
  // ISO text (local when it has no zone), else an integer of epoch milliseconds; none otherwise.
  static std::optional<QDateTime> parseCachedAt(const Json& value);
  // The last path segment of a URL, else what follows the last "/", else "file".
  static QString extractFileName(const QString& text);

  bool operator==(const CachedMediaItem&) const = default;
};

// The statistics of one media type.
struct CacheStats {
  int64_t count = 0;
  int64_t totalBytes = 0;
  QString formattedSize() const { return formattedByteSize(totalBytes); }
  bool operator==(const CacheStats&) const = default;
};

}  // namespace tamrix
