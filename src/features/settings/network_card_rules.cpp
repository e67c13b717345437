/*
 * Builds the network card's texts from a snapshot of the server choice and the QUIC routing.
 * State::of reads the providers once, and the text functions work on that copy alone, so the lines
 * of one card agree even if a provider changes meanwhile. Missing or empty values appear as a
 * dash.
 */
#include "features/settings/network_card_rules.h"

#include "providers/quic_settings_provider.h"
#include "strings/tr.h"

#include <QHostAddress>

namespace tamrix {

namespace {

const QString kDash = QStringLiteral("—");

}  // namespace

// quic may be null: its three flags then stay false, and quicSubtitle shows "Off" and "Legacy".
NetworkCardRules::State NetworkCardRules::State::of(const ServerProvider& server, const QuicSettingsProvider* quic,
                                                    const ServerHostSettings& hosts) {
  State s;
  s.selectedServer = server.selectedServer();
  s.resolveDomain = server.resolveDomain();
  s.mode = server.routingMode();
  s.productionSelected = server.isProductionServerSelected();
  // Walks the managed list and filters it, so the enabled hosts keep that list's order.
  for (const QString& host : hosts.managedHosts()) {
    if (server.isHostEnabled(host)) s.enabledManaged << host;
  }
  if (quic) {
    s.quicGlobal = quic->snapshot().globalEnabled;
    // The transports in use are read apart from the global switch, so the card can show "Global:
    // On" beside "Legacy".
    s.signalingQuic = quic->runtimeFor(QuicServiceKind::callsSignaling).transport == QuicTransportKind::quic;
    s.mediaQuic = quic->runtimeFor(QuicServiceKind::callsMedia).transport == QuicTransportKind::quic;
  }
  s.hosts = hosts;
  return s;
}

QString NetworkCardRules::header(const State& s) {
  return tamrix::tr(s.productionSelected ? QStringLiteral("network_mode_domain_tls")
                                         : QStringLiteral("network_mode_custom_server"));
}

QString NetworkCardRules::domainSubtitle(const State& s) {
  // The production line names the primary host from the settings; selectedServer is used only for
  // a custom server.
  if (s.productionSelected)
    return tamrix::tr(QStringLiteral("network_domain_label"), {{QStringLiteral("domain"), s.hosts.primaryHost}}) +
           QStringLiteral(" (TLS) • Mode: ") + routingModeLabel(s.mode);
  const QString server = s.selectedServer && !s.selectedServer->isEmpty() ? *s.selectedServer : kDash;
  return tamrix::tr(QStringLiteral("network_custom_server_label"), {{QStringLiteral("server"), server}});
}

QString NetworkCardRules::advancedSubtitle(const State& s) {
  const QString enabled = s.enabledManaged.isEmpty() ? kDash : s.enabledManaged.join(QStringLiteral(", "));
  const QString endpoint = s.selectedServer && !s.selectedServer->isEmpty() ? *s.selectedServer : kDash;
  return QStringLiteral("Mode: ") + routingModeLabel(s.mode) + QStringLiteral("\nEnabled: ") + enabled +
         QStringLiteral("\nEndpoint: ") + endpoint;
}

QString NetworkCardRules::quicSubtitle(const State& s) {
  const auto kind = [](bool quic) { return quic ? QStringLiteral("QUIC") : QStringLiteral("Legacy"); };
  return QStringLiteral("Global: ") + (s.quicGlobal ? QStringLiteral("On") : QStringLiteral("Off")) +
         QStringLiteral("\nCalls signaling: ") + kind(s.signalingQuic) + QStringLiteral("\nCalls media: ") +
         kind(s.mediaQuic);
}

QString NetworkCardRules::shortLabel(const QString& host) {
  if (!QHostAddress(host).isNull()) return host;
  const int dot = host.indexOf(QLatin1Char('.'));
  // A name without a dot (-1) or with a leading one (0) stays whole, so the label is not cut to
  // nothing.
  return dot > 0 ? host.left(dot) : host;
}

QString NetworkCardRules::remeasureSubtitle(const State& s) {
  return QStringLiteral("Запустить немедленную проверку ") + shortLabel(s.hosts.primaryHost) + QLatin1Char('/') +
         shortLabel(s.hosts.secondaryHost) + QStringLiteral(" и обновить auto-маршрут");
}

QString NetworkCardRules::ipModeDisabledToast(const State& s) {
  return tamrix::tr(QStringLiteral("ip_mode_disabled_message")) + s.hosts.primaryHost;
}

}  // namespace tamrix
