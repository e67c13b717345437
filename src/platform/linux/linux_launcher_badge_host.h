#pragma once

#include <QString>

namespace tamrix::platform {

class HostChannel;

// The Linux side of "dock_badge": the launcher-entry count, sent as the
// com.canonical.Unity.LauncherEntry `Update` signal on the session bus (docks and panels that
// show counts listen to it). Without a session bus the channel is not supported, so the badge
// service asks once and leaves it alone.
class LinuxLauncherBadgeHost {
public:
  static constexpr const char* kChannel = "dock_badge";
  static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
  static constexpr const char* kObjectPath = "/com/tamrix/desktop/launcher";

  // `appUri` names the desktop entry: "application://<desktop file>".
  explicit LinuxLauncherBadgeHost(HostChannel& channel,
                                  QString appUri = QStringLiteral("application://tamrix.desktop"));
};

}  // namespace tamrix::platform
