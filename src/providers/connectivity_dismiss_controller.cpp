/*
 * Keeps the set of hidden statuses in one instance for the whole process, created on first use,
 * and emits changed only after the set has really changed.
 */
#include "providers/connectivity_dismiss_controller.h"

namespace tamrix {

ConnectivityDismissController& ConnectivityDismissController::instance() {
  static ConnectivityDismissController controller;
  return controller;
}

void ConnectivityDismissController::dismiss(AppConnectionStatus status) {
  if (status == AppConnectionStatus::online || _dismissed.contains(status)) return;
  _dismissed.insert(status);
  Q_EMIT changed();
}

void ConnectivityDismissController::resetAll() {
  if (_dismissed.isEmpty()) return;
  _dismissed.clear();
  Q_EMIT changed();
}

}  // namespace tamrix
