/*
 * Turns paths, captions and message rows into the values that the composer and its upload panel
 * show or send. The path helpers build on one another: the shown name and the MIME type both start
 * from the last segment. Message rows are read through one pair of readers, so an absent map, an
 * absent key and a blank value all look like empty text. For the panel, rows are filtered, turned
 * into entries, sorted by time and then folded into one summary. The retry path is the one that
 * looks at the attached file on disk, so its answer can change between two calls.
 */
#include "features/composer/controllers/chat_attachment_rules.h"

#include "core/json.h"
#include "services/uploads/upload_failure_text.h"
#include "utils/display_file_name.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace tamrix {
namespace {

// An absent key and a blank value both come back as an empty string, so callers need just one
// isEmpty() test.
QString textAt(const Json& map, const char* key) { return mapread::idTextAt(map, key).value_or(QString()).trimmed(); }

// The row's `file` map, or an empty one; shared, so the map outlives the reading it came from.
std::shared_ptr<const Json> fileMapOf(const Message& message) {
  // One shared empty object stands in for an absent map, so callers can dereference the result
  // without a null check.
  static const auto empty = std::make_shared<const Json>(Json::object());
  std::shared_ptr<const Json> file = message.meta().file;
  return file ? file : empty;
}

}  // namespace

QString ChatAttachmentRules::normalizeFilePath(const QString& raw) {
  QString path = raw.trimmed();
  if (path.startsWith(QLatin1String("file://"))) path = path.mid(7);
  if (path.contains(QLatin1Char('%'))) {
    // Decoding works on bytes first, because one character may be spread over several escapes:
    // "%D0%A4" becomes two bytes and then the single letter "Ф".
    const QByteArray decoded = QByteArray::fromPercentEncoding(path.toUtf8());
    const QString text = QString::fromUtf8(decoded);
    // Bytes that are no UTF-8 leave the text as it came.
    if (!text.contains(QChar::ReplacementCharacter)) path = text;
  }
  return path;
}

QString ChatAttachmentRules::lastSegment(const QString& path) {
  // Both separator styles are unified before the split. Empty parts are skipped, so "/a/b/" gives
  // "b", while "/" or an empty path gives an empty string.
  const QString unified = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QStringList parts = unified.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return parts.isEmpty() ? QString() : parts.last();
}

QString ChatAttachmentRules::displayNameForPath(const QString& path) {
  // The name after the stamp must not be empty: "tamrix_drop_1712_photo.png" gives "photo.png",
  // but "tamrix_1712_" does not match and is shown whole. Just the first stamp goes, so
  // "tamrix_12_34_a.png" gives "34_a.png".
  static const QRegularExpression copyPrefix(QStringLiteral("^tamrix_(?:attach_|drop_)?\\d+_(.+)$"));
  const QString segment = lastSegment(path);
  const QRegularExpressionMatch match = copyPrefix.match(segment);
  return match.hasMatch() ? match.captured(1) : segment;
}

QString ChatAttachmentRules::sanitizeFileName(const QString& name) {
  QString out = name;
  // Characters are swapped one for one, so the length stays the same: "a:b?.txt" becomes
  // "a_b_.txt".
  for (QChar& c : out) {
    if (QStringLiteral("\\/:*?\"<>|").contains(c)) c = QLatin1Char('_');
  }
  return out;
}

bool ChatAttachmentRules::isComposerCopy(const QString& path) {
  const QString unified = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
  // The leading slash ties the marker to the start of a path segment: "/tmp/tamrix_drop_5_a.png"
  // matches, "/tmp/my_tamrix_drop_5" does not, and neither does a bare name without a directory.
  return unified.contains(QLatin1String("/tamrix_attach_")) || unified.contains(QLatin1String("/tamrix_drop_"));
}

QString ChatAttachmentRules::mimeTypeFor(const QString& path, bool isImage, bool isVideo) {
  static const QMimeDatabase database;
  // The name alone decides, so the file need not exist. The two flags matter just when the name
  // has no known type, and the image flag is tested first.
  const QList<QMimeType> byName = database.mimeTypesForFileName(lastSegment(path));
  if (!byName.isEmpty() && byName.first().isValid()) return byName.first().name();
  if (isImage) return QStringLiteral("image/*");
  if (isVideo) return QStringLiteral("video/*");
  return QStringLiteral("application/octet-stream");
}

bool ChatAttachmentRules::isImagePath(const QString& path) {
  return mimeTypeFor(path, false, false).startsWith(QLatin1String("image/"));
}

