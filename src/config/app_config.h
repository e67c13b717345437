#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tamrix {

// The installed application's package facts.
struct PackageInfo {
  QString version;
  QString buildNumber;
};

// Static application configuration, initialised first at start-up. Server certificates are always
// verified with the platform's defaults: there is no override, no per-host exception and no
// acceptance of self-signed certificates anywhere in the process.
class AppConfig {
public:
  static constexpr const char* kServerUrlEnv = "TAMRIX_SERVER_URL";

  AppConfig() = delete;

  // Reads the package information and the server override from the environment; on an accepted
  // override the active base URL moves to it.
  static QCoro::Task<void> init();
  static std::optional<PackageInfo> packageInfo();

  // The built-in default server ("https://" + primary managed host), or the accepted override.
  static QString apiBaseUrl();
  // The running program's build number and version (`platform::BuildVersion`).
  static QString buildNumber();
  static QString appVersion();

  // A server URL given for this run (a local development service). Only https, or plain http to a
  // loopback address, is accepted; anything else is ignored with a warning.
  static std::optional<QString> serverUrlOverride();
  // Reads `TAMRIX_SERVER_URL` again (start-up, tests).
  static void loadServerUrlOverride();
  static void setServerUrlOverride(const std::optional<QString>& url);

  // Forgets the package information (tests).
  static void resetForTests();
};

}  // namespace tamrix
