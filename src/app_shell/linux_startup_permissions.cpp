/*
 * Answers the startup permission questions on a desktop where only notifications can be missing.
 * The status map is the base of both the request and the audit, and its notification entry comes
 * from a replaceable check. No dialog is opened: a request only records in the preferences that it
 * took place, and `hasRequestedPermissions` reads that mark.
 */
#include "app_shell/linux_startup_permissions.h"

#include "app_shell/session_bus_probe.h"
#include "platform/preferences.h"
#include "services/logging/logger.h"

namespace tamrix {

LinuxStartupPermissions::LinuxStartupPermissions(platform::Preferences& preferences,
                                                 std::function<bool()> notificationServicePresent)
    : _preferences(preferences), _notificationServicePresent(std::move(notificationServicePresent)) {
  // An empty function would throw when called, so the session bus probe takes its place and
  // `currentStatuses` can call it unchecked.
  if (!_notificationServicePresent) {
    _notificationServicePresent = [] {
      return SessionBusProbe::hasService(QLatin1String(SessionBusProbe::kNotifications));
    };
  }
}

std::map<QString, PermissionStatus> LinuxStartupPermissions::currentStatuses() const {
  // The check runs again on each call and its answer is not stored here.
  const bool notifications = _notificationServicePresent();
  return {
      {QStringLiteral("microphone"), PermissionStatus::granted},
      {QStringLiteral("camera"), PermissionStatus::granted},
      {QStringLiteral("notification"), notifications ? PermissionStatus::granted : PermissionStatus::denied},
  };
}

QCoro::Task<bool> LinuxStartupPermissions::hasRequestedPermissions() {
  // A preference that was never written reads as not yet requested.
  co_return _preferences.getBool(QLatin1String(kRequestedPref)).value_or(false);
}

QCoro::Task<bool> LinuxStartupPermissions::requestAllNecessaryPermissions() {
  const auto statuses = currentStatuses();
  if (!_preferences.setBool(QLatin1String(kRequestedPref), true)) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка запроса разрешений: "),
                            QStringLiteral("cannot record permissions_requested_v1"));
    co_return true;
  }
  // The camera has no part in the answer. As the microphone is granted by constant, the result
  // follows the notification entry. `at` throws on an unknown key, so these names must match those
  // in `currentStatuses`.
  co_return isGrantedStatus(statuses.at(QStringLiteral("microphone"))) &&
      isGrantedStatus(statuses.at(QStringLiteral("notification")));
}

QCoro::Task<PermissionAuditResult> LinuxStartupPermissions::requestMissingPermissionsForAudit() {
  PermissionAuditResult result;
  result.statuses = currentStatuses();
  // Without a notification service the result is a count of 1 and "notification" in the settings
  // list; with one, the count is 0 and the list is empty.
  for (const auto& [name, status] : result.statuses) {
    if (isGrantedStatus(status)) continue;
    // Asking again cannot change what the session bus offers: still missing, only the desktop's
    // own settings (installing or starting a notification service) can help.
    ++result.requestedCount;
    result.needsSettings.push_back(name);
  }
  co_return result;
}

QCoro::Task<QStringList> LinuxStartupPermissions::missingSpecialAccesses() { co_return QStringList{}; }

}  // namespace tamrix
