#pragma once

#include "core/single_flight.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class ClockTimer;

// Work that peers can make us ask for far more often than it is worth doing: it runs one at a
// time, is not started again within `spacing` of the end of its last run, and whatever is asked
// for while it runs or within that time is done by one more run once the time is over, however
// many asked.
class PacedSingleFlight : public QObject {
  Q_OBJECT
public:
  PacedSingleFlight(Clock& clock, std::chrono::milliseconds spacing, std::function<QCoro::Task<void>()> work,
                    QObject* parent = nullptr);
  ~PacedSingleFlight() override;

  // Not awaited: at once, or once the running one, or the time after the last end, is over.
  void request();
  // Waits for the running one or starts one at once, whatever the time since the last; what the
  // work threw reaches every caller, and a run that threw counts as no end.
  QCoro::Task<void> run();
  bool inFlight() const { return _flight.inFlight(); }
  // The last run ended less than `spacing` ago.
  bool endedRecently() const;
  bool followUpArmed() const { return _followUp != nullptr; }
  // Forgets the last end and what was asked meanwhile; a run that goes on still ends.
  void reset();

private:
  QCoro::Task<void> _runOnce();
  static QCoro::Task<void> _runDetached(QPointer<PacedSingleFlight> self);
  void _armFollowUp(std::chrono::milliseconds after);
  void _dropFollowUp();

  Clock& _clock;
  std::chrono::milliseconds _spacing;
  std::function<QCoro::Task<void>()> _work;
  SingleFlight<void> _flight;
  std::optional<int64_t> _lastEndMs;
  bool _askedAgain = false;
  ClockTimer* _followUp = nullptr;
};

}  // namespace tamrix
