/*
 * Declares an adapter that watches two objects it does not own and answers from them on demand.
 */
#pragma once

#include "services/connectivity/connection_status_source.h"

#include <QPointer>

namespace tamrix {

class ConnectivityProvider;
class ConnectivityDismissController;

// The status line's view of the connectivity provider and the process-wide dismissals.
class ConnectivityStatusSource final : public ConnectionStatusSource {
  Q_OBJECT
public:
  ConnectivityStatusSource(ConnectivityProvider& provider, ConnectivityDismissController& dismissals,
                           QObject* parent = nullptr);

  AppConnectionStatus status() const override;
  std::optional<int64_t> lastChangedAtMs() const override;
  bool isDismissed(AppConnectionStatus status) const override;
  void dismiss(AppConnectionStatus status) override;

private:
  // Turns null when the provider is destroyed, so it is tested before each use.
  QPointer<ConnectivityProvider> _provider;
  // Held by plain reference, so the controller must outlive this object.
  ConnectivityDismissController& _dismissals;
};

}  // namespace tamrix
