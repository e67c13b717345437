/*
 * Answers the start-up permission questions by awaiting the matching PermissionService call and
 * returning its result unchanged. The service is held by reference, so it must outlive the gateway
 * and any request still waiting.
 */
#include "app_shell/ports/permission_service_gateway.h"

#include "services/host/permission_service.h"
#include "services/notifications/app_notification_service.h"

namespace tamrix {

QCoro::Task<bool> PermissionServiceGateway::hasRequestedPermissions() { co_return _service.hasRequestedPermissions(); }

QCoro::Task<bool> PermissionServiceGateway::requestAllNecessaryPermissions() {
  auto request = _service.requestAllNecessaryPermissions();
  const bool granted = co_await request;
  co_return granted;
}

QCoro::Task<std::map<QString, PermissionStatus>> PermissionServiceGateway::permissionStatuses() {
  auto check = _service.checkAllPermissionStatuses();
  std::map<QString, PermissionStatus> statuses = co_await check;
  co_return statuses;
}

QCoro::Task<PermissionAuditResult> PermissionServiceGateway::requestMissingPermissionsForAudit() {
  auto audit = _service.requestMissingPermissionsForAudit();
  PermissionAuditResult result = co_await audit;
  co_return result;
}

QCoro::Task<QStringList> PermissionServiceGateway::missingSpecialAccesses() {
  co_return PermissionService::getMissingAndroidSpecialAccesses();
}

// `permissions` is used unchecked, so it must not be null. It is touched only before the wait.
QCoro::Task<void> PermissionServiceGateway::openPrivacyPane(PermissionService* permissions, QString pane) {
  // The pane is passed without being moved, because the notice below needs it again after the
  // wait.
  auto opening = permissions->openMacOsPrivacySettings(pane);
  const bool opened = co_await opening;
  if (!opened) AppNotificationService::warning(PermissionService::settingsUnavailableNotice(pane));
}

}  // namespace tamrix
