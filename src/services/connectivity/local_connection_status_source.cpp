/*
 * Keeps status, change time and dismissals together, and emits `changed()` only when a call alters
 * them.
 */
#include "services/connectivity/local_connection_status_source.h"

namespace tamrix {

LocalConnectionStatusSource::LocalConnectionStatusSource(Clock& clock, QObject* parent)
    : ConnectionStatusSource(parent), _clock(clock) {}

void LocalConnectionStatusSource::dismiss(AppConnectionStatus status) {
  if (status == AppConnectionStatus::online) return;
  if (!_dismissed.insert(status).second) return;
  Q_EMIT changed();
}

void LocalConnectionStatusSource::setStatus(AppConnectionStatus status) {
  // Without a recorded time even a repeat is accepted, so a first `connecting` still gets its
  // timestamp.
  if (status == _status && _lastChangedAtMs) return;
  _status = status;
  _lastChangedAtMs = _clock.nowMs();
  if (status == AppConnectionStatus::online) _dismissed.clear();
  Q_EMIT changed();
}

}  // namespace tamrix
