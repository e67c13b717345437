#pragma once

#include "config/server_host_settings.h"
#include "core/json.h"
#include "utils/telegram_link_resolver.h"

#include <QString>
#include <QStringList>

namespace tamrix {

// The values that belong to one deployment of the service rather than to the program: where the
// service lives and the protocol labels every client of the deployment shares. They are read
// from `tamrix.json` in the user's configuration folder (`$XDG_CONFIG_HOME/tamrix/tamrix.json`),
// and each value the file does not give keeps its built-in default.
struct DeploymentSettings {
  ServerHostSettings hosts;
  QString repairKeyDomainLabel = QStringLiteral("TAMRIX-REPAIR-KEY-V2");
  QString callAudioKeyLabel = QStringLiteral("tamrix-call-audio-1");
  QString callVideoKeyLabel = QStringLiteral("tamrix-call-video-1");
  // The first line of the text a direct key response over call signaling is signed over.
  QString directKeyResponseDomainLabel = QStringLiteral("tamrix_direct_key_response_v1");
  // The domain of the addresses the service gives to accounts without a real one; a name ending
  // in "@" and this domain says nothing about the person and is never shown.
  QString placeholderAccountDomain = QStringLiteral("users.tamrix.invalid");
  // The routing service's ids of the primary and the secondary managed host, as `/routing/decide`
  // names them (compared lower-case). Empty: no id names a host, so no call is rerouted.
  QString primaryRoutingBackendId;
  QString secondaryRoutingBackendId;
  // The account slots (six characters, compared upper-case) for which the call phase rules may be
  // strict and refuse a forbidden change. Empty: for nobody.
  QStringList strictStateMachineSlotIds;
  // The ICE fallbacks of calls after the chat's own TURN servers: two public STUN hosts (used on
  // ports 19302 and 3478) and a TURN relay with its user name and credential. None ships: an
  // empty host is left out, and the relay also needs both of its credentials.
  QString callFallbackStunHost1;
  QString callFallbackStunHost2;
  QString callFallbackRelayHost;
  QString callFallbackRelayUsername;
  QString callFallbackRelayCredential;
  // The service's integration web site (its pair-connect and webhook documentation pages and the
  // integration QR's redeem endpoint) and the public web address of bot links ("<base>/bot/<name>"),
  // both without a trailing "/".
  QString integrationSiteUrl = QStringLiteral("https://tamrix.app");
  QString publicBotLinkBase = QStringLiteral("https://tamrix.app");
  // Telegram's four link hosts; the short one builds the canonical links of Telegram references.
  TelegramLinkResolver::Hosts telegramHosts;

  // `$XDG_CONFIG_HOME/tamrix/tamrix.json` (`~/.config/tamrix/tamrix.json` by default);
  // `$XDG_CONFIG_HOME/tamrix-<profile>/tamrix.json` for an instance started with a profile.
  static QString defaultPath();
  // The file's values over `base`: non-empty texts for the names and labels, exactly three texts
  // for `further_addresses`, a port in 1..65535; anything else keeps the value of `base`.
  static DeploymentSettings fromJson(const Json& file, const DeploymentSettings& base);
  static DeploymentSettings fromJson(const Json& file) { return fromJson(file, DeploymentSettings{}); }
  // The settings of the file at `path`; the built-in ones when it is missing, and when it cannot
  // be read or parsed (logged).
  static DeploymentSettings load(const QString& path);

  // The settings in force in this process (the built-in ones until `apply`).
  static const DeploymentSettings& current();
  // Makes `settings` current and hands the hosts to `ApiConfig` and the Telegram link hosts to
  // `TelegramLinkResolver`.
  static void apply(const DeploymentSettings& settings);
};

}  // namespace tamrix
