#pragma once

#include "models/permission_status.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <map>

namespace tamrix {

class Clock;
namespace platform {
class HostChannel;
class Preferences;
}  // namespace platform

using PermissionStatuses = std::map<QString, PermissionStatus>;

// Every decision about the microphone, camera and notification permissions, asked of the host
// over "macos_permissions". Requests are tried five times with growing waits while the host side
// is not ready; status reads are tried once. Nothing here fails towards the caller.
class PermissionService {
public:
  static constexpr const char* kChannel = "macos_permissions";
  static constexpr const char* kRequestedPref = "permissions_requested_v1";
  static constexpr int kMaxTries = 5;
  static constexpr std::chrono::milliseconds kRetryStep{500};

  // The audited permissions, in audit order.
  static const QStringList& auditNames();

  PermissionService(platform::HostChannel& host, platform::Preferences& preferences, Clock& clock);

  // A host status text (trimmed, any case) or nothing, as a status; unknown texts are denied.
  static PermissionStatus parseStatus(const QVariant& value);
  static PermissionStatuses parseStatuses(const QVariantMap& answer);
  static bool isGrantedStatus(PermissionStatus status) { return isGrantedPermissionStatus(status); }

  QCoro::Task<PermissionStatuses> requestMacOsMediaPermissionsNative(bool withVideo);
  // True when microphone and notification are granted; false when they are not or the request
  // failed. The start-up flag is set either way.
  QCoro::Task<bool> requestAllNecessaryPermissions();
  // The host's statuses plus denied for each audited name it did not report.
  QCoro::Task<PermissionStatuses> checkAllPermissionStatuses();
  QCoro::Task<PermissionAuditResult> requestMissingPermissionsForAudit();

  bool hasRequestedPermissions() const;
  void markPermissionsRequested();

  // Asks the host to open a privacy pane ("Microphone" by default): true when it did. A failure
  // is only logged; the Linux host has no such pane and never opens one, so a caller that sent
  // the user there tells them instead (`settingsUnavailableNotice`).
  QCoro::Task<bool> openMacOsPrivacySettings(QString pane = QStringLiteral("Microphone"));
  QCoro::Task<bool> openSettings() { return openMacOsPrivacySettings(); }
  // What a person reads when the pane could not be opened: where to look on this desktop.
  static QString settingsUnavailableNotice(const QString& pane);

  // Nothing of the kind to ask for on this platform.
  static bool requestBluetoothPermissions() { return true; }
  static std::map<QString, bool> getAndroidSpecialAccessStatuses() { return {}; }
  static QStringList getMissingAndroidSpecialAccesses() { return {}; }

private:
  QCoro::Task<PermissionStatuses> _askWithRetries(QString method, QVariant argument, QStringList fallbackNames);
  QCoro::Task<PermissionStatuses> _readStatuses();

  platform::HostChannel& _host;
  platform::Preferences& _preferences;
  Clock& _clock;
};

}  // namespace tamrix
