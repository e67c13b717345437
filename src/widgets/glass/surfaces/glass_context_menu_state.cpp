/*
 * Runs the fade of a context menu from clock timestamps and one single-shot timer. Opening or
 * choosing sets the phase, stamps its start and arms the timer; each tick works out the progress
 * from the elapsed time and either arms the timer again or ends the phase. A late frame therefore
 * never stretches the fade.
 */
#include "widgets/glass/surfaces/glass_context_menu_state.h"

#include "layout/glass_context_menu_geometry.h"

#include <algorithm>
#include <cmath>

namespace tamrix {

using G = GlassContextMenuGeometry;

GlassContextMenuState::GlassContextMenuState(Clock& clock, QObject* parent)
    : QObject(parent), _clock(clock), _frame(clock.createTimer(this)) {
  _frame->setSingleShot(true);
  connect(_frame, &ClockTimer::timeout, this, &GlassContextMenuState::_tick);
}

void GlassContextMenuState::open() {
  if (_phase != Phase::closed) return;
  // Each opening gets its own latch, because the previous choice has already released the old one.
  _closing = std::make_shared<OneShotLatch<void>>();
  _phase = Phase::opening;
  _phaseStartMs = _clock.monotonicMs();
  _schedule();
  Q_EMIT progressChanged();
}

void GlassContextMenuState::choose(std::function<void()> action) {
  if (_phase != Phase::opening && _phase != Phase::open) return;
  // The fade runs back from wherever the opening had got to.
  _closingFrom = _linear();
  // The phase and its start time change only after `_closingFrom` is read, since `_linear()`
  // depends on both.
  _phase = Phase::closing;
  _phaseStartMs = _clock.monotonicMs();
  _schedule();
  Q_EMIT progressChanged();
  // The action may open another menu or sheet while this one fades; it runs before any waiter.
  if (action) action();
  // The local reference keeps the latch alive while `release()` runs, whatever the resumed waiters
  // do.
  const std::shared_ptr<OneShotLatch<void>> latch = _closing;
  latch->release();
}

QCoro::Task<void> GlassContextMenuState::untilClosing() {
  const std::shared_ptr<OneShotLatch<void>> latch = _closing;
  co_await latch->wait();
}

double GlassContextMenuState::_linear() const {
  const double elapsed = double(_clock.monotonicMs() - _phaseStartMs);
  switch (_phase) {
    case Phase::closed:
      return 0;
    case Phase::open:
      return 1;
    case Phase::opening:
      return std::clamp(elapsed / G::kOpenMs, 0.0, 1.0);
    case Phase::closing:
      // Chosen 50 ms into a 200 ms opening, `_closingFrom` is 0.25, so a 120 ms closing takes only
      // 30 ms.
      return std::clamp(_closingFrom - elapsed / G::kCloseMs, 0.0, 1.0);
  }
  return 0;
}

double GlassContextMenuState::progress() const { return G::eased(_linear(), _phase == Phase::closing); }

void GlassContextMenuState::_schedule() {
  // A frame every 16 ms, the last one exactly when the phase ends.
  const double v = _linear();
  const double leftMs = _phase == Phase::opening ? (1 - v) * G::kOpenMs : v * G::kCloseMs;
  // At 190 of 200 ms the remainder computes to a hair above 10; taking off 1e-6 makes it 10, not
  // 11.
  const auto left = std::chrono::milliseconds(int64_t(std::ceil(leftMs - 1e-6)));
  _frame->start(std::max(std::chrono::milliseconds(1), std::min(kFrame, left)));
}

void GlassContextMenuState::_tick() {
  const double v = _linear();
  if (_phase == Phase::opening && v >= 1) {
    _phase = Phase::open;
  } else if (_phase == Phase::closing && v <= 0) {
    _phase = Phase::closed;
    Q_EMIT progressChanged();
    Q_EMIT closed();
    return;
  } else if (_phase == Phase::opening || _phase == Phase::closing) {
    _schedule();
  }
  Q_EMIT progressChanged();
}

}  // namespace tamrix
