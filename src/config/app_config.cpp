/*
 * Settles at start-up which server this process talks to and which version it reports. `init`
 * records the package facts, applies the deployment file's hosts, then reads the environment
 * override and, if one was accepted, moves `ApiConfig`'s active base URL to it. Package facts and
 * override live in function-local statics, empty until set. The override setter only stores and
 * pins; `init` is what moves the base URL.
 */
#include "config/app_config.h"

#include "config/api_config.h"
#include "config/deployment_settings.h"
#include "logging/logger_service.h"
#include "platform/build_version.h"

#include <QCoreApplication>

namespace tamrix {
namespace {

std::optional<PackageInfo>& package() {
  static std::optional<PackageInfo> info;
  return info;
}

std::optional<QString>& serverOverride() {
  static std::optional<QString> url;
  return url;
}

}  // namespace

QCoro::Task<void> AppConfig::init() {
  QString version = QCoreApplication::applicationVersion();
  // `applicationVersion()` can be empty when the program has set none; the platform's build
  // version then stands in.
  if (version.isEmpty()) version = appVersion();
  package() = PackageInfo{version, buildNumber()};
  // The deployment's hosts first: the server override of this run goes on top of them.
  DeploymentSettings::apply(DeploymentSettings::load(DeploymentSettings::defaultPath()));
  loadServerUrlOverride();
  if (serverOverride()) ApiConfig::applyBaseUrl(*serverOverride());
  co_return;
}

std::optional<PackageInfo> AppConfig::packageInfo() { return package(); }

QString AppConfig::buildNumber() { return QString::number(platform::BuildVersion::current().build); }

QString AppConfig::appVersion() { return platform::BuildVersion::current().version; }

QString AppConfig::apiBaseUrl() {
  if (serverOverride()) return ApiConfig::normalizePublicBaseUrl(*serverOverride());
  return QStringLiteral("https://") + ApiConfig::hosts().primaryHost;
}

std::optional<QString> AppConfig::serverUrlOverride() { return serverOverride(); }

void AppConfig::loadServerUrlOverride() {
  const QString raw = qEnvironmentVariable(kServerUrlEnv).trimmed();
  // An unset or blank variable becomes nullopt, which clears an earlier override and its pin.
  setServerUrlOverride(raw.isEmpty() ? std::nullopt : std::optional(raw));
}

void AppConfig::setServerUrlOverride(const std::optional<QString>& url) {
  if (url && !ApiConfig::isAcceptableServerUrl(*url)) {
    LoggerService::instance().warning(
        QStringLiteral("⚠️ AppConfig: server override ignored (https, or http to a loopback "
                       "address only): ") +
        *url);
    // A refused URL also drops an override accepted earlier, together with its pin.
    serverOverride().reset();
    ApiConfig::setPinnedToBaseUrl(false);
    return;
  }
  serverOverride() = url;
  // The server given for this run carries everything, the realtime channel included.
  ApiConfig::setPinnedToBaseUrl(url.has_value());
}

void AppConfig::resetForTests() {
  package().reset();
  serverOverride().reset();
  ApiConfig::setPinnedToBaseUrl(false);
}

}  // namespace tamrix
