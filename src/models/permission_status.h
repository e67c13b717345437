#pragma once

#include <QString>
#include <QStringList>

#include <map>

namespace tamrix {

// The state of one media or notification permission as the host reports it. `unavailable`: this
// computer has no such device (or no notification service), so there is nothing to grant and
// nothing was refused; nobody is asked about it.
enum class PermissionStatus { granted, limited, provisional, denied, permanentlyDenied, restricted, unavailable };

// Granted, limited and provisional let the program use what the permission guards.
inline bool isGrantedPermissionStatus(PermissionStatus status) {
  return status == PermissionStatus::granted || status == PermissionStatus::limited ||
         status == PermissionStatus::provisional;
}

// Nothing to ask the user for: granted already, or nothing there to grant.
inline bool needsNoPermissionRequest(PermissionStatus status) {
  return isGrantedPermissionStatus(status) || status == PermissionStatus::unavailable;
}

// What the permission audit learns of the media and notification permissions.
struct PermissionAuditResult {
  std::map<QString, PermissionStatus> statuses;  // permission name -> status after the request
  int requestedCount = 0;
  int grantedAfterRequest = 0;
  // Names that only the system settings can still grant, in audit order.
  QStringList needsSettings;
};

}  // namespace tamrix