QString ChatAttachmentRules::formatAttachmentSize(int64_t bytes) {
  // Units are steps of 1024 with one decimal above bytes: 1023 gives "1023 B", 1536 gives "1.5 KB"
  // and 5'242'880 gives "5.0 MB".
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  if (bytes < 1'048'576) return QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 1);
  if (bytes >= 1'073'741'824) return QStringLiteral("%1 GB").arg(bytes / 1'073'741'824.0, 0, 'f', 1);
  return QStringLiteral("%1 MB").arg(bytes / 1'048'576.0, 0, 'f', 1);
}

QString ChatAttachmentRules::normalizeOutgoingCaption(const QString& fileName, const QString& caption, bool isImage,
                                                      const QString& mimeType) {
  const QString trimmed = caption.trimmed();
  if (trimmed.isEmpty()) return {};
  // Both sides are compared trimmed and case-sensitively. A document keeps such a caption:
  // "report.pdf" under report.pdf is sent as written.
  if ((isImage || mimeType.startsWith(QLatin1String("video/"))) && trimmed == fileName.trimmed()) return {};
  return trimmed;
}

QString ChatAttachmentRules::qualityName(MediaAttachmentQuality quality) {
  switch (quality) {
    case MediaAttachmentQuality::balanced:
      return QStringLiteral("balanced");
    case MediaAttachmentQuality::compact:
      return QStringLiteral("compact");
    // Leaves the switch for the shared return, which also answers for a value outside the enum.
    case MediaAttachmentQuality::original:
      break;
  }
  return QStringLiteral("original");
}

MediaAttachmentQuality ChatAttachmentRules::qualityFromName(const QString& name) {
  // Case and outer blanks are ignored, so " Compact " reads as compact.
  const QString key = name.trimmed().toLower();
  if (key == QLatin1String("balanced")) return MediaAttachmentQuality::balanced;
  if (key == QLatin1String("compact")) return MediaAttachmentQuality::compact;
  return MediaAttachmentQuality::original;
}

QString ChatAttachmentRules::imagesFooterText(const QList<PendingAttachment>& attachments) {
  int64_t total = 0;
  // Two images of 1.5 MB give "2 фото  •  3.0 MB"; an empty list gives "0 B".
  for (const PendingAttachment& a : attachments) total += a.size;
  const QString size = formatAttachmentSize(total);
  if (attachments.size() < 2) return size;
  return QStringLiteral("%1 фото  •  %2").arg(attachments.size()).arg(size);
}

std::optional<RetryableAttachment> ChatAttachmentRules::retryableAttachment(const Message& message) {
  const std::shared_ptr<const Json> fileMap = fileMapOf(message);
  const Json& file = *fileMap;
  const QString path = textAt(file, "local_path");
  // The disk is asked at the moment of the retry, since the file may have been moved or deleted
  // after the failed send.
  if (path.isEmpty() || !QFileInfo(path).isFile()) return std::nullopt;
  RetryableAttachment out;
  out.path = path;
  out.name = textAt(file, "name");
  if (out.name.isEmpty()) out.name = lastSegment(QUrl::fromLocalFile(path).path());
  if (out.name.isEmpty()) out.name = lastSegment(path);
  out.mimeType = textAt(file, "mime");
  if (out.mimeType.isEmpty()) out.mimeType = mimeTypeFor(path, false, false);
  out.size = file.contains("size") ? safeIntOr(file["size"], 0) : 0;
  // A missing, unreadable or zero stored size is replaced by the size on disk; a file that is
  // really empty stays at 0.
  if (out.size < 1) out.size = QFileInfo(path).size();
  // Either sign is enough: a row of type file whose MIME type is image/png is still re-sent as an
  // image.
  out.isImage = message.type == MessageType::image || out.mimeType.startsWith(QLatin1String("image/"));
  out.isVideoCircle = file.contains("video_circle") && safeBool(file["video_circle"]);
  if (const QString quality = textAt(file, "media_quality"); !quality.isEmpty()) out.mediaQuality = quality;
  if (const QString thumb = textAt(file, "local_thumbnail_path"); !thumb.isEmpty()) out.localThumbnailPath = thumb;
  if (message.replyToMessage) {
    out.replyToMessage = *message.replyToMessage;
    out.replyToMessageId = message.replyToMessage->uuid;
  }
  const MessageMetadata meta = message.meta();
  // The quoted message's uuid wins; the id from the metadata fills in when there is no quoted
  // message or it has no uuid.
  if (!out.replyToMessageId) out.replyToMessageId = meta.replyTo;
  out.clientMessageId = meta.clientMessageId;
  out.caption = message.content.trimmed();
  return out;
}

