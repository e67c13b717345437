/*
 * Checks the texts of the network settings card, which static functions derive from a plain state
 * value, so neither a server nor an event loop is needed. A helper builds the state of a managed
 * server, the test alters copies of it, and one table holds the expected output of five functions
 * for each state.
 */
#include "features/settings/network_card_rules.h"

#include <gtest/gtest.h>

namespace network_card_rules_test {

using tamrix::NetworkCardRules;
using tamrix::NetworkRoutingMode;

namespace {

// The selected server is built from the same primary host that leads the enabled list, so header,
// subtitle and endpoint agree with each other. Both enabled hosts appear in the card text in this
// order.
NetworkCardRules::State managed(NetworkRoutingMode mode) {
  NetworkCardRules::State s;
  s.mode = mode;
  s.productionSelected = true;
  s.resolveDomain = true;
  s.selectedServer = QStringLiteral("https://") + s.hosts.primaryHost;
  s.enabledManaged = {s.hosts.primaryHost, s.hosts.ipFallbackHost};
  return s;
}

TEST(NetworkCardRules, TheCardReadsTheModeTheServerAndTheCallChannels) {
  // Expected texts are put together from the default hosts, the same ones a new state holds, so
  // they follow when a default changes.
  const tamrix::ServerHostSettings hosts;
  const QString primary = hosts.primaryHost;
  auto custom = managed(NetworkRoutingMode::locked);
  // Turning this off makes the card name the custom server, although the managed hosts stay
  // enabled and are still listed.
  custom.productionSelected = false;
  custom.selectedServer = QStringLiteral("https://my.example.org");
  auto customWithoutUrl = custom;
  // Without a URL and without enabled hosts, the texts show a dash in their place.
  customWithoutUrl.selectedServer.reset();
  customWithoutUrl.enabledManaged.clear();
  auto quicOn = managed(NetworkRoutingMode::prioritized);
  // The global switch and the media channel are set, the signaling channel is not. Signaling
  // therefore still reads "Legacy", which shows that the global switch does not turn it on by
  // itself.
  quicOn.quicGlobal = true;
  quicOn.mediaQuic = true;
  struct Case {
    const char* name;
    NetworkCardRules::State state;
    QString header;
    QString domain;
    QString advanced;
    QString quic;
    bool remeasure;
  };
  const Case cases[] = {
      {"full auto on a managed server", managed(NetworkRoutingMode::fullAuto), "Режим домена (TLS)",
       "Домен: " + primary + " (TLS) • Mode: Full Auto",
       "Mode: Full Auto\nEnabled: " + primary + ", " + hosts.ipFallbackHost + "\nEndpoint: https://" + primary,
       "Global: Off\nCalls signaling: Legacy\nCalls media: Legacy", true},
      {"hard lock", managed(NetworkRoutingMode::locked), "Режим домена (TLS)",
       "Домен: " + primary + " (TLS) • Mode: Hard Lock",
       "Mode: Hard Lock\nEnabled: " + primary + ", " + hosts.ipFallbackHost + "\nEndpoint: https://" + primary,
       "Global: Off\nCalls signaling: Legacy\nCalls media: Legacy", false},
      {"a custom server", custom, "Кастомный сервер", "Кастомный сервер: https://my.example.org",
       "Mode: Hard Lock\nEnabled: " + primary + ", " + hosts.ipFallbackHost + "\nEndpoint: https://my.example.org",
       "Global: Off\nCalls signaling: Legacy\nCalls media: Legacy", false},
      {"a custom server without URL, nothing enabled", customWithoutUrl, "Кастомный сервер", "Кастомный сервер: —",
       "Mode: Hard Lock\nEnabled: —\nEndpoint: —", "Global: Off\nCalls signaling: Legacy\nCalls media: Legacy", false},
      {"QUIC media", quicOn, "Режим домена (TLS)", "Домен: " + primary + " (TLS) • Mode: Prioritized",
       "Mode: Prioritized\nEnabled: " + primary + ", " + hosts.ipFallbackHost + "\nEndpoint: https://" + primary,
       "Global: On\nCalls signaling: Legacy\nCalls media: QUIC", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetworkCardRules::header(c.state), c.header) << c.name;
    EXPECT_EQ(NetworkCardRules::domainSubtitle(c.state), c.domain) << c.name;
    EXPECT_EQ(NetworkCardRules::advancedSubtitle(c.state), c.advanced) << c.name;
    EXPECT_EQ(NetworkCardRules::quicSubtitle(c.state), c.quic) << c.name;
    EXPECT_EQ(NetworkCardRules::showsRemeasure(c.state), c.remeasure) << c.name;
  }
  EXPECT_EQ(NetworkCardRules::ipModeDisabledToast(managed(NetworkRoutingMode::fullAuto)),
            "IP режим отключён: используйте домен " + primary);
  // The fallback host keeps its full text, while a domain name is cut at its first dot:
  // "api2.example.org" becomes "api2".
  EXPECT_EQ(NetworkCardRules::shortLabel(hosts.ipFallbackHost), hosts.ipFallbackHost);
  EXPECT_EQ(NetworkCardRules::shortLabel(QStringLiteral("api2.example.org")), QStringLiteral("api2"));
}

}  // namespace

}  // namespace network_card_rules_test
