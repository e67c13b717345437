#pragma once

#include "core/clock.h"
#include "core/one_shot_latch.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace tamrix {

// The life of one glass context menu on the program's clock: closed → opening (200 ms, eased out
// cubically) → open → closing (120 ms, eased in) → closed. A choice starts the closing, runs its
// action at once, and only then lets whoever waits for the closing go on; a tap that chose nothing
// (the dim layer, a gap, a dimmed item, Esc) just closes. The menu's view paints `progress()`.
class GlassContextMenuState : public QObject {
  Q_OBJECT
public:
  enum class Phase { closed, opening, open, closing };
  static constexpr std::chrono::milliseconds kFrame{16};

  explicit GlassContextMenuState(Clock& clock, QObject* parent = nullptr);

  void open();
  // Starts the closing and runs `action` (none: nothing runs); ignored unless opening or open.
  void choose(std::function<void()> action);
  void dismiss() { choose(nullptr); }

  Phase phase() const { return _phase; }
  // The eased progress t in 0..1.
  double progress() const;
  // Completes as soon as the closing has begun and the chosen action has run.
  QCoro::Task<void> untilClosing();

Q_SIGNALS:
  void progressChanged();
  void closed();

private:
  double _linear() const;
  void _tick();
  void _schedule();

  Clock& _clock;
  ClockTimer* _frame = nullptr;
  Phase _phase = Phase::closed;
  int64_t _phaseStartMs = 0;
  double _closingFrom = 1;
  std::shared_ptr<OneShotLatch<void>> _closing = std::make_shared<OneShotLatch<void>>();
};

}  // namespace tamrix
