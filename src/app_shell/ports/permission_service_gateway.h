#pragma once

#include "app_shell/startup/startup_permission_gateway.h"

#include <QString>

namespace tamrix {

class PermissionService;

// The start-up audit's questions answered by the permission service (and so by the host's
// "macos_permissions" channel). No special accesses exist on the desktop.
class PermissionServiceGateway final : public StartupPermissionGateway {
public:
  explicit PermissionServiceGateway(PermissionService& service) : _service(service) {}

  QCoro::Task<bool> hasRequestedPermissions() override;
  QCoro::Task<bool> requestAllNecessaryPermissions() override;
  QCoro::Task<std::map<QString, PermissionStatus>> permissionStatuses() override;
  QCoro::Task<PermissionAuditResult> requestMissingPermissionsForAudit() override;
  QCoro::Task<QStringList> missingSpecialAccesses() override;

  // Opens the privacy pane, or, where this desktop has none, leaves a toast that says where to
  // look instead.
  static QCoro::Task<void> openPrivacyPane(PermissionService* permissions, QString pane);

private:
  PermissionService& _service;
};

}  // namespace tamrix
