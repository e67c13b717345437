/*
 * Shows toasts one at a time and holds the others in a queue. The static entry points build a
 * toast and hand it to the process-wide service, which shows it at once or appends it. Timer
 * expiry and an explicit dismissal both end in the same method, which clears the toast, emits the
 * change signal and posts the showing of the next one. That post needs a running event loop;
 * without one the waiting toasts never appear.
 */
#include "services/notifications/app_notification_service.h"

#include "core/clock.h"

#include <QPointer>

namespace tamrix {

using namespace std::chrono_literals;

QString toString(AppNotifyType type) {
  switch (type) {
    case AppNotifyType::success:
      return QStringLiteral("AppNotifyType.success");
    case AppNotifyType::error:
      return QStringLiteral("AppNotifyType.error");
    case AppNotifyType::warning:
      return QStringLiteral("AppNotifyType.warning");
    case AppNotifyType::info:
      return QStringLiteral("AppNotifyType.info");
    case AppNotifyType::loading:
      return QStringLiteral("AppNotifyType.loading");
  }
  return {};
}

namespace {

// The QPointer becomes null when the installed service is destroyed, so instance() then turns to
// the fallback instead of a dangling pointer.
QPointer<AppNotificationService>& installed() {
  static QPointer<AppNotificationService> service;
  return service;
}

}  // namespace

AppNotificationService::AppNotificationService(Clock& clock, QObject* parent)
    : QObject(parent), _clock(clock), _timer(clock.createTimer(this)) {
  _timer->setSingleShot(true);
  connect(_timer, &ClockTimer::timeout, this, &AppNotificationService::dismissCurrent);
}

AppNotificationService::~AppNotificationService() = default;

AppNotificationService& AppNotificationService::instance() {
  if (AppNotificationService* service = installed().data()) return *service;
  // Made once, on the first call that finds no installed service, and kept until the process ends.
  // Toasts already queued here do not move when a service is installed later.
  static AppNotificationService* fallback = new AppNotificationService(Clock::system());
  return *fallback;
}

void AppNotificationService::setInstance(AppNotificationService* service) { installed() = service; }

std::chrono::milliseconds AppNotificationService::durationOf(AppNotifyType type) {
  switch (type) {
    case AppNotifyType::success:
      return 3s;
    case AppNotifyType::error:
      return 5s;
    case AppNotifyType::warning:
      return 4s;
    case AppNotifyType::info:
      return 3s;
    case AppNotifyType::loading:
      return 30s;
  }
  return 3s;
}

void AppNotificationService::_enqueueKind(const QString& message, AppNotifyType type) {
  auto n = std::make_shared<AppNotification>();
  n->message = message;
  n->type = type;
  n->duration = durationOf(type);
  instance().enqueue(std::move(n));
}

void AppNotificationService::success(const QString& message) { _enqueueKind(message, AppNotifyType::success); }
void AppNotificationService::error(const QString& message) { _enqueueKind(message, AppNotifyType::error); }
void AppNotificationService::info(const QString& message) { _enqueueKind(message, AppNotifyType::info); }
void AppNotificationService::warning(const QString& message) { _enqueueKind(message, AppNotifyType::warning); }
void AppNotificationService::loading(const QString& message) { _enqueueKind(message, AppNotifyType::loading); }

void AppNotificationService::updateLoading(const QString& message) {
  AppNotificationService& service = instance();
  // Only the toast on screen is looked at; a loading toast still waiting in the queue is not
  // updated.
  if (!service._current || service._current->type != AppNotifyType::loading) {
    loading(message);
    return;
  }
  // The current toast is shared as const with whoever holds the pointer, so the change goes into a
  // copy. Listeners can tell the update by the new pointer; type, duration and action carry over.
  auto updated = std::make_shared<AppNotification>(*service._current);
  updated->message = message;
  // The timer runs on: a progress figure does not keep a stalled toast up longer.
  service._current = std::move(updated);
  Q_EMIT service.changed();
}

void AppNotificationService::withAction(const QString& message, const QString& actionLabel,
                                        std::function<void()> onAction,
                                        std::optional<std::chrono::milliseconds> duration) {
  auto n = std::make_shared<AppNotification>();
  n->message = message;
  n->type = AppNotifyType::info;
  // Longer than the 3 s of a plain info toast, although the type is info.
  n->duration = duration.value_or(5s);
  n->actionLabel = actionLabel;
  n->action = std::move(onAction);
  instance().enqueue(std::move(n));
}

void AppNotificationService::dismiss() { instance().dismissCurrent(); }

void AppNotificationService::enqueue(std::shared_ptr<const AppNotification> notification) {
  if (!notification) return;
  // Between a dismissal and the next toast _current is empty while the queue is not. Testing both
  // keeps a toast that arrives in that gap from overtaking the waiting ones.
  if (!_current && _queue.empty()) {
    _show(std::move(notification));
  } else {
    _queue.push_back(std::move(notification));
  }
}

void AppNotificationService::_show(std::shared_ptr<const AppNotification> notification) {
  _timer->stop();
  _current = std::move(notification);
  Q_EMIT changed();
  _timer->start(_current->duration);
}

// Also runs with no toast on screen: the signal is emitted all the same, and a waiting queue gets
// moved on.
void AppNotificationService::dismissCurrent() {
  _timer->stop();
  _current.reset();
  Q_EMIT changed();
  // The flag allows one pending post. With A shown and B, C waiting, two dismissals in a row clear
  // A and post once; the second returns here, so B is shown and C keeps waiting.
  if (_queue.empty() || _nextScheduled) return;
  // Shown right after the current piece of work, so listeners see a moment without a toast.
  _nextScheduled = true;
  // With `this` as the context object, Qt drops the posted call if the service is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        _nextScheduled = false;
        if (_queue.empty()) return;
        auto next = std::move(_queue.front());
        _queue.pop_front();
        _show(std::move(next));
      },
      Qt::QueuedConnection);
}

// A toast on screen then has no timeout left and stays until it is dismissed explicitly.
void AppNotificationService::dispose() { _timer->stop(); }

}  // namespace tamrix
