/*
 * Sends the wanted count to the host and remembers the last one it accepted, so that equal counts
 * are not sent twice. A host channel error starts a single-shot timer, and a successful send
 * cancels it and resets the attempts.
 */
#include "services/host/native_dock_badge_service.h"

#include "logging/leveled_logger.h"
#include "platform/host_channel.h"

#include <QVariantMap>

#include <algorithm>

namespace tamrix {

namespace {

const LeveledLogger& dockBadgeLog() {
  static const LeveledLogger logger(QStringLiteral("NativeDockBadgeService"));
  return logger;
}

}  // namespace

NativeDockBadgeService::NativeDockBadgeService(platform::HostChannel& host, Clock& clock, QObject* parent)
    : QObject(parent), _host(host), _clock(clock) {}

QCoro::Task<void> NativeDockBadgeService::setBadge(int count) {
  const int value = std::max(count, 0);
  _wanted = value;
  if (_lastSent == value) co_return;
  // The sending coroutine gets a QPointer because the service may be destroyed while the host call
  // is pending; the pointer then reads null after the await.
  auto sending = _send(QPointer<NativeDockBadgeService>(this), value);
  co_await sending;
}

QCoro::Task<void> NativeDockBadgeService::_send(QPointer<NativeDockBadgeService> self, int count) {
  try {
    auto call =
        self->_host.invoke(QString::fromLatin1(kChannel), QStringLiteral("setBadge"), QVariantMap{{"count", count}});
    co_await call;
    if (!self) co_return;
    self->_lastSent = count;
    if (self->_retry) {
      self->_retry->stop();
      self->_retry->deleteLater();
      self->_retry = nullptr;
    }
    self->_attempts = 0;
  } catch (const platform::HostChannelException& e) {
    dockBadgeLog().warning(QStringLiteral("setBadge failed, retrying: ") + QString::fromUtf8(e.what()));
    if (self) self->_scheduleRetry();
  } catch (const std::exception& e) {
    dockBadgeLog().warning(QStringLiteral("setBadge is not answered: ") + QString::fromUtf8(e.what()));
  }
}

void NativeDockBadgeService::_scheduleRetry() {
  // One timer serves all failures: if 5 and then 7 fail, it sends 7 once. Attempts reset only on
  // success, so after 25 retries, at least 20 seconds of waiting, another failure schedules
  // nothing.
  if (_retry || _attempts >= kMaxRetries) return;
  ++_attempts;
  _retry = _clock.createTimer(this);
  _retry->setSingleShot(true);
  connect(_retry, &ClockTimer::timeout, this, [this] {
    _retry->deleteLater();
    _retry = nullptr;
    if (_wanted && _wanted != _lastSent) _send(QPointer<NativeDockBadgeService>(this), *_wanted);
  });
  _retry->start(kRetryDelay);
}

void NativeDockBadgeService::follow(UnreadTotalSource& source) {
  // Dropping the old connection first leaves a single source driving the badge.
  disconnect(_sourceConnection);
  UnreadTotalSource* from = &source;
  setBadge(source.totalUnread());
  // The listener holds a plain pointer, so the source must live as long as it can call it.
  _sourceConnection = source.onChanged(this, [this, from] { setBadge(from->totalUnread()); });
}

}  // namespace tamrix
