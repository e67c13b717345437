#pragma once

#include "core/errors/app_exception.h"
#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tamrix {

// One backup stored in the cloud, as the server lists it.
struct CloudBackupEntry {
  QString id;
  QString filename;
  std::optional<QString> comment;
  std::optional<qint64> sizeBytes;
  std::optional<QDateTime> createdAt;

  static CloudBackupEntry fromJson(const Json& json);
  // "unknown" without a size, else as a local backup file's size.
  QString formattedSize() const;
};

struct CloudBackupAuthResult {
  QString slotId;
  QString sessionToken;
  QList<CloudBackupEntry> backups;
};

struct CloudBackupAccessStatus {
  QString slotId;
  bool configured = false;
};

struct DownloadedCloudBackup {
  CloudBackupEntry entry;
  QString path;
};

// A refusal of the cloud backup endpoints; its text form is the message alone.
class CloudBackupException : public AppException {
public:
  CloudBackupException(QString message, std::optional<QString> code = std::nullopt,
                       std::optional<int> statusCode = std::nullopt)
      : AppException(std::move(message)), _code(std::move(code)), _statusCode(statusCode) {}
  const std::optional<QString>& code() const { return _code; }
  std::optional<int> statusCode() const { return _statusCode; }
  QString toString() const override { return message(); }

private:
  std::optional<QString> _code;
  std::optional<int> _statusCode;
};

}  // namespace tamrix
