#pragma once

#include "services/backup/backup_records.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class SecureStorageService;

// Local backups of the account's key material: builds the password-protected container from the
// secure store, writes, lists, shares and deletes the files of the backups folder, and restores a
// container into the secure store. Results carry a success flag and an error text; nothing raises
// out of the file-level operations.
class BackupService {
public:
  struct Options {
    // `<DocumentsLocation>/backups`.
    QString backupsDir;
    QString appVersion;
    // Local time of a new backup; the wall clock when empty.
    std::function<QDateTime()> now;
    // Shows one file to the user (on the desktop: reveals it and copies its path); false on failure.
    std::function<bool(const QString& path)> share;
    // Asks the user for one file; none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>()> pick;
  };

  BackupService(SecureStorageService& storage, Options options);

  // The documents folder's "backups".
  static QString defaultBackupsDir();

  QCoro::Task<PreparedBackupPackage> createBackupPackage(QString password, std::optional<QString> comment);
  QCoro::Task<BackupResult> createBackup(QString password);
  QCoro::Task<QList<BackupFileInfo>> listBackups();
  QCoro::Task<bool> shareBackup(QString path);
  QCoro::Task<std::optional<QString>> pickBackupFile();
  QCoro::Task<RestoreResult> restoreBackup(QString path, QString password);
  QCoro::Task<RestoreResult> restoreBackupBytes(QByteArray bytes, QString password);
  QCoro::Task<bool> deleteBackup(QString path);

  // Trimmed, none when empty, at most 280 UTF-16 code units.
  static std::optional<QString> normalizeComment(const std::optional<QString>& comment);
  // "tamrix-backup-<created_at up to the seconds, ':' as '-'>.tmxb".
  static QString fileNameFor(const QString& createdAt);

private:
  QCoro::Task<Json> _collectBackupData(std::optional<QString> comment);
  QCoro::Task<RestoreResult> _restore(QByteArray bytes, QString password);
  QString _nowText() const;

  SecureStorageService& _storage;
  Options _options;
  // Watched by a running restore across its key derivation, which takes seconds: the service (and
  // the store it would write) may be gone when it ends.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tamrix
