#include "services/backup/cloud_backup_records.h"

#include "services/backup/backup_records.h"

#include <QRegularExpression>

namespace tamrix {
namespace {

QString textOf(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return toQString(value.get<std::string>());
  return QString::fromUtf8(dumpJson(value));
}

}  // namespace

CloudBackupEntry CloudBackupEntry::fromJson(const Json& json) {
  CloudBackupEntry entry;
  entry.id = json.contains("id") ? textOf(json["id"]) : QString();
  entry.filename = json.contains("filename") ? textOf(json["filename"]) : QString();
  if (json.contains("comment") && !json["comment"].is_null()) entry.comment = textOf(json["comment"]);
  if (json.contains("sizeBytes") && !json["sizeBytes"].is_null()) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = textOf(json["sizeBytes"]);
    bool ok = false;
    const qint64 size = text.toLongLong(&ok);
    if (ok && integer.match(text).hasMatch()) entry.sizeBytes = size;
  }
  if (json.contains("createdAt") && !json["createdAt"].is_null()) {
    const QDateTime created = QDateTime::fromString(textOf(json["createdAt"]), Qt::ISODateWithMs);
    if (created.isValid()) entry.createdAt = created;
  }
  return entry;
}

QString CloudBackupEntry::formattedSize() const {
  return sizeBytes ? BackupFileInfo::formatSize(*sizeBytes) : QStringLiteral("unknown");
}

}  // namespace tamrix
