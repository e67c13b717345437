#pragma once

#include "models/permission_status.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace tamrix {

// The permission questions the start-up audit asks of the platform.
class StartupPermissionGateway {
public:
  virtual ~StartupPermissionGateway() = default;

  // Whether the first-start request was already made (the preference `permissions_requested_v1`).
  virtual QCoro::Task<bool> hasRequestedPermissions() = 0;
  // Asks for the media and notification permissions and records that they were asked; true when
  // microphone and notification are both granted.
  virtual QCoro::Task<bool> requestAllNecessaryPermissions() = 0;
  // The audited permissions as they stand, asking nobody.
  virtual QCoro::Task<std::map<QString, PermissionStatus>> permissionStatuses() = 0;
  // Checks every audited permission and asks again for those that are missing.
  virtual QCoro::Task<PermissionAuditResult> requestMissingPermissionsForAudit() = 0;
  // Special accesses a platform grants only in its settings (none on the desktop).
  virtual QCoro::Task<QStringList> missingSpecialAccesses() = 0;

  static bool isGrantedStatus(PermissionStatus status) { return isGrantedPermissionStatus(status); }
};

}  // namespace tamrix
