#pragma once

#include "services/notifications/app_notification.h"

#include <QObject>

#include <deque>
#include <memory>

namespace tamrix {

class Clock;
class ClockTimer;

// The one queue of toasts: one shown at a time, for the duration of its kind, the others
// waiting in arrival order. Callers use the static entry points and forget the toast.
class AppNotificationService : public QObject {
  Q_OBJECT
public:
  explicit AppNotificationService(Clock& clock, QObject* parent = nullptr);
  ~AppNotificationService() override;

  // The process-wide queue: the one installed by the application root, else one on the system
  // clock made on first use.
  static AppNotificationService& instance();
  // Makes `service` the process-wide queue (nullptr goes back to the default one).
  static void setInstance(AppNotificationService* service);

  static void success(const QString& message);
  static void error(const QString& message);
  static void info(const QString& message);
  static void warning(const QString& message);
  static void loading(const QString& message);
  // The loading toast on screen takes the new text (a progress figure) in place; without one a
  // loading toast is queued as `loading` does.
  static void updateLoading(const QString& message);
  static void withAction(const QString& message, const QString& actionLabel, std::function<void()> onAction,
                         std::optional<std::chrono::milliseconds> duration = std::nullopt);
  // Closes the current toast of the process-wide queue.
  static void dismiss();

  // The default duration of a kind (a toast with an action: 5 s unless given).
  static std::chrono::milliseconds durationOf(AppNotifyType type);

  void enqueue(std::shared_ptr<const AppNotification> notification);
  void dismissCurrent();
  const std::shared_ptr<const AppNotification>& current() const { return _current; }
  int waitingCount() const { return static_cast<int>(_queue.size()); }

  // Cancels the display timer; the queue stays as it is.
  void dispose();

Q_SIGNALS:
  void changed();

private:
  void _show(std::shared_ptr<const AppNotification> notification);
  static void _enqueueKind(const QString& message, AppNotifyType type);

  Clock& _clock;
  ClockTimer* _timer;
  std::deque<std::shared_ptr<const AppNotification>> _queue;
  std::shared_ptr<const AppNotification> _current;
  bool _nextScheduled = false;
};

}  // namespace tamrix
