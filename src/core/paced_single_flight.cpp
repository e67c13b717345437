/*
 * Runs one piece of work through a shared flight and keeps requested runs apart by a minimum time.
 * A request made during a run only sets a flag, which the end of that run turns into a timer; one
 * made too soon after an end arms the same timer for the time left. The timer goes back through
 * request, so both checks are made again.
 */
#include "core/paced_single_flight.h"

#include "core/clock.h"

#include <algorithm>
#include <utility>

namespace tamrix {

PacedSingleFlight::PacedSingleFlight(Clock& clock, std::chrono::milliseconds spacing,
                                     std::function<QCoro::Task<void>()> work, QObject* parent)
    : QObject(parent), _clock(clock), _spacing(spacing), _work(std::move(work)) {}

PacedSingleFlight::~PacedSingleFlight() = default;

bool PacedSingleFlight::endedRecently() const {
  return _lastEndMs && _clock.monotonicMs() - *_lastEndMs < _spacing.count();
}

QCoro::Task<void> PacedSingleFlight::run() {
  return _flight.run([this] { return _runOnce(); });
}

QCoro::Task<void> PacedSingleFlight::_runOnce() {
  QPointer<PacedSingleFlight> self(this);
  // What is asked for from here on may postdate what this run sees: one more run follows it.
  _askedAgain = false;
  if (_work) {
    auto working = _work();
    co_await working;
  }
  // The work may outlive this object, so no member is touched after the await until the pointer is
  // checked.
  if (!self) co_return;
  _lastEndMs = _clock.monotonicMs();
  if (std::exchange(_askedAgain, false)) _armFollowUp(_spacing);
}

void PacedSingleFlight::request() {
  if (_flight.inFlight()) {
    _askedAgain = true;
    return;
  }
  if (endedRecently()) {
    // With a spacing of 1000 ms and an end 400 ms ago, the timer gets 600 ms.
    _armFollowUp(std::chrono::milliseconds(_spacing.count() - (_clock.monotonicMs() - *_lastEndMs)));
    return;
  }
  _runDetached(QPointer<PacedSingleFlight>(this));
}

QCoro::Task<void> PacedSingleFlight::_runDetached(QPointer<PacedSingleFlight> self) {
  if (!self) co_return;
  PacedSingleFlight* paced = self.data();
  try {
    auto running = self->_flight.run([paced] { return paced->_runOnce(); });
    co_await running;
  } catch (...) {
    // Nobody waits for a requested run; the work reports its own failures.
  }
}

void PacedSingleFlight::_armFollowUp(std::chrono::milliseconds after) {
  if (_followUp) return;
  _followUp = _clock.createTimer(this);
  _followUp->setSingleShot(true);
  connect(_followUp, &ClockTimer::timeout, this, [this] {
    // Dropped first, or request could not arm a new timer; deleteLater because the timer is still
    // emitting.
    _dropFollowUp();
    request();
  });
  _followUp->start(std::max(after, std::chrono::milliseconds(0)));
}

void PacedSingleFlight::_dropFollowUp() {
  if (!_followUp) return;
  _followUp->stop();
  _followUp->deleteLater();
  _followUp = nullptr;
}

void PacedSingleFlight::reset() {
  _dropFollowUp();
  _askedAgain = false;
  _lastEndMs.reset();
}

}  // namespace tamrix
