/*
 * Drives the screen on which the user picks another saved account. reload fills the list, and
 * switchTo runs one switch at a time under a time limit; both update _state and then emit changed.
 * A switch ends in _runSwitch, which clears the busy state and either leaves an error text or
 * requests navigation. The coroutines hold the controller through a QPointer, because it may be
 * destroyed while they wait.
 */
#include "features/accounts/account_access_controller.h"

#include "core/clock.h"
#include "features/accounts/saved_accounts.h"

namespace tamrix {

AccountAccessController::AccountAccessController(Deps deps, std::optional<QString> reason, QObject* parent)
    : QObject(parent), _deps(std::move(deps)) {
  _state.reasonText = reasonText(reason);
  _limit = _deps.clock.createTimer(this);
  _limit->setSingleShot(true);
  connect(_limit, &ClockTimer::timeout, this, &AccountAccessController::_onLimit);
}

// Trims and lower-cases the reason first, so " Device_Revoked " matches too. An unknown reason
// gives no text, the same as no reason.
std::optional<QString> AccountAccessController::reasonText(const std::optional<QString>& reason) {
  if (!reason) return std::nullopt;
  const QString key = reason->trimmed().toLower();
  if (key == QLatin1String("device_revoked"))
    return QStringLiteral("Текущая сессия была отозвана. Выберите другой сохранённый аккаунт.");
  if (key == QLatin1String("session_missing"))
    return QStringLiteral("Текущая сессия завершена. Выберите другой сохранённый аккаунт.");
  if (key == QLatin1String("invalid_session"))
    return QStringLiteral("Текущая сессия недействительна. Выберите другой сохранённый аккаунт.");
  if (key == QLatin1String("invalid_signature"))
    return QStringLiteral(
        "Сервер отклонил подпись текущего аккаунта. Ключи на устройстве не совпадают с сервером: "
        "выберите другой аккаунт, выполните восстановление из корректного бэкапа или войдите по QR.");
  if (key == QLatin1String("device_link_required"))
    return QStringLiteral(
        "Для текущего аккаунта требуется повторная привязка устройства. Выберите другой аккаунт или "
        "добавьте новый.");
  return std::nullopt;
}

void AccountAccessController::reload() {
  // The lambda captures nothing and takes the pointer as a parameter: parameters are copied into
  // the coroutine frame, whereas captures would die with the lambda when reload returns.
  auto task = [](QPointer<AccountAccessController> self) -> QCoro::Task<void> {
    SavedAccounts& accounts = self->_deps.accounts;
    QList<AccountProfileMeta> active;
    try {
      QList<AccountProfileMeta> fetched = co_await accounts.getActiveAccounts();
      // Reached only on success; after an exception the list stays empty, and loading still ends
      // below.
      active = std::move(fetched);
    } catch (...) {
    }
    if (!self) co_return;
    self->_state.accounts = active;
    self->_state.loading = false;
    Q_EMIT self->changed();
  };
  task(this);
}

void AccountAccessController::switchTo(const QString& slotId) {
  if (_state.busy || _switchRunning) return;
  _state.busy = true;
  _state.errorText.reset();
  // All the state is set before the coroutine starts, because it runs at once up to its first
  // suspension and may even finish inside this call.
  _switchRunning = true;
  _timedOut = false;
  _switchingSlot = slotId;
  const std::uint64_t attempt = ++_attempt;
  Q_EMIT changed();
  // Started before the switch, so that a switch which ends immediately finds the timer running and
  // stops it.
  _limit->start(kSwitchLimit);
  _runSwitch(this, &_deps.accounts, slotId, attempt);
}

void AccountAccessController::_onLimit() {
  if (!_switchRunning) return;
  // Out of time counts as a failure; the screen stays busy until the switch itself has ended, so
  // that a second one never runs beside it, and its late outcome is dropped.
  _timedOut = true;
  _state.errorText = QStringLiteral("Не удалось переключиться на ") + _switchingSlot +
                     QStringLiteral(". Попробуйте другой аккаунт или добавьте новый.");
  Q_EMIT changed();
}

// The slot is taken by value, since a reference could dangle after the first suspension. The
// accounts pointer is passed separately so that the call does not go through self; the accounts
// object must outlive the switch.
QCoro::Task<void> AccountAccessController::_runSwitch(QPointer<AccountAccessController> self, SavedAccounts* accounts,
                                                      QString slot, std::uint64_t attempt) {
  bool switched = false;
  try {
    switched = co_await accounts->switchToAccount(slot);
  } catch (...) {
    switched = false;
  }
  // Nothing of the controller may be touched before this test, as it may have been destroyed
  // during the wait.
  if (!self || self->_attempt != attempt) co_return;
  self->_switchRunning = false;
  self->_limit->stop();
  self->_state.busy = false;
  // Even a switch that succeeded after the limit ends here: the error text from _onLimit stays,
  // the screen is usable again, and no navigation follows.
  if (self->_timedOut) {
    Q_EMIT self->changed();
    co_return;
  }
  if (!switched) {
    self->_state.errorText = QStringLiteral("Не удалось переключиться на ") + slot +
                             QStringLiteral(". Попробуйте другой аккаунт или добавьте новый.");
    Q_EMIT self->changed();
    co_return;
  }
  Q_EMIT self->changed();
  QPointer<AccountAccessController> guard = self;
  // The callback may run after this coroutine has ended, so it checks again that the controller
  // still exists.
  auto go = [guard] {
    if (guard) Q_EMIT guard->navigateRequested(QStringLiteral("/splash?source=account-switch"));
  };
  // With no afterFrame hook the navigation is requested immediately.
  if (self->_deps.afterFrame)
    self->_deps.afterFrame(go);
  else
    go();
}

}  // namespace tamrix
