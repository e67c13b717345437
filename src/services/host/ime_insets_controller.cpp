/*
 * Turns raw bottom insets into a steadied height and signals the states that change with it. Both
 * initialize and didChangeMetrics read the metrics source and hand its value to applyRawHeight,
 * which filters it and settles the visible, open and closing states before it stores and announces
 * the height. A handler of those three state signals therefore still reads the previous
 * currentHeight.
 */
#include "services/host/ime_insets_controller.h"

#include <algorithm>
#include <cmath>

namespace tamrix {

ImeInsetsController& ImeInsetsController::instance() {
  static ImeInsetsController* controller = new ImeInsetsController();
  return *controller;
}

ImeInsetsController::ImeInsetsController(Clock& clock, QObject* parent) : QObject(parent), _clock(clock) {}

void ImeInsetsController::initialize() {
  if (_initialized) return;
  _initialized = true;
  didChangeMetrics();
}

void ImeInsetsController::didChangeMetrics() {
  const std::optional<double> inset = _source ? _source() : std::nullopt;
  applyRawHeight(inset.value_or(0));
}

void ImeInsetsController::applyRawHeight(double raw) {
  const double x = std::clamp(raw, 0.0, kMaxRawHeight);
  const int64_t now = _clock.monotonicMs();
  const double prev = _height;
  // A rise counts as an opening only from below 40: 0 to 15 starts the clock, 50 to 200 does not.
  if (x > _last + 10 && _last < 40 && !_riseStartMs) _riseStartMs = now;
  if (x > _peak) _peak = x;
  // With 200 as both last and peak, an early dip to 150 is above 140 and is held at 200, while 130
  // passes through.
  double v = x;
  // The opening animation dips briefly; a dip inside its first 80 ms is not a real change.
  if (_riseStartMs && x < _last && x > 20 && x > 0.7 * _peak && now - *_riseStartMs < 80) v = _last;
  if (x <= 0) {
    _riseStartMs.reset();
    _peak = 0;
    _hideRequested = false;
    v = 0;
  }
  _last = v;
  _setVisible(v > 0);
  // Two thresholds prevent flicker: it opens at 40 and closes at 20 or less, so 30 leaves it as it
  // was.
  _setOpen(_open ? v > 20 : v >= 40);
  if (v > prev + 1) {
    _hideRequested = false;
    _setClosing(false);
  }
  if (v > 0 && (v < prev - 1 || (_hideRequested && !(v > prev + 1)))) _setClosing(true);
  if (std::abs(v - prev) > 0.01) {
    _height = v;
    _lastChangeMs = now;
    Q_EMIT heightChanged(v);
  }
  if (v > _maxHeight) {
    _maxHeight = v;
    Q_EMIT maxHeightChanged(v);
  }
}

void ImeInsetsController::markKeyboardHideRequested() {
  if (_height <= 0 && !_visible) return;
  _hideRequested = true;
  _setClosing(true);
}

bool ImeInsetsController::isTransitioningOrVisible() const {
  if (_height > 0 || _visible || _open) return true;
  // Still true for 320 ms after the height has dropped to 0.
  return _lastChangeMs && _clock.monotonicMs() - *_lastChangeMs < kTransitionMs;
}

void ImeInsetsController::_setVisible(bool value) {
  if (_visible == value) return;
  _visible = value;
  Q_EMIT visibleChanged(value);
}

void ImeInsetsController::_setOpen(bool value) {
  if (_open == value) return;
  _open = value;
  Q_EMIT openChanged(value);
}

void ImeInsetsController::_setClosing(bool value) {
  if (_closing == value) return;
  _closing = value;
  Q_EMIT closingChanged(value);
}

}  // namespace tamrix
