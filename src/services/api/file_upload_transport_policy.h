#pragma once

#include "core/json.h"

#include <QString>

#include <chrono>
#include <map>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}

// The rules of a file upload that do not depend on the HTTP client: which transport it takes
// (QUIC up to 20 MiB when the routing wants it), the form fields and content type it sends, its
// default time-out, the size text of its logs, and what a failed QUIC upload reports before the
// multipart fallback.
class FileUploadTransportPolicy {
public:
  static constexpr qint64 kQuicSizeLimit = 20'971'520;

  // Trimmed keys; empty keys and null values dropped; numbers and booleans as text (a double
  // always with a decimal point); lists and maps as their JSON text.
  static std::map<QString, QString> normalizeUploadFields(const std::optional<Json>& fields);
  // The field "file_mime" when set, else the type of the file's extension, else
  // "application/octet-stream".
  static QString resolveUploadContentType(const std::map<QString, QString>& fields, const QString& filePath);
  // (size in whole MiB + 5) minutes.
  static std::chrono::minutes defaultTimeout(qint64 size);
  // "512 B", "1.5 KB", "4.8 MB", "1.00 GB".
  static QString formatBytes(qint64 bytes);
  // QUIC is tried with a token, the routing wanting QUIC for uploads, the library available and
  // a file not above the limit.
  static bool shouldAttemptQuicFileUpload(const std::optional<QString>& token, const platform::Preferences* prefs);
  static bool fitsQuic(qint64 size) { return size <= kQuicSizeLimit; }
  static QString makeDebugSessionId(int64_t nowMs) { return QStringLiteral("file-upload-%1").arg(nowMs); }

  static QString fallbackReason(const QString& errorText);
  // "QUIC_FILE_UPLOAD_FALLBACK" and the "Fallback to Legacy" status of the upload service.
  static void reportQuicFileUploadFallback(const QString& errorSummary, const QString& errorText,
                                           const std::optional<QString>& debugSessionId, const QString& endpoint,
                                           qint64 fileSize);
};

}  // namespace tamrix
