#pragma once

#include "core/json.h"
#include "services/uploads/file_upload_endpoint.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// Where an upload stands; the wire value is the name.
enum class PendingUploadStatus { queued, uploading, uploaded, failed, cancelled };
// The step of a resumable chunked upload; the wire value is the name.
enum class UploadPhase { notInitialized, initialized, chunking, finalizing };

QString pendingUploadStatusName(PendingUploadStatus status);
// A missing value, or one that names no status, is `queued`.
PendingUploadStatus pendingUploadStatusFromName(const Json& value);
bool isFinalUploadStatus(PendingUploadStatus status);
QString uploadPhaseName(UploadPhase phase);
// A missing value, or one that names no phase, is `notInitialized`.
UploadPhase uploadPhaseFromName(const Json& value);

// One entry of the upload queue: a file on its way to an upload endpoint for a chat, with what the
// queue learnt of its attempts. Stored as the JSON text of `toJson` under its `uuid`.
struct PendingUpload {
  QString uuid;
  int64_t chatId = 0;
  QString filePath;
  QString mimeType = QStringLiteral("application/octet-stream");
  QString endpoint = FileUploadEndpoint::path();
  std::optional<Json> fields;  // a map
  std::optional<QString> clientMessageId;
  // The name the server is told the file has (none: the file's own); a sender's copy is named
  // after itself, the message after the user's file.
  std::optional<QString> fileName;
  QDateTime createdAt;
  PendingUploadStatus status = PendingUploadStatus::queued;
  int retryCount = 0;
  int64_t progressBytes = 0;
  int64_t totalBytes = 0;
  std::optional<QString> lastError;
  std::optional<QDateTime> lastAttemptAt;
  std::optional<Json> responseData;  // a map
  // Resumable uploads: read and written back unchanged.
  UploadPhase phase = UploadPhase::notInitialized;
  std::optional<QString> uploadSessionId;
  std::optional<int64_t> chunkSize;
  std::optional<int64_t> totalChunks;
  std::optional<std::vector<int64_t>> uploadedChunks;
  std::optional<QDateTime> lastChunkAckedAt;

  Json toJson() const;
  // Throws `AppException` when a required key is missing or a key has the wrong type.
  static PendingUpload fromJson(const Json& json);

  // "up_<micros base 36>_<random 32 bits base 36>".
  static QString makeUuid(int64_t nowMicros, uint32_t random);
  // Local time without a zone, as entries are stored ("2024-05-01T10:00:00.123").
  static QString timeText(const QDateTime& time);
};

}  // namespace tamrix
