/*
 * Reads one backup entry from the server's JSON without refusing it: unusable fields become empty
 * or none, so one odd entry does not spoil a list.
 */
#include "services/backup/cloud_backup_records.h"

#include "services/backup/backup_records.h"
#include "utils/json_text_form.h"

#include <QRegularExpression>

namespace tamrix {
CloudBackupEntry CloudBackupEntry::fromJson(const Json& json) {
  CloudBackupEntry entry;
  entry.id = json.contains("id") ? jsonTextOrEmpty(json["id"]) : QString();
  entry.filename = json.contains("filename") ? jsonTextOrEmpty(json["filename"]) : QString();
  if (json.contains("comment") && !json["comment"].is_null()) entry.comment = jsonTextOrEmpty(json["comment"]);
  if (json.contains("sizeBytes") && !json["sizeBytes"].is_null()) {
    // Both checks are needed: toLongLong alone tolerates surrounding blanks, and the pattern alone
    // accepts numbers beyond qint64. "2048" gives 2048, "2 KB" gives none.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = jsonTextOrEmpty(json["sizeBytes"]);
    bool ok = false;
    const qint64 size = text.toLongLong(&ok);
    if (ok && integer.match(text).hasMatch()) entry.sizeBytes = size;
  }
  if (json.contains("createdAt") && !json["createdAt"].is_null()) {
    const QDateTime created = QDateTime::fromString(jsonTextOrEmpty(json["createdAt"]), Qt::ISODateWithMs);
    if (created.isValid()) entry.createdAt = created;
  }
  return entry;
}

QString CloudBackupEntry::formattedSize() const {
  // A known size of zero is shown as "0 B", not as unknown.
  return sizeBytes ? BackupFileInfo::formatSize(*sizeBytes) : QStringLiteral("unknown");
}

}  // namespace tamrix
