#include "core/clock.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace tamrix {
namespace {

class SystemTimer final : public ClockTimer {
public:
  explicit SystemTimer(QObject* parent) : ClockTimer(parent) {
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &ClockTimer::timeout);
  }
  void start(std::chrono::milliseconds interval) override { _timer.start(interval); }
  void stop() override { _timer.stop(); }
  bool isActive() const override { return _timer.isActive(); }
  void setSingleShot(bool singleShot) override { _timer.setSingleShot(singleShot); }
  bool isSingleShot() const override { return _timer.isSingleShot(); }
  std::chrono::milliseconds remaining() const override {
    return std::chrono::milliseconds(std::max(0, _timer.remainingTime()));
  }

private:
  QTimer _timer;
};

}  // namespace

namespace {
// Marks the timers of `Clock::sleep`, the ones a manual clock wakes when it goes.
constexpr const char* kSleepTimer = "tamrixClockSleep";
// Bounds the wake-ups at a manual clock's end: a retry loop sleeps again after each.
constexpr int kWakeRounds = 16;
}  // namespace

class ManualTimer final : public ClockTimer {
public:
  ManualTimer(ManualClock* clock, QObject* parent) : ClockTimer(parent), _clock(clock) { _clock->_register(this); }
  ~ManualTimer() override {
    if (_clock) _clock->_unregister(this);
  }
  void start(std::chrono::milliseconds interval) override {
    _interval = std::max<int64_t>(0, interval.count());
    _due = _clock ? _clock->_monotonic + _interval : 0;
    _active = true;
    _sequence = ++_nextSequence;
  }
  void stop() override { _active = false; }
  bool isActive() const override { return _active; }
  void setSingleShot(bool singleShot) override { _singleShot = singleShot; }
  bool isSingleShot() const override { return _singleShot; }
  std::chrono::milliseconds remaining() const override {
    if (!_active || !_clock) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(std::max<int64_t>(0, _due - _clock->_monotonic));
  }

  ManualClock* _clock;
  int64_t _interval = 0;
  int64_t _due = 0;
  uint64_t _sequence = 0;
  bool _active = false;
  bool _singleShot = true;
  static inline uint64_t _nextSequence = 0;
};

namespace {

// Resumes the sleeping coroutine right inside the timer's timeout, so that a manual clock's
// `advance` has run everything that fell due by the time it returns.
struct TimeoutAwaiter {
  ClockTimer* timer;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(timer, &ClockTimer::timeout, timer, [handle, connection] {
      QObject::disconnect(*connection);
      handle.resume();
    });
  }
  void await_resume() const noexcept {}
};

// The sleeps not woken yet. One still pending when the program ends is never resumed: its timer
// never fires once the event loop has stopped. Listed here, the timer and the coroutines waiting on
// it stay reachable for the leak check at exit, which is what they are: suspended, not lost.
struct PendingSleeps {
  std::mutex lock;
  std::unordered_set<ClockTimer*> timers;
};

PendingSleeps& pendingSleeps() {
  static auto* sleeps = new PendingSleeps;  // never freed: it must outlive every sleep
  return *sleeps;
}

}  // namespace

QCoro::Task<void> Clock::sleep(std::chrono::milliseconds delay) {
  ClockTimer* timer = createTimer(nullptr);
  timer->setProperty(kSleepTimer, true);
  timer->start(delay);
  {
    std::lock_guard guard(pendingSleeps().lock);
    pendingSleeps().timers.insert(timer);
  }
  struct Release {
    ClockTimer* t;
    // Deleted later: this coroutine may be resumed from inside the timer's own signal.
    ~Release() {
      {
        std::lock_guard guard(pendingSleeps().lock);
        pendingSleeps().timers.erase(t);
      }
      t->deleteLater();
    }
  } release{timer};
  co_await TimeoutAwaiter{timer};
}

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

QDateTime SystemClock::nowUtc() const { return QDateTime::currentDateTimeUtc(); }

int64_t SystemClock::monotonicMs() const {
  static QElapsedTimer started = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return started.elapsed();
}

ClockTimer* SystemClock::createTimer(QObject* parent) { return new SystemTimer(parent); }

ManualClock::ManualClock(QDateTime start) : _wallMs(start.toMSecsSinceEpoch()) {}

ManualClock::~ManualClock() {
  // A coroutine still asleep on this clock would never wake and would keep its frame, and all it
  // holds, for the process. Wake each, as the passing of time would on the system clock, so it
  // ends; one that sleeps again is woken in the next round.
  for (int round = 0; round < kWakeRounds; ++round) {
    std::vector<QPointer<ManualTimer>> sleeping;
    for (ManualTimer* t : _timers) {
      if (t->_active && t->property(kSleepTimer).toBool()) sleeping.emplace_back(t);
    }
    if (sleeping.empty()) break;
    for (const QPointer<ManualTimer>& t : sleeping) {
      if (!t || !t->_active) continue;
      t->_active = false;
      Q_EMIT t->timeout();
    }
  }
  for (ManualTimer* t : _timers) t->_clock = nullptr;
}

QDateTime ManualClock::nowUtc() const { return QDateTime::fromMSecsSinceEpoch(_wallMs, Qt::UTC); }

ClockTimer* ManualClock::createTimer(QObject* parent) { return new ManualTimer(this, parent); }

void ManualClock::setNow(const QDateTime& utc) { _wallMs = utc.toMSecsSinceEpoch(); }

int ManualClock::activeTimerCount() const {
  return static_cast<int>(std::count_if(_timers.begin(), _timers.end(), [](ManualTimer* t) { return t->_active; }));
}

std::vector<std::chrono::milliseconds> ManualClock::armedTimerDelays() const {
  std::vector<std::chrono::milliseconds> delays;
  for (ManualTimer* t : _timers) {
    if (t->_active) delays.push_back(t->remaining());
  }
  std::sort(delays.begin(), delays.end());
  return delays;
}

void ManualClock::advance(std::chrono::milliseconds by) {
  const int64_t target = _monotonic + std::max<int64_t>(0, by.count());
  for (;;) {
    ManualTimer* next = nullptr;
    for (ManualTimer* t : _timers) {
      if (!t->_active || t->_due > target) continue;
      if (!next || t->_due < next->_due || (t->_due == next->_due && t->_sequence < next->_sequence)) next = t;
    }
    if (!next) break;
    _wallMs += next->_due - _monotonic;
    _monotonic = next->_due;
    if (next->_singleShot) {
      next->_active = false;
    } else {
      next->_due = _monotonic + std::max<int64_t>(1, next->_interval);
    }
    QPointer<ManualTimer> guard(next);
    Q_EMIT next->timeout();
  }
  _wallMs += target - _monotonic;
  _monotonic = target;
}

void ManualClock::_register(ManualTimer* timer) { _timers.push_back(timer); }

void ManualClock::_unregister(ManualTimer* timer) {
  _timers.erase(std::remove(_timers.begin(), _timers.end(), timer), _timers.end());
}

}  // namespace tamrix
