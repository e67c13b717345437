/*
 * Runs one pairing at a time from session request to installed package. begin or restart leads to
 * _start, which stores the session and starts two clock timers: one drives _tick for the
 * countdown, the other _poll, which hands an approved package to _import. Each pairing gets a new
 * _epoch, and a coroutine that wakes with an older number drops its result, which is how restart
 * and dispose cancel work they cannot interrupt. All of them write to _state and announce it
 * through changed().
 */
#include "features/devices/controllers/device_link_new_device_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"

#include <QPointer>
#include <QUrl>

namespace tamrix {

namespace {

// Call it inside a catch block only: std::current_exception is null elsewhere.
QString failureText() { return exceptionString(std::current_exception(), QStringLiteral("Exception: unknown error")); }

}  // namespace

DeviceLinkNewDeviceController::DeviceLinkNewDeviceController(Ports ports, Clock& clock, QObject* parent)
    : QObject(parent), _ports(std::move(ports)), _clock(clock) {
  _pollTimer = _clock.createTimer(this);
  _pollTimer->setSingleShot(false);
  // The epoch is read when the timer fires, so a poll belongs to the pairing current at that
  // moment.
  connect(_pollTimer, &ClockTimer::timeout, this, [this] { _poll(this, _epoch); });
  _countdownTimer = _clock.createTimer(this);
  _countdownTimer->setSingleShot(false);
  connect(_countdownTimer, &ClockTimer::timeout, this, [this] { _tick(); });
}

void DeviceLinkNewDeviceController::begin() {
  _countOthers(this);
  _stopTimers();
  _state.loading = true;
  // Raising the epoch cuts off any earlier start, poll or import still waiting.
  _start(this, ++_epoch);
}

void DeviceLinkNewDeviceController::restart() {
  // A pull in flight does not block a restart; its late answer fails the epoch check.
  if (_disposed || _state.loading || _state.importing) return;
  _stopTimers();
  _state.loading = true;
  _start(this, ++_epoch);
}

void DeviceLinkNewDeviceController::chooseOtherAccount() {
  if (_ports.go)
    _ports.go(QStringLiteral("/account-access?reason=") +
              QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("device_link_required"))));
}

void DeviceLinkNewDeviceController::dispose() {
  _disposed = true;
  ++_epoch;
  _stopTimers();
}

// Takes no epoch, since the account count does not depend on the pairing; it checks _disposed
// instead. Slots are compared in upper case: with current "a1", the slots "A1" and "B2" count as
// one other account. A failure is logged and leaves the count as it was.
QCoro::Task<void> DeviceLinkNewDeviceController::_countOthers(QPointer<DeviceLinkNewDeviceController> self) {
  if (!self || !self->_ports.activeAccountSlots) co_return;
  const QString current =
      self->_ports.currentSlot ? self->_ports.currentSlot().value_or(QString()).toUpper() : QString();
  std::vector<QString> slots;
  try {
    auto reading = self->_ports.activeAccountSlots();
    slots = co_await std::move(reading);
  } catch (...) {
    AppLogger::instance().w(QStringLiteral("DeviceLinkNewDeviceScreen accounts failed: ") + failureText());
    co_return;
  }
  if (!self || self->_disposed) co_return;
  int others = 0;
  for (const QString& slot : slots)
    if (slot.toUpper() != current) ++others;
  self->_state.otherAccounts = others;
  Q_EMIT self->changed();
}

QCoro::Task<void> DeviceLinkNewDeviceController::_start(QPointer<DeviceLinkNewDeviceController> self, int epoch) {
  if (!self) co_return;
  self->_state.loading = true;
  self->_state.error.reset();
  // With no session, _tick and _poll return early until the new one arrives.
  self->_state.session.reset();
  self->_state.expired = false;
  self->_state.remaining.reset();
  Q_EMIT self->changed();
  try {
    auto starting = self->_ports.startSession();
    DeviceLinkSession session = co_await std::move(starting);
    if (!self || self->_epoch != epoch) co_return;
    self->_state.session = std::move(session);
    self->_state.loading = false;
    // The session must be stored first, because the timers' setup reads its expiry.
    self->_startTimers();
    Q_EMIT self->changed();
  } catch (...) {
    const QString failure = failureText();
    AppLogger::instance().e(QStringLiteral("DeviceLinkNewDeviceScreen start failed: ") + failure);
    // The failure is logged even for an abandoned pairing, but shown only for the current one. No
    // timers run after it, so another try takes a restart.
    if (!self || self->_epoch != epoch) co_return;
    self->_state.error = failure;
    self->_state.loading = false;
    Q_EMIT self->changed();
  }
}

void DeviceLinkNewDeviceController::_startTimers() {
  _countdownTimer->stop();
  if (_state.session && _state.session->expiresAt) {
    // An immediate tick fills in the remaining time without a one-second delay. It may also find
    // the session already expired, hence the checks before each timer starts. A session without an
    // expiry is polled with no countdown.
    _tick();
    if (!_state.expired) _countdownTimer->start(std::chrono::seconds(1));
  }
  _pollTimer->stop();
  if (!_state.expired) _pollTimer->start(kPollInterval);
}

