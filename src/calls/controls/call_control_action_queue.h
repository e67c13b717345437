#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <set>

namespace tamrix {

class Clock;
class ClockTimer;

// What became of one queued control action.
struct QueuedControlActionResult {
  // True when the action ran to its end; false when the same action key was already queued or
  // running and this request was dropped.
  bool executed = false;
};

// The one serialiser of the call's controls. Actions of one lane run one after another in
// request order, lanes run side by side, and a request whose action key is already queued or
// running is dropped instead of queued, so repeated clicks never overlap. A device call that
// never answers must not hold its lane for the rest of the process: each action fails after
// `kActionTimeout`, its key and lane are freed, and a completion that comes later is ignored.
class CallControlActionQueue : public QObject {
  Q_OBJECT
public:
  using Action = std::function<QCoro::Task<void>()>;
  static constexpr std::chrono::milliseconds kActionTimeout{10'000};

  explicit CallControlActionQueue(Clock& clock, QObject* parent = nullptr);
  ~CallControlActionQueue() override;

  // Completes when the action has run (rethrowing its error, or the time-out's) or at once when
  // it was dropped. An empty `laneKey` (after trimming) puts the action on a lane of its own key.
  QCoro::Task<QueuedControlActionResult> enqueue(Action action, QString actionKey, QString laneKey);

  bool isInFlight(const QString& actionKey) const { return _inFlightKeys.count(actionKey) > 0; }
  bool isLaneBusy(const QString& laneKey) const { return _runningLanes.count(laneKey.trimmed()) > 0; }

private:
  // Told once, when its entry settles.
  class Waiter;
  struct Entry {
    uint64_t ticket = 0;
    Action action;
    QString actionKey;
  };
  struct Outcome {
    bool settled = false;
    std::exception_ptr error;
    QPointer<Waiter> waiter;
  };

  void _pump(const QString& lane);
  void _settle(uint64_t ticket, const QString& lane, const QString& actionKey, std::exception_ptr error);
  static QCoro::Task<void> _run(QPointer<CallControlActionQueue> self, QString lane, Entry entry);

  Clock& _clock;
  uint64_t _nextTicket = 1;
  std::map<QString, std::deque<Entry>> _laneTails;
  std::set<QString> _runningLanes;
  std::set<QString> _inFlightKeys;
  std::set<uint64_t> _running;
  std::map<uint64_t, Outcome> _outcomes;
};

}  // namespace tamrix
