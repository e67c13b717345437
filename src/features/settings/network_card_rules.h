#pragma once

#include "config/server_host_settings.h"
#include "providers/server_provider.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tamrix {

class QuicSettingsProvider;

// The texts of the settings list's network card for a state of the server choice and the QUIC
// routing. Pure rules over a copy of that state.
class NetworkCardRules {
public:
  struct State {
    std::optional<QString> selectedServer;
    bool resolveDomain = false;
    NetworkRoutingMode mode = NetworkRoutingMode::fullAuto;
    bool productionSelected = false;
    // The managed addresses that are enabled, in the fixed order.
    QStringList enabledManaged;
    bool quicGlobal = false;
    bool signalingQuic = false;
    bool mediaQuic = false;
    ServerHostSettings hosts;

    static State of(const ServerProvider& server, const QuicSettingsProvider* quic, const ServerHostSettings& hosts);
  };

  static QString header(const State& state);
  static QString domainSubtitle(const State& state);
  static QString advancedSubtitle(const State& state);
  static QString quicSubtitle(const State& state);
  static bool showsRemeasure(const State& state) { return state.mode == NetworkRoutingMode::fullAuto; }
  static QString remeasureSubtitle(const State& state);
  // The first label of a host name ("api" of "api.example.org"); an address stays whole.
  static QString shortLabel(const QString& host);
  // The toast of turning the switch off.
  static QString ipModeDisabledToast(const State& state);
};

}  // namespace tamrix