void DeviceLinkNewDeviceController::_stopTimers() {
  _pollTimer->stop();
  _countdownTimer->stop();
}

void DeviceLinkNewDeviceController::_tick() {
  if (_disposed || !_state.session || !_state.session->expiresAt) return;
  // A moment already past gives a negative difference, which is held at 0.
  const qint64 left = std::max<qint64>(0, _clock.nowUtc().secsTo(*_state.session->expiresAt));
  _state.remaining = std::chrono::seconds(left);
  // An install under way is not cut off by the clock: remaining shows 0, but the pairing is not
  // marked expired. If the import then fails, the next tick marks it.
  if (left == 0 && !_state.expired && !_state.importing) {
    _markExpired(QString::fromUtf8(kExpiredByClock));
    return;
  }
  Q_EMIT changed();
}

void DeviceLinkNewDeviceController::_markExpired(const QString& message) {
  _stopTimers();
  if (_disposed) return;
  _state.expired = true;
  _state.error = message;
  Q_EMIT changed();
}

// Works on the message text: "[404]" anywhere is enough, and the two phrases match in any letter
// case. Changing the wording of those errors would make _poll treat an ended pairing as a passing
// fault.
bool DeviceLinkNewDeviceController::readsAsExpiredPairing(const QString& failure) {
  const QString lower = failure.toLower();
  return failure.contains(QLatin1String("[404]")) || lower.contains(QLatin1String("pairing session")) ||
         lower.contains(QStringLiteral("истекла"));
}

QCoro::Task<void> DeviceLinkNewDeviceController::_poll(QPointer<DeviceLinkNewDeviceController> self, int epoch) {
  if (!self || self->_epoch != epoch) co_return;
  // Keeps one pull going at a time, even when an answer takes longer than the poll interval.
  if (!self->_state.session || self->_state.expired || self->_pollInFlight || self->_state.importing) co_return;
  self->_pollInFlight = true;
  // Copied, because a restart may clear the stored session during the wait.
  const DeviceLinkSession session = *self->_state.session;
  try {
    auto pulling = self->_ports.pull(session);
    const Json reply = co_await std::move(pulling);
    if (self && self->_epoch == epoch) {
      // An answer that is no object, or whose status is missing or not text, counts as not yet
      // approved, and the next poll asks again.
      const auto status = reply.is_object() && reply.contains("status") ? reply["status"] : Json();
      const bool approved = status.is_string() && status.get<std::string>() == "approved";
      QString package;
      if (approved && reply.contains("encrypted_package") && reply["encrypted_package"].is_string())
        package = toQString(reply["encrypted_package"].get<std::string>());
      if (!package.isEmpty()) {
        // Awaited here so that _pollInFlight stays true through the whole install. Import errors
        // are handled inside _import and do not reach the catch below.
        auto importing = _import(self, epoch, package);
        co_await std::move(importing);
      }
    }
  } catch (...) {
    const QString failure = failureText();
    if (self && self->_epoch == epoch) {
      if (readsAsExpiredPairing(failure)) {
        self->_markExpired(QString::fromUtf8(kExpiredByServer));
      } else {
        // Other failures, such as a lost connection, are not shown; the timer keeps running and
        // tries again.
        AppLogger::instance().w(QStringLiteral("DeviceLink poll failed: ") + failure);
      }
    }
  }
  // Cleared whatever the epoch: a restart during this poll waits for it, and must not wait longer.
  if (self) self->_pollInFlight = false;
}

QCoro::Task<void> DeviceLinkNewDeviceController::_import(QPointer<DeviceLinkNewDeviceController> self, int epoch,
                                                         QString package) {
  if (!self) co_return;
  self->_state.importing = true;
  self->_state.error.reset();
  Q_EMIT self->changed();
  const QString secret = self->_state.session->pairingSecret;
  try {
    auto installing = self->_ports.importPackage(package, secret);
    co_await std::move(installing);
    if (!self || self->_epoch != epoch) co_return;
    // Both timers stop before the window moves on, and self is not used after go. The importing
    // flag stays true on success, so restart remains blocked.
    self->_pollTimer->stop();
    self->_countdownTimer->stop();
    if (self->_ports.go) self->_ports.go(QStringLiteral("/splash"));
  } catch (...) {
    const QString failure = failureText();
    AppLogger::instance().e(QStringLiteral("DeviceLink import failed: ") + failure);
    if (!self || self->_epoch != epoch) co_return;
    self->_state.error = QStringLiteral("Ошибка импорта: ") + failure;
    // The timers were not stopped, so once this is false the next poll can fetch the package and
    // try again.
    self->_state.importing = false;
    Q_EMIT self->changed();
  }
}

// 3907 seconds split into 65 and 7, giving 65:07; there is no hours part. Negative values show as
// 00:00.
QString DeviceLinkNewDeviceController::remainingText(std::chrono::seconds remaining) {
  const qint64 total = std::max<qint64>(0, remaining.count());
  return QStringLiteral("%1:%2").arg(total / 60, 2, 10, QLatin1Char('0')).arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString DeviceLinkNewDeviceController::expiryText(const std::optional<QDateTime>& expiresAt) {
  if (!expiresAt || !expiresAt->isValid()) return QStringLiteral("—");
  return expiresAt->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace tamrix
