/*
 * Passes queries and reports straight to the provider and caches nothing. The provider is held
 * weakly: once it is destroyed, both queries answer false and reports are dropped.
 */
#include "services/connectivity/connectivity_provider_state.h"

#include "providers/connectivity_provider.h"

namespace tamrix {

ConnectivityProviderState::ConnectivityProviderState(ConnectivityProvider& provider, QObject* parent)
    : ConnectivityState(parent), _provider(&provider) {
  // Relays every provider change, so a listener has to compare values itself to learn what
  // changed.
  QObject::connect(&provider, &ConnectivityProvider::changed, this, &ConnectivityState::changed);
}

bool ConnectivityProviderState::hasNetwork() const {
  return _provider && _provider->networkType() != NetworkType::none;
}

bool ConnectivityProviderState::isServerUnreachable() const {
  return _provider && _provider->status() == AppConnectionStatus::serverUnreachable;
}

void ConnectivityProviderState::reportOnline() {
  if (_provider) _provider->reportOnline();
}

void ConnectivityProviderState::reportConnecting() {
  if (_provider) _provider->reportConnecting();
}

}  // namespace tamrix
