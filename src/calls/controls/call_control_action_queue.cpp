/*
 * Runs asynchronous actions one at a time per lane and reports each end to the caller that queued
 * it. `enqueue` files the entry and waits; `_pump` starts the lane's next entry through `_run`,
 * and `_settle` records the outcome, frees the key and lane, pumps again and wakes the waiter. The
 * bookkeeping has no locks, so all of it belongs on one thread.
 */
#include "calls/controls/call_control_action_queue.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"

#include <QCoroSignal>
#include <QPointer>

namespace tamrix {

class CallControlActionQueue::Waiter : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
Q_SIGNALS:
  void settled();
};

CallControlActionQueue::CallControlActionQueue(Clock& clock, QObject* parent) : QObject(parent), _clock(clock) {}

CallControlActionQueue::~CallControlActionQueue() = default;

QCoro::Task<QueuedControlActionResult> CallControlActionQueue::enqueue(Action action, QString actionKey,
                                                                       QString laneKey) {
  if (_inFlightKeys.count(actionKey)) co_return QueuedControlActionResult{false};
  _inFlightKeys.insert(actionKey);
  const QString trimmed = laneKey.trimmed();
  const QString lane = trimmed.isEmpty() ? actionKey : trimmed;
  const uint64_t ticket = _nextTicket++;
  _laneTails[lane].push_back(Entry{ticket, std::move(action), actionKey});
  QPointer<CallControlActionQueue> self(this);
  // Every entry settles once, by its end or by its time-out; its waiter is told then.
  QPointer<Waiter> waiter(new Waiter(this));
  _outcomes[ticket].waiter = waiter;
  _pump(lane);
  // The action may have ended inside `_pump` already; its signal is then past, and waiting for it
  // would hang.
  if (self && !_outcomes[ticket].settled && waiter) co_await qCoro(waiter.data(), &Waiter::settled);
  if (!self) throw AppException(QStringLiteral("Control queue disposed"));
  // Copied out before the erase, as the error is still needed for the rethrow.
  const Outcome outcome = _outcomes[ticket];
  _outcomes.erase(ticket);
  if (waiter) waiter->deleteLater();
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return QueuedControlActionResult{true};
}

void CallControlActionQueue::_pump(const QString& lane) {
  if (_runningLanes.count(lane)) return;
  auto it = _laneTails.find(lane);
  if (it == _laneTails.end() || it->second.empty()) {
    // Drained lanes are removed, so the map does not grow with every key used.
    if (it != _laneTails.end()) _laneTails.erase(it);
    return;
  }
  Entry entry = std::move(it->second.front());
  it->second.pop_front();
  // Marked before `_run`, which runs at once up to its first wait and may settle the entry and
  // pump this lane again.
  _runningLanes.insert(lane);
  _running.insert(entry.ticket);
  _run(QPointer<CallControlActionQueue>(this), lane, std::move(entry));
}

void CallControlActionQueue::_settle(uint64_t ticket, const QString& lane, const QString& actionKey,
                                     std::exception_ptr error) {
  // The first of end and time-out wins; the other finds the ticket gone.
  if (!_running.erase(ticket)) return;
  _inFlightKeys.erase(actionKey);
  _runningLanes.erase(lane);
  Outcome& outcome = _outcomes[ticket];
  outcome.settled = true;
  outcome.error = std::move(error);
  QPointer<Waiter> waiter = outcome.waiter;
  // The key and lane are already free here, so the next entry can start. The waiter is told last,
  // as its caller may resume inside the signal and erase the outcome.
  _pump(lane);
  if (waiter) Q_EMIT waiter->settled();
}

// `entry` stays in the coroutine frame, so the callable outlives the task it returned. A time-out
// settles the entry but does not cancel the action, which runs on until its own end.
QCoro::Task<void> CallControlActionQueue::_run(QPointer<CallControlActionQueue> self, QString lane, Entry entry) {
  ClockTimer* timer = self->_clock.createTimer(self);
  timer->setSingleShot(true);
  const uint64_t ticket = entry.ticket;
  const QString key = entry.actionKey;
  QObject::connect(timer, &ClockTimer::timeout, self, [self, ticket, lane, key] {
    if (!self) return;
    self->_settle(ticket, lane, key,
                  std::make_exception_ptr(AppException(
                      QStringLiteral("timeout after %1 ms").arg(CallControlActionQueue::kActionTimeout.count()))));
  });
  timer->start(kActionTimeout);
  QPointer<ClockTimer> guard(timer);
  std::exception_ptr error;
  try {
    auto running = entry.action();
    co_await running;
  } catch (...) {
    error = std::current_exception();
  }
  if (guard) {
    guard->stop();
    guard->deleteLater();
  }
  if (!self) co_return;
  self->_settle(ticket, lane, key, error);
}

}  // namespace tamrix

#include "call_control_action_queue.moc"
