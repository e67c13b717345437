#pragma once

#include "models/connectivity_types.h"

#include <QObject>
#include <QSet>

namespace tamrix {

// Which non-online statuses the user has hidden from the header's status line.
class ConnectivityDismissController : public QObject {
  Q_OBJECT
public:
  static ConnectivityDismissController& instance();

  bool isDismissed(AppConnectionStatus status) const { return _dismissed.contains(status); }
  // Ignored for `online`; notifies only when the status was not dismissed yet.
  void dismiss(AppConnectionStatus status);
  // Clears the set and notifies, when it was not empty.
  void resetAll();

Q_SIGNALS:
  void changed();

private:
  ConnectivityDismissController() = default;
  QSet<AppConnectionStatus> _dismissed;
};

}  // namespace tamrix
