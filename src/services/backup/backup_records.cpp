/*
 * Converts the public header of a backup container to and from JSON and formats byte counts for
 * display. Reading refuses a version that is no number or fits no int, while a missing version
 * keeps the default and text fields of other types are kept as text. Writing leaves out the
 * optional fields that hold nothing.
 */
#include "services/backup/backup_records.h"

#include "core/errors/app_exception.h"

#include <cmath>
#include <limits>

namespace tamrix {
namespace {

// A version number as an int, fractions cut off; none for one no int holds (beyond its range, not
// finite), which converted had no defined value at all.
std::optional<int> backupVersionOf(const Json& version) {
  constexpr int kLow = std::numeric_limits<int>::min();
  constexpr int kHigh = std::numeric_limits<int>::max();
  if (version.is_number_float()) {
    const double number = version.get<double>();
    // The bounds are exclusive because the cast cuts toward zero: 2147483647.9 passes and gives
    // 2147483647, while 2147483648.0 is refused. A double holds both bounds exactly.
    if (!std::isfinite(number) || number <= double(kLow) - 1 || number >= double(kHigh) + 1) return std::nullopt;
    return static_cast<int>(number);
  }
  if (version.is_number_unsigned()) {
    const uint64_t number = version.get<uint64_t>();
    // Compared as unsigned, so a value above the int64_t range cannot turn negative and slip
    // through.
    if (number > uint64_t(kHigh)) return std::nullopt;
    return int(number);
  }
  const int64_t number = version.get<int64_t>();
  if (number < kLow || number > kHigh) return std::nullopt;
  return int(number);
}

// A missing key and an explicit null both give none. A value of another type is kept as its JSON
// text, so the number 5 becomes "5".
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
    const std::optional<int> number = backupVersionOf(version);
    if (!number) throw AppException(QStringLiteral("backup_version вне диапазона"));
    metadata.backupVersion = *number;
  }
  const std::optional<QString> created = optionalText(json, "created_at");
  // Without a creation time the header takes the current one, so reading the same JSON twice can
  // give records that compare unequal.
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
  // 1023 gives "1023 B" and 1536 gives "1.5 KB". The unit is chosen before rounding, so 1048575
  // gives "1024.0 KB".
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < 1024 * 1024) return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" KB");
  return QString::number(bytes / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

}  // namespace tamrix
