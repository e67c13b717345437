#pragma once

#include "app_shell/startup_permission_gateway.h"

#include <functional>

namespace tamrix {

namespace platform {
class Preferences;
}

// The answers of this desktop. Microphone and camera have no permission gate here, so they read as
// granted (a missing or busy device shows up later as a capture error, not as a missing
// permission). Notifications read as granted when a notification service is on the session bus.
class LinuxStartupPermissions final : public StartupPermissionGateway {
public:
  static constexpr const char* kRequestedPref = "permissions_requested_v1";

  // `notificationServicePresent` asks the session bus unless given.
  explicit LinuxStartupPermissions(platform::Preferences& preferences,
                                   std::function<bool()> notificationServicePresent = {});

  QCoro::Task<bool> hasRequestedPermissions() override;
  QCoro::Task<bool> requestAllNecessaryPermissions() override;
  QCoro::Task<PermissionAuditResult> requestMissingPermissionsForAudit() override;
  QCoro::Task<QStringList> missingSpecialAccesses() override;

  std::map<QString, PermissionStatus> currentStatuses() const;

private:
  platform::Preferences& _preferences;
  std::function<bool()> _notificationServicePresent;
};

}  // namespace tamrix
