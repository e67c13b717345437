#include "calls/core/state/call_listener_notifier.h"

#include "core/clock.h"
#include "core/frame_scheduler.h"
#include "logging/logger.h"

#include <QPointer>

#include <exception>

namespace tamrix {

CallListenerNotifier::CallListenerNotifier(Clock& clock, std::function<void()> notify, std::function<bool()> disposed,
                                           QObject* parent)
    : QObject(parent), _clock(clock), _notifyListeners(std::move(notify)), _disposed(std::move(disposed)) {}

void CallListenerNotifier::request() {
  if (_disposed && _disposed()) return;
  const int64_t now = _clock.monotonicMs();
  if (_lastMs && now - *_lastMs < kThrottle.count()) {
    if (_deferred) return;
    _deferred = _clock.createTimer(this);
    _deferred->setSingleShot(true);
    ClockTimer* timer = _deferred;
    connect(timer, &ClockTimer::timeout, this, [this, timer] {
      if (_deferred == timer) _deferred = nullptr;
      timer->deleteLater();
      request();
    });
    _deferred->start(std::chrono::milliseconds(kThrottle.count() - (now - *_lastMs)));
    return;
  }
  FrameScheduler& frames = FrameScheduler::instance();
  if (!frames.isBuildingFrame()) {
    _notify("");
    return;
  }
  if (_postFramePending) return;
  _postFramePending = true;
  QPointer<CallListenerNotifier> self(this);
  frames.addPostFrameCallback([self] {
    if (!self) return;
    self->_postFramePending = false;
    if (self->_disposed && self->_disposed()) return;
    self->_notify(" (post-frame)");
  });
}

void CallListenerNotifier::_notify(const char* where) {
  _lastMs = _clock.monotonicMs();
  try {
    if (_notifyListeners) _notifyListeners();
  } catch (const std::exception& error) {
    AppLogger::instance().console(QStringLiteral("⚠️ CallService: notifyListeners error%1: %2")
                                      .arg(QLatin1String(where), QString::fromUtf8(error.what())));
  }
}

void CallListenerNotifier::reset() {
  if (_deferred) {
    _deferred->stop();
    _deferred->deleteLater();
    _deferred = nullptr;
  }
  _postFramePending = false;
  _lastMs.reset();
}

}  // namespace tamrix
