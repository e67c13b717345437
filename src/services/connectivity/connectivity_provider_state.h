/*
 * Puts the connectivity provider behind the `ConnectivityState` interface, so that code using it
 * needs no knowledge of the provider's own type.
 */
#pragma once

#include "services/network/connectivity_state.h"

#include <QPointer>

namespace tamrix {

class ConnectivityProvider;

// The connection autopilot's view of the connectivity provider.
class ConnectivityProviderState : public ConnectivityState {
  Q_OBJECT
public:
  explicit ConnectivityProviderState(ConnectivityProvider& provider, QObject* parent = nullptr);

  bool hasNetwork() const override;
  bool isServerUnreachable() const override;
  void reportOnline() override;
  void reportConnecting() override;

private:
  // Not owned; becomes null when the provider is destroyed.
  QPointer<ConnectivityProvider> _provider;
};

}  // namespace tamrix
