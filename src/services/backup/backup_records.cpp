#include "services/backup/backup_records.h"

#include "core/errors/app_exception.h"

namespace tamrix {
namespace {

std::optional<QString> optionalText(const Json& json, const char* key) {
  if (!json.contains(key) || json[key].is_null()) return std::nullopt;
  const Json& value = json[key];
  if (value.is_string()) return toQString(value.get<std::string>());
  return QString::fromUtf8(dumpJson(value));
}

}  // namespace

BackupPublicMetadata BackupPublicMetadata::fromJson(const Json& json) {
  BackupPublicMetadata metadata;
  if (json.contains("backup_version") && !json["backup_version"].is_null()) {
    const Json& version = json["backup_version"];
    if (!version.is_number()) throw AppException(QStringLiteral("backup_version не число"));
    metadata.backupVersion = version.is_number_float() ? static_cast<int>(version.get<double>()) : version.get<int>();
  }
  const std::optional<QString> created = optionalText(json, "created_at");
  metadata.createdAt =
      created ? *created : QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  metadata.comment = optionalText(json, "comment");
  metadata.appVersion = optionalText(json, "app_version");
  metadata.userId = optionalText(json, "user_id");
  return metadata;
}

Json BackupPublicMetadata::toJson() const {
  Json json = Json::object();
  json["backup_version"] = backupVersion;
  json["created_at"] = createdAt.toStdString();
  if (comment) json["comment"] = comment->toStdString();
  if (appVersion) json["app_version"] = appVersion->toStdString();
  if (userId) json["user_id"] = userId->toStdString();
  return json;
}

QString BackupFileInfo::formatSize(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < 1024 * 1024) return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" KB");
  return QString::number(bytes / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

}  // namespace tamrix
