/*
 * Passes status and time-of-change questions to the provider and dismissals to the controller,
 * keeping no copy, and relays `changed` from either as its own.
 */
#include "providers/connectivity_status_source.h"

#include "providers/connectivity_dismiss_controller.h"
#include "providers/connectivity_provider.h"

namespace tamrix {

ConnectivityStatusSource::ConnectivityStatusSource(ConnectivityProvider& provider,
                                                   ConnectivityDismissController& dismissals, QObject* parent)
    : ConnectionStatusSource(parent), _provider(&provider), _dismissals(dismissals) {
  connect(&provider, &ConnectivityProvider::changed, this, &ConnectionStatusSource::changed);
  connect(&dismissals, &ConnectivityDismissController::changed, this, &ConnectionStatusSource::changed);
}

AppConnectionStatus ConnectivityStatusSource::status() const {
  // Once the provider is destroyed the tracked pointer is null, and the status reads as online.
  return _provider ? _provider->status() : AppConnectionStatus::online;
}

std::optional<int64_t> ConnectivityStatusSource::lastChangedAtMs() const {
  // The result is empty both when the provider is gone and when it has no recorded change yet.
  if (!_provider) return std::nullopt;
  const auto at = _provider->lastChangedAt();
  if (!at) return std::nullopt;
  return at->toMSecsSinceEpoch();
}

bool ConnectivityStatusSource::isDismissed(AppConnectionStatus status) const { return _dismissals.isDismissed(status); }

void ConnectivityStatusSource::dismiss(AppConnectionStatus status) { _dismissals.dismiss(status); }

}  // namespace tamrix
