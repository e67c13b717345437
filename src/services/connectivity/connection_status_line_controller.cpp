/*
 * Derives the header line from the source's status, its age and whether it was dismissed.
 * Construction, source changes and the delay timer all go through `_reevaluate`, which signals
 * only when the result differs from what is shown.
 */
#include "services/connectivity/connection_status_line_controller.h"

#include "logging/logger.h"

#include <chrono>

namespace tamrix {

ConnectionStatusLineController::ConnectionStatusLineController(ConnectionStatusSource& source, Clock& clock,
                                                               QObject* parent)
    : QObject(parent), _source(&source), _clock(clock), _delayTimer(clock.createTimer(this)) {
  _delayTimer->setSingleShot(true);
  connect(&source, &ConnectionStatusSource::changed, this, &ConnectionStatusLineController::_reevaluate);
  connect(_delayTimer, &ClockTimer::timeout, this, &ConnectionStatusLineController::_reevaluate);
  _reevaluate();
}

void ConnectionStatusLineController::dismissCurrent() {
  // Once the source is destroyed, calls do nothing and the last shown status stays.
  if (!_source) return;
  _source->dismiss(_source->status());
}

void ConnectionStatusLineController::_reevaluate() {
  if (!_source) return;
  try {
    const AppConnectionStatus status = _source->status();
    const auto since = _source->lastChangedAtMs();
    const int64_t now = _clock.nowMs();
    auto next = connectionStatusSpec(status, since, now, _source->isDismissed(status));
    // A wait armed for an earlier status must not outlive it.
    _delayTimer->stop();
    const auto delay = connectionStatusDelayMs(status);
    // Were the delay 3000 ms and the change 1000 ms old, the timer would run for the remaining
    // 2000 ms.
    if (!next && delay && since && now - *since < *delay && !_source->isDismissed(status)) {
      _delayTimer->start(std::chrono::milliseconds(*delay - (now - *since)));
    }
    if (next == _spec) return;
    _spec = std::move(next);
    Q_EMIT specChanged();
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("❌ HeaderConnectionLine: ") + QString::fromUtf8(e.what()));
  }
}

}  // namespace tamrix
