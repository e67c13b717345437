/*
 * Fades a still of the old form out and the new widget in on a repeating timer, then cleans up
 * after itself. Progress is read from the clock at each tick, not counted in frames, so a late
 * tick lands on the right opacity. Without an incoming widget just the still fades.
 */
#include "features/calls/screens/active_call/call_pip_cross_fade.h"

#include "core/clock.h"
#include "features/calls/screens/active_call/fading_still.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>

namespace tamrix {

CallPipCrossFade::CallPipCrossFade(Clock& clock, QWidget* host, const QPixmap& outgoing, const QRect& where,
                                   QWidget* incoming)
    : QObject(host), _clock(clock), _startedMs(clock.monotonicMs()), _incoming(incoming) {
  auto* still = new FadingStill(outgoing, host);
  still->setGeometry(where);
  still->show();
  still->raise();
  _still = still;
  if (incoming) {
    _effect = new QGraphicsOpacityEffect(incoming);
    _effect->setOpacity(0);
    incoming->setGraphicsEffect(_effect);
  }
  _timer = clock.createTimer(this);
  _timer->setSingleShot(false);
  connect(_timer, &ClockTimer::timeout, this, &CallPipCrossFade::_tick);
  _timer->start(kFrame);
}

CallPipCrossFade::~CallPipCrossFade() {
  // Replaced by a newer change or gone with the view: the coming form stays fully shown.
  if (_incoming && _effect && _incoming->graphicsEffect() == _effect) _incoming->setGraphicsEffect(nullptr);
  delete _still;
}

double CallPipCrossFade::outgoingOpacity() const {
  return 1.0 - QEasingCurve(QEasingCurve::InCubic).valueForProgress(_progress);
}

double CallPipCrossFade::incomingOpacity() const {
  return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(_progress);
}

void CallPipCrossFade::_tick() {
  // At 140 ms the progress is 0.5 and both opacities are 0.875; a tick past 280 ms is clamped to 1
  // and ends the fade.
  _progress = std::clamp(double(_clock.monotonicMs() - _startedMs) / double(kDuration.count()), 0.0, 1.0);
  if (_progress >= 1.0) {
    _finish();
    return;
  }
  if (auto* still = static_cast<FadingStill*>(_still.data())) still->setOpacity(outgoingOpacity());
  if (_effect) _effect->setOpacity(incomingOpacity());
}

void CallPipCrossFade::_finish() {
  _timer->stop();
  // Cleared before the signal, so isRunning is already false in its slots.
  _timer = nullptr;
  if (_incoming && _effect && _incoming->graphicsEffect() == _effect) _incoming->setGraphicsEffect(nullptr);
  // The guarded pointer turns null here, so the destructor's delete does nothing.
  delete _still;
  Q_EMIT finished();
  deleteLater();
}

}  // namespace tamrix
