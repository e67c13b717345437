#pragma once

#include "services/backup/backup_records.h"
#include "services/backup/cloud_backup_records.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkReply;
class QNetworkRequest;

namespace tamrix {

class TokenManager;

// The client of the cloud backup endpoints: the account's cloud password, signing in to a slot's
// cloud backups (without being signed in, so a fresh installation can restore), uploading a
// prepared container and downloading a stored one. Plain HTTP through its own access manager: no
// routing, retries or re-authentication of the REST client. A reply outside 2xx raises
// `CloudBackupException`; a connection failure raises `AppException` with the client's text.
class CloudBackupService {
public:
  static constexpr std::chrono::seconds kCallTimeout{30};
  static constexpr std::chrono::minutes kDownloadTimeout{2};

  struct Options {
    // The API base URL ("<server>/api/v1"), read at each call.
    std::function<QString()> baseUrl;
    // Where downloads land: a fresh private folder inside it for each file.
    QString downloadRoot;
  };

  CloudBackupService(TokenManager& tokens, Options options);

  QCoro::Task<void> setupAccess(QString cloudPassword);
  QCoro::Task<CloudBackupAccessStatus> getAccessStatus();
  QCoro::Task<CloudBackupAuthResult> authenticate(QString slotId, QString cloudPassword);
  QCoro::Task<CloudBackupEntry> uploadPreparedBackup(PreparedBackupPackage package, std::optional<QString> comment);
  QCoro::Task<DownloadedCloudBackup> downloadBackup(CloudBackupEntry entry, QString sessionToken);

  // The name a download is written under: the last segment of `filename`, else
  // "cloud-backup-<last segment of id>.tmxb".
  static QString downloadFileName(const CloudBackupEntry& entry);

private:
  struct Reply {
    int status = 0;
    QByteArray body;
  };
  QCoro::Task<QNetworkRequest> _request(QString path, std::optional<QString> bearer, bool json, bool accountToken);
  QCoro::Task<Reply> _send(QNetworkRequest request, QByteArray verb, QByteArray body);
  static Json _decodeJson(const Reply& reply);
  [[noreturn]] static void _throwApiError(const Reply& reply);

  TokenManager& _tokens;
  Options _options;
  QNetworkAccessManager _http;
};

}  // namespace tamrix
