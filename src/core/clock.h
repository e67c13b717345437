#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace tamrix {

class Clock;

// A timer made by a `Clock`: the shape of QTimer, so services read the same with the real clock
// and with the manual one that tests drive.
class ClockTimer : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~ClockTimer() override = default;

  virtual void start(std::chrono::milliseconds interval) = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
  virtual void setSingleShot(bool singleShot) = 0;
  virtual bool isSingleShot() const = 0;
  // Time left until it fires; zero when inactive.
  virtual std::chrono::milliseconds remaining() const = 0;

Q_SIGNALS:
  void timeout();
};

// Wall time (UTC) and monotonic time, and timers that follow the same time. Services take a
// `Clock&` by constructor; the program passes `Clock::system()`.
class Clock {
public:
  virtual ~Clock() = default;

  virtual QDateTime nowUtc() const = 0;
  int64_t nowMs() const { return nowUtc().toMSecsSinceEpoch(); }
  virtual int64_t monotonicMs() const = 0;
  // A stopped, single-shot timer owned by `parent`.
  virtual ClockTimer* createTimer(QObject* parent) = 0;

  // Completes after `delay` of this clock's time.
  QCoro::Task<void> sleep(std::chrono::milliseconds delay);

  static Clock& system();
};

// The real clock over QTimer and QDateTime.
class SystemClock final : public Clock {
public:
  QDateTime nowUtc() const override;
  int64_t monotonicMs() const override;
  ClockTimer* createTimer(QObject* parent) override;
};

class ManualTimer;

// A clock that moves only when told: `advance` fires the timers that fall due, in order of their
// due time, each at its own instant.
class ManualClock final : public Clock {
public:
  explicit ManualClock(QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC));
  ~ManualClock() override;

  QDateTime nowUtc() const override;
  int64_t monotonicMs() const override { return _monotonic; }
  ClockTimer* createTimer(QObject* parent) override;

  void advance(std::chrono::milliseconds by);
  void setNow(const QDateTime& utc);
  int activeTimerCount() const;
  // Time left on each armed timer, soonest first.
  std::vector<std::chrono::milliseconds> armedTimerDelays() const;

private:
  friend class ManualTimer;
  void _register(ManualTimer* timer);
  void _unregister(ManualTimer* timer);

  int64_t _wallMs;
  int64_t _monotonic = 0;
  std::vector<ManualTimer*> _timers;
};

}  // namespace tamrix
