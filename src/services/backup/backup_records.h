#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace tamrix {

// The public header of a backup container, readable without the password.
struct BackupPublicMetadata {
  int backupVersion = 2;
  QString createdAt;
  std::optional<QString> comment;
  std::optional<QString> appVersion;
  std::optional<QString> userId;

  // Throws `AppException` when `backup_version` is present and not a number.
  static BackupPublicMetadata fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const BackupPublicMetadata&) const = default;
};

// A container built in memory, ready to be written or uploaded.
struct PreparedBackupPackage {
  QString filename;
  QByteArray bytes;
  qint64 sizeBytes = 0;
  BackupPublicMetadata metadata;
};

struct BackupResult {
  bool success = false;
  QString path;
  QString filename;
  qint64 sizeBytes = 0;
  QString error;
};

struct RestoreResult {
  bool success = false;
  QStringList restoredItems;
  QString error;
};

struct BackupFileInfo {
  QString path;
  QString name;
  qint64 sizeBytes = 0;
  QDateTime createdAt;

  QString formattedSize() const { return formatSize(sizeBytes); }
  // " B" below 1024, else KB or MB with one decimal, 1024-based.
  static QString formatSize(qint64 bytes);
};

}  // namespace tamrix
