#pragma once

#include "features/chat/domain/entities/message.h"
#include "services/media/media_processing_result.h"

#include <QList>
#include <QString>

#include <optional>

namespace tamrix {

// One file staged in the composer; made once, never changed.
struct PendingAttachment {
  QString path;
  QString name;  // the last `/`-separated segment of the path
  bool isImage = false;
  bool isVideoCircle = false;
  int64_t size = 0;
  QString mimeType;
  MediaAttachmentQuality quality = MediaAttachmentQuality::original;
  std::optional<QString> localThumbnailPath;

  bool operator==(const PendingAttachment&) const = default;
};

// What an external attachment handler (the notes chat) receives per staged file.
struct ComposeAttachmentPayload {
  QString path;
  QString name;
  int64_t size = 0;
  QString mimeType;

  bool operator==(const ComposeAttachmentPayload&) const = default;
};

// What a failed attachment message gives for its re-send.
struct RetryableAttachment {
  QString path;
  QString name;
  QString mimeType;
  int64_t size = 0;
  bool isImage = false;
  bool isVideoCircle = false;
  std::optional<QString> mediaQuality;
  std::optional<QString> localThumbnailPath;
  std::optional<QString> replyToMessageId;
  std::optional<Message> replyToMessage;
  std::optional<QString> clientMessageId;
  QString caption;
};

// One row of the upload panel.
struct UploadQueueEntry {
  Message message;
  double progress = 0;  // 0..1
  bool failed = false;
  QString displayName;
  QString kindLabel;
  // A failed entry's reason as the user reads it (empty when none was given).
  QString failureText;
};

// The upload panel's summary line.
struct UploadQueueSummary {
  int percent = 0;
  bool anyFailed = false;
  // The bar animates unless the mean lies strictly between 0 and 1.
  bool indeterminate = true;
  double mean = 0;
  // When every entry failed, the first one's reason: the line says it in place of a percentage.
  QString failureText{};

  bool operator==(const UploadQueueSummary&) const = default;
};

// The composer's pure rules of attachments: path cleaning, copy names, sizes, the caption rule,
// the retry's reading of a failed row and the upload panel's entries.
class ChatAttachmentRules {
public:
  // Trimmed, without a leading "file://", percent-decoded when it holds a "%".
  static QString normalizeFilePath(const QString& raw);
  static QString lastSegment(const QString& path);
  // The name a staged file is shown and sent under: the last segment, without the prefix of a
  // copy ("tamrix_<stamp>_", "tamrix_attach_<stamp>_", "tamrix_drop_<stamp>_").
  static QString displayNameForPath(const QString& path);
  // Backslash, `/`, `:`, `*`, `?`, `"`, `<`, `>` and `|` become `_`.
  static QString sanitizeFileName(const QString& name);
  // Copies made by the composer itself, never copied again.
  static bool isComposerCopy(const QString& path);
  // The MIME type by name; `image/*`, `video/*` or `application/octet-stream` when it has none.
  static QString mimeTypeFor(const QString& path, bool isImage, bool isVideo);
  static bool isImagePath(const QString& path);
  static QString formatAttachmentSize(int64_t bytes);
  // A caption equal to the file name of an image or a video is no caption.
  static QString normalizeOutgoingCaption(const QString& fileName, const QString& caption, bool isImage,
                                          const QString& mimeType);
  static QString qualityName(MediaAttachmentQuality quality);
  // `original` for an unknown name.
  static MediaAttachmentQuality qualityFromName(const QString& name);
  // The preview footer of an all-image list: the size, or "<n> фото  •  <size>" for several.
  static QString imagesFooterText(const QList<PendingAttachment>& attachments);

  // None without a `file` map whose `local_path` names a file that exists now.
  static std::optional<RetryableAttachment> retryableAttachment(const Message& message);

  static bool isUploadQueueEntry(const Message& message);
  static UploadQueueEntry uploadQueueEntry(const Message& message);
  // The panel's entries among `messages`, oldest first.
  static QList<UploadQueueEntry> collectUploadQueue(const QList<Message>& messages);
  static UploadQueueSummary summarize(const QList<UploadQueueEntry>& entries);
};

}  // namespace tamrix
