#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace tamrix {

namespace platform {
class HostChannel;
}

// What the badge follows: the total of unread messages and its changes (the unread counters).
class UnreadTotalSource {
public:
  virtual ~UnreadTotalSource() = default;
  virtual int totalUnread() const = 0;
  // Calls `listener` after every change of the total, while `context` lives.
  virtual QMetaObject::Connection onChanged(QObject* context, std::function<void()> listener) = 0;
};

// The unread count on the application's launcher icon over the host's "dock_badge" channel. A
// host error is retried every 800 ms, up to 25 times, with the count wanted by then; a host
// without the channel is asked once and left alone.
class NativeDockBadgeService : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kChannel = "dock_badge";
  static constexpr std::chrono::milliseconds kRetryDelay{800};
  static constexpr int kMaxRetries = 25;

  NativeDockBadgeService(platform::HostChannel& host, Clock& clock, QObject* parent = nullptr);

  QCoro::Task<void> setBadge(int count);
  // Sets the badge to the source's total now and after every change (the post-frame step).
  void follow(UnreadTotalSource& source);

  std::optional<int> lastSent() const { return _lastSent; }
  int retryAttempts() const { return _attempts; }
  bool retryPending() const { return _retry != nullptr; }

private:
  static QCoro::Task<void> _send(QPointer<NativeDockBadgeService> self, int count);
  void _scheduleRetry();

  platform::HostChannel& _host;
  Clock& _clock;
  std::optional<int> _lastSent;
  std::optional<int> _wanted;
  ClockTimer* _retry = nullptr;
  int _attempts = 0;
  QMetaObject::Connection _sourceConnection;
};

}  // namespace tamrix
