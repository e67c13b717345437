/*
 * Loops one animation without end while running, storing each value before it signals, so
 * listeners read the fresh phase inside their slots.
 */
#include "features/calls/screens/active_call/call_pulse.h"

#include <QVariantAnimation>

namespace tamrix {

CallPulse::CallPulse(QObject* parent) : QObject(parent), _animation(new QVariantAnimation(this)) {
  // Forth and back: 0 → 1 → 0 in one period.
  _animation->setDuration(kPeriodMs);
  _animation->setStartValue(0.0);
  _animation->setKeyValueAt(0.5, 1.0);
  _animation->setEndValue(0.0);
  _animation->setLoopCount(-1);
  connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    _value = value.toDouble();
    Q_EMIT ticked();
  });
}

void CallPulse::setRunning(bool running) {
  if (running == isRunning()) return;
  if (running) {
    _animation->start();
  } else {
    _animation->stop();
    // A stopped pulse rests at 0 without a tick, so a listener that must show the rest position
    // repaints on its own.
    _value = 0;
  }
}

bool CallPulse::isRunning() const { return _animation->state() == QAbstractAnimation::Running; }

}  // namespace tamrix
