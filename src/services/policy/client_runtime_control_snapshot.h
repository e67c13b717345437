#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// The stored runtime-control policy as the rest of the program reads it.
struct ClientRuntimeControlSnapshot {
  std::optional<int64_t> policyVersion;
  std::optional<QDateTime> nextRefreshAt;
  QString systemNotificationsMode = QStringLiteral("useLocal");
  QString forceSseForegroundMode = QStringLiteral("useLocal");

  // True when no due time is stored or `now` is not before it.
  bool isRefreshDue(const QDateTime& now) const { return !nextRefreshAt || !(now < *nextRefreshAt); }
  // False only when the server disabled system notifications.
  bool allowSystemNotifications() const { return systemNotificationsMode != QLatin1String("forceDisabled"); }
  // The server's word when it forces either way, else the local setting.
  bool allowForceSseForeground(bool localSetting) const {
    if (forceSseForegroundMode == QLatin1String("forceEnabled")) return true;
    if (forceSseForegroundMode == QLatin1String("forceDisabled")) return false;
    return localSetting;
  }

  bool operator==(const ClientRuntimeControlSnapshot&) const = default;
};

}  // namespace tamrix