bool ChatAttachmentRules::isUploadQueueEntry(const Message& message) {
  if (message.type != MessageType::file && message.type != MessageType::image && message.type != MessageType::video)
    return false;
  const std::shared_ptr<const Json> file = message.meta().file;
  if (!file || textAt(*file, "local_path").isEmpty()) return false;
  static const QStringList stages{QStringLiteral("queued"),     QStringLiteral("compressing"),
                                  QStringLiteral("encrypting"), QStringLiteral("uploading"),
                                  QStringLiteral("uploaded"),   QStringLiteral("sending"),
                                  QStringLiteral("failed")};
  const QString stage = textAt(*file, "pipeline_stage").toLower();
  // A row without a stage passes, and its send status decides below; a stage outside the list
  // keeps the row out of the panel.
  if (!stage.isEmpty() && !stages.contains(stage)) return false;
  return message.sendStatus == MessageSendStatus::sending || message.sendStatus == MessageSendStatus::failed;
}

UploadQueueEntry ChatAttachmentRules::uploadQueueEntry(const Message& message) {
  const std::shared_ptr<const Json> fileMap = fileMapOf(message);
  const Json& file = *fileMap;
  UploadQueueEntry entry;
  entry.message = message;
  const Json* progress = file.contains("upload_progress")  ? &file["upload_progress"]
                         : file.contains("uploadProgress") ? &file["uploadProgress"]
                                                           : nullptr;
  const double value = progress ? safeDoubleOr(*progress, 0.0) : 0.0;
  // NaN would pass through std::clamp unchanged, so non-finite values become 0 first; 1.7 is cut
  // to 1.0.
  entry.progress = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
  entry.failed = message.sendStatus == MessageSendStatus::failed;
  // An error text left on a row that is sending again is not shown, because it is read just for
  // failed rows.
  if (entry.failed) entry.failureText = UploadFailureText::present(textAt(file, "upload_error"));
  QString name = textAt(file, "name");
  if (name.isEmpty()) name = message.content.trimmed();
  entry.displayName = name.isEmpty() ? QStringLiteral("Вложение") : compactDisplayFileName(name);
  switch (message.type) {
    case MessageType::image:
      entry.kindLabel = QStringLiteral("image");
      break;
    case MessageType::video:
      entry.kindLabel = QStringLiteral("video");
      break;
    case MessageType::file:
      entry.kindLabel = QStringLiteral("file");
      break;
    default:
      entry.kindLabel = QStringLiteral("attach");
      break;
  }
  return entry;
}

QList<UploadQueueEntry> ChatAttachmentRules::collectUploadQueue(const QList<Message>& messages) {
  QList<UploadQueueEntry> entries;
  for (const Message& message : messages) {
    if (isUploadQueueEntry(message)) entries.append(uploadQueueEntry(message));
  }
  // The stable sort keeps rows with equal timestamps in the order of the incoming list.
  std::stable_sort(entries.begin(), entries.end(), [](const UploadQueueEntry& a, const UploadQueueEntry& b) {
    return a.message.timestamp < b.message.timestamp;
  });
  return entries;
}

// Failed entries raise the flag but stay out of the mean: 0.2, 0.6 and one failure give a mean of
// 0.4, 40 percent and a determinate bar.
UploadQueueSummary ChatAttachmentRules::summarize(const QList<UploadQueueEntry>& entries) {
  UploadQueueSummary summary;
  double sum = 0;
  int counted = 0;
  for (const UploadQueueEntry& entry : entries) {
    if (entry.failed) {
      summary.anyFailed = true;
      continue;
    }
    sum += entry.progress;
    ++counted;
  }
  // The reason is filled in just when no unfailed entry is left; failures without a text are
  // passed over until one has it. An empty list also comes here and stays without a reason.
  if (counted == 0) {
    for (const UploadQueueEntry& entry : entries) {
      if (!entry.failureText.isEmpty()) {
        summary.failureText = entry.failureText;
        break;
      }
    }
  }
  summary.mean = counted > 0 ? sum / counted : 0.0;
  summary.percent = static_cast<int>(std::lround(summary.mean * 100));
  summary.indeterminate = !(summary.mean > 0 && summary.mean < 1);
  return summary;
}

}  // namespace tamrix
