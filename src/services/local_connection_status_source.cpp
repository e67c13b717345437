/*
 * Holds the current connection status and the set of statuses the user interface has dismissed,
 * and emits changed() when either is altered.
 */
#include "services/local_connection_status_source.h"

namespace tamrix {

LocalConnectionStatusSource::LocalConnectionStatusSource(Clock& clock, QObject* parent)
    : ConnectionStatusSource(parent), _clock(clock) {}

void LocalConnectionStatusSource::dismiss(ConnectionLineStatus status) {
  // Online cannot be dismissed, and repeating a dismissal emits nothing.
  if (status == ConnectionLineStatus::online) return;
  if (!_dismissed.insert(status).second) return;
  Q_EMIT changed();
}

void LocalConnectionStatusSource::setStatus(ConnectionLineStatus status) {
  // The first report passes even if it equals the initial status, so the time gets recorded.
  if (status == _status && _lastChangedAtMs) return;
  _status = status;
  _lastChangedAtMs = _clock.nowMs();
  // Being online again ends earlier dismissals, so the next outage is shown.
  if (status == ConnectionLineStatus::online) _dismissed.clear();
  Q_EMIT changed();
}

}  // namespace tamrix
