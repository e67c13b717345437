/*
 * Keeps the screen saver inhibited for as long as a cookie from the bus service is stored. `set`
 * compares the wish with that cookie and sends the matching request through `callBus`, which turns
 * an error reply into an exception. The destructor gives back a cookie that is still stored.
 */
#include "calls/core/screen_saver_wake_lock.h"

#include "core/errors/app_exception.h"

#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

#include <memory>

namespace tamrix {

namespace {

constexpr int kCallTimeoutMs = 3000;

QCoro::Task<QDBusMessage> callBus(QDBusConnection bus, QDBusMessage call) {
  // A missing reply becomes an error message after 3000 ms, so a timeout is thrown like any other
  // bus failure.
  auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, kCallTimeoutMs));
  if (!watcher->isFinished()) {
    auto finished = qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    co_await finished;
  }
  const QDBusMessage reply = watcher->reply();
  if (reply.type() == QDBusMessage::ErrorMessage)
    throw AppException(reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
  co_return reply;
}

}  // namespace

ScreenSaverWakeLock::ScreenSaverWakeLock(QDBusConnection bus, QString appName, QObject* parent)
    : QObject(parent), _bus(std::move(bus)), _appName(std::move(appName)) {}

ScreenSaverWakeLock::~ScreenSaverWakeLock() {
  // A lock never outlives the program's wish for it.
  if (_cookie) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
    call << *_cookie;
    // A destructor cannot await, so the release is sent without waiting for its reply.
    _bus.call(call, QDBus::NoBlock);
  }
}

QCoro::Task<void> ScreenSaverWakeLock::set(bool on) {
  if (on == _cookie.has_value()) co_return;
  QPointer<ScreenSaverWakeLock> self(this);
  if (on) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
    call << _appName << QStringLiteral("Видеозвонок");
    const QDBusMessage reply = co_await callBus(_bus, call);
    // The object may be destroyed during the wait; its members must not be touched then.
    if (!self) co_return;
    const QList<QVariant> arguments = reply.arguments();
    if (arguments.isEmpty()) throw AppException(QStringLiteral("Inhibit answered no cookie"));
    _cookie = arguments.first().toUInt();
    co_return;
  }
  const uint cookie = *_cookie;
  // Cleared before the call, so `held()` is false at once and a failed release is not sent again
  // by another `set(false)`.
  _cookie.reset();
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
  call << cookie;
  co_await callBus(_bus, call);
}

}  // namespace tamrix
