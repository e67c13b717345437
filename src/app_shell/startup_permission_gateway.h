#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <map>

namespace tamrix {

enum class PermissionStatus { granted, limited, provisional, denied, permanentlyDenied, restricted };

// What the start-up audit learns of the media and notification permissions.
struct PermissionAuditResult {
  std::map<QString, PermissionStatus> statuses;  // permission name -> status
  int requestedCount = 0;
  QStringList grantedAfterRequest;
  // Names that only the system settings can still grant.
  QStringList needsSettings;
};

// The permission questions the start-up audit asks of the platform.
class StartupPermissionGateway {
public:
  virtual ~StartupPermissionGateway() = default;

  // Whether the first-start request was already made (the preference `permissions_requested_v1`).
  virtual QCoro::Task<bool> hasRequestedPermissions() = 0;
  // Asks for the media and notification permissions and records that they were asked; true when
  // microphone and notification are both granted.
  virtual QCoro::Task<bool> requestAllNecessaryPermissions() = 0;
  // Checks every audited permission and asks again for those that are missing.
  virtual QCoro::Task<PermissionAuditResult> requestMissingPermissionsForAudit() = 0;
  // Special accesses a platform grants only in its settings (none on the desktop).
  virtual QCoro::Task<QStringList> missingSpecialAccesses() = 0;

  static bool isGrantedStatus(PermissionStatus status) {
    return status == PermissionStatus::granted || status == PermissionStatus::limited ||
           status == PermissionStatus::provisional;
  }
};

}  // namespace tamrix
