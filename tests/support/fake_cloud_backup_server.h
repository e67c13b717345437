#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace tamrix::testing {

class FakeAuthServer;

// The service's cloud backups, with real state per account slot: a cloud password kept as a salted
// hash, set up and reported under the account's token; `/backups/cloud/auth` checks slot and cloud
// password and issues a session token, under which that slot's uploads are listed and downloaded.
class FakeCloudBackupServer {
public:
  struct StoredBackup {
    QString id;
    QString filename;
    std::optional<QString> comment;
    QByteArray bytes;
    Json metadata;
    QDateTime createdAt;
  };

  explicit FakeCloudBackupServer(FakeAuthServer& auth);

  // Installs the endpoints under "/api/v1" on `service`; this object must outlive the routes.
  void install(FakeService& service);

  // Puts a backup into `slot`'s list as if uploaded (tests name odd ids and file names this way).
  void store(const QString& slot, StoredBackup backup);
  const std::vector<StoredBackup>& backups(const QString& slot) { return _slots[slot].backups; }
  // The stored form of the cloud password: never the password itself.
  QByteArray passwordRecord(const QString& slot) { return _slots[slot].salt + _slots[slot].hash; }
  // The download target exactly as the client sent it.
  QByteArray lastDownloadTarget() const { return _lastDownloadTarget; }

private:
  struct Slot {
    QByteArray salt;
    QByteArray hash;
    std::vector<StoredBackup> backups;
  };

  FakeResponse _setup(const RecordedRequest& request);
  FakeResponse _status(const RecordedRequest& request);
  FakeResponse _auth(const RecordedRequest& request);
  FakeResponse _upload(const RecordedRequest& request);
  FakeResponse _download(const RecordedRequest& request);
  static Json _entryJson(const StoredBackup& backup);

  FakeAuthServer& _authServer;
  std::map<QString, Slot> _slots;
  std::map<QString, QString> _sessions;  // session token -> slot
  QByteArray _lastDownloadTarget;
};

}  // namespace tamrix::testing
