/*
 * Builds one deployment's settings from a JSON file and puts them in force for the process.
 * Control runs from `defaultPath` through `load` and `fromJson` to `apply`; the first three change
 * nothing shared, so settings can be loaded without taking effect. `apply` replaces the single
 * process-wide copy that `current` exposes and passes the host parts on to `ApiConfig` and
 * `TelegramLinkResolver`. Parsing is lenient value by value: a bad entry costs only itself, not
 * the rest of the file.
 */
#include "config/deployment_settings.h"

#include "config/api_config.h"
#include "logging/logger.h"
#include "logging/logger_service.h"
#include "platform/instance_profile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace tamrix {
namespace {

DeploymentSettings& installed() {
  static DeploymentSettings settings;
  return settings;
}

// Overwrites `into` only with text that is non-empty after trimming. A missing key, a number, null
// or "  " leaves the old value, so a file cannot blank out a default.
void takeText(const Json& file, const char* key, QString& into) {
  const auto it = file.find(key);
  if (it == file.end() || !it->is_string()) return;
  const QString text = toQString(it->get<std::string>()).trimmed();
  if (!text.isEmpty()) into = text;
}

}  // namespace

QString DeploymentSettings::defaultPath() {
  // An instance started with a profile reads a deployment file of its own.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
         platform::InstanceProfile::configFolderName(platform::InstanceProfile::current()) +
         QStringLiteral("/tamrix.json");
}

DeploymentSettings DeploymentSettings::fromJson(const Json& file, const DeploymentSettings& base) {
  DeploymentSettings settings = base;
  // `find` by key is meant for objects, so an array or a bare value yields `base` unchanged.
  if (!file.is_object()) return settings;
  takeText(file, "primary_host", settings.hosts.primaryHost);
  takeText(file, "secondary_host", settings.hosts.secondaryHost);
  takeText(file, "ip_fallback_host", settings.hosts.ipFallbackHost);
  // The three addresses are taken all together or not at all: two entries, or three with one
  // blank, keep the base's set instead of mixing old and new. Their order is kept.
  if (const auto it = file.find("further_addresses"); it != file.end() && it->is_array() && it->size() == 3) {
    std::array<QString, 3> addresses;
    bool valid = true;
    for (size_t i = 0; i < 3; ++i) {
      const Json& entry = (*it)[i];
      addresses[i] = entry.is_string() ? toQString(entry.get<std::string>()).trimmed() : QString();
      valid = valid && !addresses[i].isEmpty();
    }
    if (valid) settings.hosts.furtherAddresses = addresses;
  }
  // Only a JSON integer counts: 8443 is taken, while "8443" and 8443.0 are ignored. The range
  // check comes before the cast because 65537 would otherwise wrap to 1 in a `quint16`.
  if (const auto it = file.find("measure_port"); it != file.end() && it->is_number_integer()) {
    const int64_t port = it->get<int64_t>();
    if (port >= 1 && port <= 65535) settings.hosts.measurePort = static_cast<quint16>(port);
  }
  takeText(file, "repair_key_domain_label", settings.repairKeyDomainLabel);
  takeText(file, "call_audio_key_label", settings.callAudioKeyLabel);
  takeText(file, "call_video_key_label", settings.callVideoKeyLabel);
  takeText(file, "direct_key_response_domain_label", settings.directKeyResponseDomainLabel);
  takeText(file, "placeholder_account_domain", settings.placeholderAccountDomain);
  takeText(file, "primary_routing_backend_id", settings.primaryRoutingBackendId);
  takeText(file, "secondary_routing_backend_id", settings.secondaryRoutingBackendId);
  takeText(file, "call_fallback_stun_host_1", settings.callFallbackStunHost1);
  takeText(file, "call_fallback_stun_host_2", settings.callFallbackStunHost2);
  takeText(file, "call_fallback_relay_host", settings.callFallbackRelayHost);
  takeText(file, "call_fallback_relay_username", settings.callFallbackRelayUsername);
  takeText(file, "call_fallback_relay_credential", settings.callFallbackRelayCredential);
  // Any array replaces the base list, so an empty one clears it. Entries that are blank or not
  // text are skipped, and " ab12cd " is stored as "AB12CD".
  if (const auto it = file.find("strict_state_machine_slot_ids"); it != file.end() && it->is_array()) {
    QStringList slots;
    for (const Json& entry : *it) {
      if (entry.is_string() && !QString::fromStdString(entry.get<std::string>()).trimmed().isEmpty())
        slots.push_back(QString::fromStdString(entry.get<std::string>()).trimmed().toUpper());
    }
    settings.strictStateMachineSlotIds = slots;
  }
  takeText(file, "integration_site_url", settings.integrationSiteUrl);
  takeText(file, "public_bot_link_base", settings.publicBotLinkBase);
  while (settings.integrationSiteUrl.endsWith(QLatin1Char('/'))) settings.integrationSiteUrl.chop(1);
  while (settings.publicBotLinkBase.endsWith(QLatin1Char('/'))) settings.publicBotLinkBase.chop(1);
  takeText(file, "telegram_short_host", settings.telegramHosts.shortHost);
  takeText(file, "telegram_long_host", settings.telegramHosts.longHost);
  takeText(file, "telegram_www_short_host", settings.telegramHosts.wwwShortHost);
  takeText(file, "telegram_www_long_host", settings.telegramHosts.wwwLongHost);
  return settings;
}

// Never fails towards the caller: a missing file quietly gives the defaults, and an unreadable or
// malformed one gives them with a warning.
DeploymentSettings DeploymentSettings::load(const QString& path) {
  QFile file(path);
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly)) {
    AppLogger::instance().w(QStringLiteral("⚠️ DEPLOYMENT: %1 cannot be read (%2); built-in settings are used")
                                .arg(path, file.errorString()));
    return {};
  }
  const std::optional<Json> json = parseJson(file.readAll());
  if (!json || !json->is_object()) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ DEPLOYMENT: %1 is not a JSON object; built-in settings are used").arg(path));
    return {};
  }
  LoggerService::instance().info(QStringLiteral("🌐 DEPLOYMENT: settings read from ") + path);
  return fromJson(*json);
}

// The reference stays bound to the same object, so its contents change with the next `apply`; copy
// what must stay fixed.
const DeploymentSettings& DeploymentSettings::current() { return installed(); }

void DeploymentSettings::apply(const DeploymentSettings& settings) {
  // Stored before the hosts are handed out, so `current` already answers with the new settings
  // during the two calls below.
  installed() = settings;
  ApiConfig::configure(settings.hosts);
  TelegramLinkResolver::setConfiguredHosts(settings.telegramHosts);
}

}  // namespace tamrix
