#pragma once

#include "core/json.h"
#include "utils/map_index.h"

#include <QString>

#include <optional>

namespace tamrix {

// The file and audio shapes a message map can carry (a `file` map, a `file` inside `metadata`,
// flat `file_*` keys, an `audio` map or flat `audio_*` keys) turned into one normalised file map,
// plus the test for an end-to-end encrypted file payload and the `audio` and `file` metadata
// entries. Encryption material is only carried along, never read.
class MessageFileMetadata {
public:
  // The normalised file map, or nullopt when the message carries no file. Throws
  // `MessageMapError` when the file name is present but not text.
  // Each reads the message map through an index of it (the mapper indexes it once for all of its
  // readers); the forms over the bare map index it themselves.
  static std::optional<Json> extractFileMetadata(const mapread::MapIndex& message, const QString& baseUrl);
  static std::optional<Json> extractFileMetadata(const Json& message, const QString& baseUrl);

  static bool hasEncryptedFilePayload(const mapread::MapIndex& message, const Json* fileMap);
  static bool hasEncryptedFilePayload(const Json& message, const Json* fileMap);

  // The `audio` metadata entry, or nullopt.
  static std::optional<Json> buildAudioEntry(const mapread::MapIndex& message, const Json* fileMap);
  static std::optional<Json> buildAudioEntry(const Json& message, const Json* fileMap);

  // The `file` metadata entry for a normalised file map.
  static Json buildFileEntry(const mapread::MapIndex& message, const Json& fileMap, bool encryptedPayload);
  static Json buildFileEntry(const Json& message, const Json& fileMap, bool encryptedPayload);

  // The image URL shown with the message, or nullopt (never for an encrypted payload).
  static std::optional<QString> imageAttachment(const Json& fileMap, bool encryptedPayload, const QString& baseUrl);

  static bool isImageByExtension(const QString& text);
  static bool isVideoByExtension(const QString& text);
  static std::optional<int64_t> positivePixelDimension(const Json* value);
  static bool encryptedValueLooksEmpty(const Json* value);
  static Json mergeEncryptedKeyedMaps(const Json* a, const Json* b, const Json* c);

  // Server-relative paths made absolute against the effective base (the base URL without a
  // trailing "/api/v1").
  static QString effectiveBase(const QString& baseUrl);
  static QString resolveRelative(const QString& path, const QString& baseUrl);
  static std::optional<QString> resolveFileUrl(const Json& file, const mapread::MapIndex& message,
                                               const QString& baseUrl);
  static std::optional<QString> resolveFileUrl(const Json& file, const Json& message, const QString& baseUrl);
  static std::optional<QString> resolvePreviewUrl(const Json& file, const std::optional<QString>& fileUrl,
                                                  const QString& baseUrl);
};

}  // namespace tamrix
