#pragma once

#include "features/settings/backup_flow_controller.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace tamrix {

class AuthProvider;
class BackupService;
class CloudBackupService;
class Router;
class SecureStorageService;
class TokenManager;
class UnifiedDecryptService;

namespace platform {
class HostChannel;
}

// The window's backup services (local files in the documents folder's "backups", the cloud
// client on the selected server) and the ports the backup dialogs of the settings and the
// accounts screen are built with. On this desktop a share shows the file in the file manager and
// puts its path on the clipboard; a pick is the file dialog over the window.
class BackupFlowServices {
public:
  struct Deps {
    SecureStorageService& storage;
    TokenManager& tokens;
    platform::HostChannel& host;
    AuthProvider& auth;
    UnifiedDecryptService& decrypt;
    QString appVersion;
    QPointer<QWidget> window;
  };

  explicit BackupFlowServices(Deps deps);
  ~BackupFlowServices();

  BackupService& backups() const { return *_backups; }
  CloudBackupService& cloud() const { return *_cloud; }
  BackupFlowController::Ports ports(Router& router);

private:
  Deps _deps;
  std::unique_ptr<BackupService> _backups;
  std::unique_ptr<CloudBackupService> _cloud;
};

}  // namespace tamrix
