#include "features/accounts/settings_accounts_controller.h"

#include "core/await_within.h"
#include "core/clock.h"
#include "features/accounts/saved_accounts.h"

namespace tamrix {

SettingsAccountsController::SettingsAccountsController(Deps deps, QObject* parent)
    : QObject(parent), _deps(std::move(deps)) {
  // A change made elsewhere refreshes the list in place; the spinner only when nothing is shown.
  connect(&_deps.profiles, &AccountProfilesService::changeCounterChanged, this,
          [this] { reload(_state.accounts.isEmpty()); });
}

void SettingsAccountsController::reload(bool showLoading) {
  if (showLoading && !_state.loading) {
    _state.loading = true;
    Q_EMIT changed();
  }
  _reloadRun(this, ++_reloadEpoch);
}

QCoro::Task<void> SettingsAccountsController::_reloadRun(QPointer<SettingsAccountsController> self,
                                                         std::uint64_t epoch) {
  AccountProfilesService& profiles = self->_deps.profiles;
  QList<AccountProfileMeta> all;
  try {
    QList<AccountProfileMeta> fetched = co_await profiles.getAccounts();
    all = std::move(fetched);
  } catch (...) {
  }
  // Only the latest read is shown: an older one may have started before the last change.
  if (!self || self->_reloadEpoch != epoch) co_return;
  self->_state.accounts = all;
  const std::optional<QString> slot = self->_deps.sessionSlot ? self->_deps.sessionSlot() : std::nullopt;
  self->_state.currentSlot =
      slot && !slot->trimmed().isEmpty() ? std::optional<QString>(slot->trimmed().toUpper()) : std::nullopt;
  self->_state.loading = false;
  Q_EMIT self->changed();
}

void SettingsAccountsController::switchAccount(const AccountProfileMeta& account) {
  if (_state.busy || _switchRunning) return;
  if (account.state == QLatin1String(AccountProfileState::revoked)) return;
  if (_state.currentSlot && account.slotId.trimmed().toUpper() == *_state.currentSlot) return;
  _switchRun(this, account);
}

QCoro::Task<void> SettingsAccountsController::_switchRun(QPointer<SettingsAccountsController> self,
                                                         AccountProfileMeta account) {
  if (!account.isActive()) {
    auto confirm = self->_deps.confirm;
    if (!confirm) co_return;
    const QString title = QStringLiteral("Войти снова в этот аккаунт?");
    const QString text = QStringLiteral("Аккаунт ") + account.slotId +
                         QStringLiteral(
                             " был ранее завершён на этом устройстве. Сейчас можно войти повторно без QR — "
                             "ключи и токены сохранены локально.");
    QCoro::Task<bool> asking = confirm(title, text);
    const bool yes = co_await std::move(asking);
    if (!yes || !self || self->_state.busy || self->_switchRunning) co_return;
  }
  self->_state.busy = true;
  self->_switchRunning = true;
  Q_EMIT self->changed();
  SavedAccounts* switcher = &self->_deps.switcher;
  Clock& clock = self->_deps.clock;
  const QString slot = account.slotId;
  // The switch runs on apart from the wait, so that its real end is known after a time-out.
  auto waiting = std::make_shared<bool>(true);
  QPointer<SettingsAccountsController> owner = self;
  std::function<QCoro::Task<bool>()> start = [switcher, slot, waiting, owner]() -> QCoro::Task<bool> {
    bool done = false;
    try {
      done = co_await switcher->switchToAccount(slot);
    } catch (...) {
      done = false;
    }
    if (owner) {
      owner->_switchRunning = false;
      // Past the limit the screen waited for this end; its outcome is dropped.
      if (!*waiting && owner->_state.busy) {
        owner->_state.busy = false;
        Q_EMIT owner->changed();
      }
    }
    co_return done;
  };
  std::optional<bool> outcome;
  try {
    outcome = co_await awaitWithin<bool>(clock, kSwitchLimit, start);
  } catch (...) {
    outcome = false;
  }
  *waiting = false;
  if (!self) co_return;
  self->_state.busy = self->_switchRunning;  // past the limit it stays busy until the switch ended
  Q_EMIT self->changed();
  if (outcome.value_or(false)) {
    if (self->_deps.success) self->_deps.success(QStringLiteral("Аккаунт переключен: ") + slot);
    Q_EMIT self->navigateRequested(QStringLiteral("/splash?source=account-switch"));
  } else if (self->_deps.error) {
    self->_deps.error(QStringLiteral("Не удалось переключить аккаунт. Проверьте сеть и попробуйте ещё раз."));
  }
}

void SettingsAccountsController::renameAccount(const QString& slotId, const QString& name) {
  auto task = [](QPointer<SettingsAccountsController> self, QString slot, QString text) -> QCoro::Task<void> {
    AccountProfilesService& profiles = self->_deps.profiles;
    bool renamed = false;
    try {
      renamed = co_await profiles.renameAccount(slot, text);
    } catch (...) {
      renamed = false;
    }
    if (!self) co_return;
    if (renamed) {
      if (self->_deps.success) self->_deps.success(QStringLiteral("Название обновлено"));
      self->reload(true);
    } else if (self->_deps.error) {
      self->_deps.error(QStringLiteral("Не удалось переименовать аккаунт"));
    }
  };
  task(this, slotId, name);
}

}  // namespace tamrix
