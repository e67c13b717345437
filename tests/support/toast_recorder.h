#pragma once

#include "core/clock.h"
#include "services/notifications/app_notification.h"
#include "services/notifications/app_notification_service.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include <memory>
#include <utility>

namespace tamrix::testing {

// The process-wide toast queue for one test, recording every toast as it shows.
class ToastRecorder {
public:
  explicit ToastRecorder(Clock& clock) : _service(clock) {
    AppNotificationService::setInstance(&_service);
    QObject::connect(&_service, &AppNotificationService::changed, &_service, [this] {
      if (_service.current() && _service.current() != _last) {
        _last = _service.current();
        _seen << _last->message;
      }
    });
  }
  ~ToastRecorder() { AppNotificationService::setInstance(nullptr); }
  ToastRecorder(const ToastRecorder&) = delete;
  ToastRecorder& operator=(const ToastRecorder&) = delete;

  // Every toast so far, in order; the queue is emptied, each waiting one shown in turn.
  const QStringList& all() {
    while (_service.current()) _service.dismissCurrent();
    return _seen;
  }
  // The same, forgotten once read.
  QStringList take() {
    all();
    return std::exchange(_seen, {});
  }
  // Every toast including those still waiting, which the queue shows one after another as the
  // event loop turns; forgotten once read.
  QStringList takeAll() {
    QStringList out = take();
    for (int turn = 0; turn < 1000 && (_service.current() || _service.waitingCount() > 0); ++turn) {
      QCoreApplication::processEvents();
      out += take();
    }
    return out;
  }
  AppNotificationService& service() { return _service; }

private:
  AppNotificationService _service;
  std::shared_ptr<const AppNotification> _last;
  QStringList _seen;
};

}  // namespace tamrix::testing
