/*
 * Decides how an upload is described and which transport it may use, and reports when QUIC gives
 * way to multipart. The functions keep no state: the form fields are normalized first, and the
 * content type is then looked up in that result. After a QUIC failure, the error text is turned
 * into a fixed reason that goes to both the remote log and the runtime status.
 */
#include "services/api/file_upload_transport_policy.h"

#include "config/quic_routing_config.h"
#include "logging/remote_logger_service.h"

#include <QMimeDatabase>

#include <cmath>

namespace tamrix {

// Missing fields, or JSON that is not an object, give an empty map and not an error.
std::map<QString, QString> FileUploadTransportPolicy::normalizeUploadFields(const std::optional<Json>& fields) {
  std::map<QString, QString> out;
  if (!fields || !fields->is_object()) return out;
  for (const auto& [rawKey, value] : fields->items()) {
    const QString key = QString::fromStdString(rawKey).trimmed();
    if (key.isEmpty() || value.is_null()) continue;
    QString text;
    if (value.is_string())
      text = QString::fromStdString(value.get<std::string>());
    else if (value.is_boolean())
      text = value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    else
      text = QString::fromStdString(value.dump());  // integers, doubles as 1.0, lists and maps as JSON
    // Keys that become equal after trimming, such as "a" and " a", share one entry, and the one
    // visited later wins.
    out[key] = text;
  }
  return out;
}

QString FileUploadTransportPolicy::resolveUploadContentType(const std::map<QString, QString>& fields,
                                                            const QString& filePath) {
  if (auto it = fields.find(QStringLiteral("file_mime")); it != fields.end() && !it->second.trimmed().isEmpty()) {
    return it->second.trimmed();
  }
  // MatchExtension goes by the name alone and does not open the file. Qt's default type means that
  // nothing matched, so it falls through to the generic type below.
  const QMimeType byName = QMimeDatabase().mimeTypeForFile(filePath, QMimeDatabase::MatchExtension);
  if (byName.isValid() && !byName.isDefault() && !byName.name().trimmed().isEmpty()) return byName.name().trimmed();
  return QStringLiteral("application/octet-stream");
}

std::chrono::minutes FileUploadTransportPolicy::defaultTimeout(qint64 size) {
  // Integer division drops the started MiB: 1,048,575 bytes give 0 + 5 = 5 minutes, and 20,971,520
  // bytes give 20 + 5 = 25.
  return std::chrono::minutes(size / 1'048'576 + 5);
}

QString FileUploadTransportPolicy::formatBytes(qint64 bytes) {
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  // The unit is chosen before rounding, so 1,048,575 bytes print as "1024.0 KB" and one byte more
  // as "1.0 MB".
  if (bytes < 1'048'576) return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
  if (bytes >= 1'073'741'824) return QStringLiteral("%1 GB").arg(double(bytes) / 1'073'741'824.0, 0, 'f', 2);
  return QStringLiteral("%1 MB").arg(double(bytes) / 1'048'576.0, 0, 'f', 1);
}

bool FileUploadTransportPolicy::shouldAttemptQuicFileUpload(const std::optional<QString>& token,
                                                            const platform::Preferences* prefs) {
  // The null test on `prefs` must come before the next line, which dereferences it.
  if (!token || token->isEmpty() || !prefs) return false;
  if (!QuicRoutingConfig::isQuicDesiredForService(*prefs, QuicServiceKind::filesUpload)) return false;
  return QuicRoutingConfig::isQuicTransportAvailable(QuicServiceKind::filesUpload);
}

QString FileUploadTransportPolicy::fallbackReason(const QString& errorText) {
  // Lower case makes the matching independent of how the error is written. The first match wins,
  // so "Connection lost: timed out" is reported as a time-out.
  const QString t = errorText.toLower();
  if (t.contains(QStringLiteral("failed host lookup")) || t.contains(QStringLiteral("no address associated"))) {
    return QStringLiteral("QUIC file upload DNS lookup failed, fallback to Legacy multipart/HTTP.");
  }
  if (t.contains(QStringLiteral("timed out"))) {
    return QStringLiteral("QUIC file upload timed out, fallback to Legacy multipart/HTTP.");
  }
  if (t.contains(QStringLiteral("stream closed")) || t.contains(QStringLiteral("connection lost"))) {
    return QStringLiteral("QUIC file upload stream closed unexpectedly, fallback to Legacy multipart/HTTP.");
  }
  return QStringLiteral("QUIC file upload transport failed, fallback to Legacy multipart/HTTP.");
}

void FileUploadTransportPolicy::reportQuicFileUploadFallback(const QString& errorSummary, const QString& errorText,
                                                             const std::optional<QString>& debugSessionId,
                                                             const QString& endpoint, qint64 fileSize) {
  // The full text serves only to pick the reason. The log entry and the status carry the shorter
  // summary.
  const QString reason = fallbackReason(errorText);
  Json extra = Json::object();
  extra["debug_session_id"] = debugSessionId ? Json(debugSessionId->toStdString()) : Json(nullptr);
  extra["endpoint"] = endpoint.toStdString();
  extra["file_size"] = fileSize;
  extra["reason"] = reason.toStdString();
  extra["error"] = errorSummary.toStdString();
  remoteLogger().w(QStringLiteral("QUIC_FILE_UPLOAD_FALLBACK"), std::nullopt, std::nullopt, extra);
  QuicRuntimeStatus::Changes changes;
  changes.fallbackTransport = QuicTransportKind::legacy;
  changes.reason = reason;
  changes.lastError = errorSummary;
  QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::filesUpload, QuicTransportKind::legacy,
                                         QStringLiteral("Fallback to Legacy"), changes);
}

}  // namespace tamrix
