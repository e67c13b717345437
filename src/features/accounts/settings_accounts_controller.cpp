/*
 * Runs the actions of the account settings as coroutines that nobody awaits: a plain method starts
 * one, and it runs on by itself. They hold the controller by QPointer and check it again after a
 * suspension before they touch it, as the screen may close meanwhile. Results go out through
 * changed(), the optional toast callbacks and the two navigation signals. A switch is guarded by
 * `busy`, which the screen sees, and `_switchRunning`, which follows the real task; reads of the
 * list are ordered by an epoch counter.
 */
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

// changed() is emitted only when the spinner really turns on; the state starts out loading, so a
// first reload stays silent until its result. Overlapping calls are settled by the epoch: with
// reads 1 and 2 under way, read 1 is dropped even if it ends last.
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
  // When the read throws, `all` stays empty and the steps below still run, so the spinner ends
  // over an empty list.
  try {
    QList<AccountProfileMeta> fetched = co_await profiles.getAccounts();
    all = std::move(fetched);
  } catch (...) {
  }
  // Only the latest read is shown: an older one may have started before the last change.
  if (!self || self->_reloadEpoch != epoch) co_return;
  self->_state.accounts = all;
  // A slot " ab12 " is kept as "AB12", the form isCurrent compares with. A blank slot or a missing
  // callback leaves no account current.
  const std::optional<QString> slot = self->_deps.sessionSlot ? self->_deps.sessionSlot() : std::nullopt;
  self->_state.currentSlot =
      slot && !slot->trimmed().isEmpty() ? std::optional<QString>(slot->trimmed().toUpper()) : std::nullopt;
  self->_state.loading = false;
  Q_EMIT self->changed();
}

// Answers from the slot of the last finished reload, not from the session itself, so before the
// first one no account is current.
bool SettingsAccountsController::isCurrent(const AccountProfileMeta& account) const {
  return _state.currentSlot && account.slotId.trimmed().toUpper() == *_state.currentSlot;
}

void SettingsAccountsController::switchAccount(const AccountProfileMeta& account) {
  if (_state.busy || _switchRunning) return;
  if (account.state == QLatin1String(AccountProfileState::revoked)) return;
  if (isCurrent(account)) return;
  _switchRun(this, account);
}

// The account comes by value, since the caller's reference need not outlive the first suspension.
QCoro::Task<void> SettingsAccountsController::_switchRun(QPointer<SettingsAccountsController> self,
                                                         AccountProfileMeta account) {
  if (!account.isActive()) {
    // Copied into the coroutine frame, so the callable lives on if the controller is deleted while
    // the question is open. Without this callback an inactive account is not switched at all.
    auto confirm = self->_deps.confirm;
    if (!confirm) co_return;
    const QString title = QStringLiteral("Войти снова в этот аккаунт?");
    const QString text = QStringLiteral("Аккаунт ") + account.slotId +
                         QStringLiteral(
                             " был ранее завершён на этом устройстве. Сейчас можно войти повторно без QR — "
                             "ключи и токены сохранены локально.");
    QCoro::Task<bool> asking =
        confirm({SettingsAccountsQuestion::Kind::signInAgain, title, text, QStringLiteral("Войти")});
    const bool yes = co_await std::move(asking);
    // Neither flag is set while the question is open, so another switch may have begun by now.
    if (!yes || !self || self->_state.busy || self->_switchRunning) co_return;
  }
  self->_state.busy = true;
  self->_switchRunning = true;
  Q_EMIT self->changed();
  if (self->_deps.loading) self->_deps.loading(QStringLiteral("Переключаю аккаунт..."));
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
    // Whichever side ends last clears `busy`. A switch that ends after 3 s finds `waiting` true
    // and clears only `_switchRunning`, and the waiting side then copies that false into `busy`.
    // At 15 s the waiting side copies true instead, and the switch clears `busy` when it ends.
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
  if (self->_deps.dismissLoading) self->_deps.dismissLoading();
  // No outcome counts as a failure, just like false or an exception.
  if (outcome.value_or(false)) {
    if (self->_deps.success) self->_deps.success(QStringLiteral("Аккаунт переключен: ") + slot);
    // The splash check starts the switched session once this frame is on screen.
    QPointer<SettingsAccountsController> later = self;
    // Holds the controller weakly, because afterFrame may call it when the controller is gone.
    auto go = [later] {
      if (later) Q_EMIT later->navigateRequested(QStringLiteral("/splash?source=account-switch"));
    };
    if (self->_deps.afterFrame) {
      self->_deps.afterFrame(go);
    } else {
      go();
    }
  } else if (self->_deps.error) {
    self->_deps.error(QStringLiteral("Не удалось переключить аккаунт. Проверьте сеть и попробуйте ещё раз."));
  }
}

void SettingsAccountsController::renameAccount(const QString& slotId, const QString& name) {
  // The lambda captures nothing on purpose: its closure is gone once renameAccount returns, while
  // parameters taken by value live in the coroutine frame. The tasks in the methods below are
  // built the same way.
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

void SettingsAccountsController::removeAccount(const AccountProfileMeta& account) {
  if (isCurrent(account)) {
    if (_deps.warning)
      _deps.warning(QStringLiteral("Нельзя удалить активный аккаунт. Сначала переключитесь или выйдите."));
    return;
  }
  // Only the slot id goes along, so the check after the question repeats isCurrent's trimmed
  // upper-case comparison by hand.
  auto task = [](QPointer<SettingsAccountsController> self, QString slot) -> QCoro::Task<void> {
    auto confirm = self->_deps.confirm;
    if (!confirm) co_return;
    QCoro::Task<bool> asking = confirm(
        {SettingsAccountsQuestion::Kind::removeProfile, QStringLiteral("Удалить профиль?"),
         QStringLiteral("Профиль ") + slot + QStringLiteral(" будет удалён только локально на этом устройстве."),
         QStringLiteral("Удалить")});
    const bool yes = co_await std::move(asking);
    if (!yes || !self) co_return;
    // The current account may have changed while the question was open.
    if (self->_state.currentSlot && slot.trimmed().toUpper() == *self->_state.currentSlot) co_return;
    AccountProfilesService& profiles = self->_deps.profiles;
    bool removed = false;
    try {
      removed = co_await profiles.removeAccount(slot);
    } catch (...) {
      removed = false;
    }
    if (!self) co_return;
    if (removed) {
      if (self->_deps.success) self->_deps.success(QStringLiteral("Профиль удалён"));
      self->reload(true);
    } else if (self->_deps.error) {
      self->_deps.error(QStringLiteral("Не удалось удалить профиль"));
    }
  };
  task(this, account.slotId);
}

void SettingsAccountsController::addAccount() {
  if (_state.busy) return;
  auto task = [](QPointer<SettingsAccountsController> self) -> QCoro::Task<void> {
    // With no session slot there is nothing to save, and onboarding opens at once.
    const std::optional<QString> slot = self->_deps.sessionSlot ? self->_deps.sessionSlot() : std::nullopt;
    if (slot && !slot->trimmed().isEmpty()) {
      // The current account stays saved, so that the person can come back to it.
      const std::optional<Json> user = self->_deps.sessionUser ? self->_deps.sessionUser() : std::nullopt;
      const std::optional<QString> token = self->_deps.sessionToken ? self->_deps.sessionToken() : std::nullopt;
      AccountProfilesService& profiles = self->_deps.profiles;
      try {
        co_await profiles.upsertCurrentAccount(*slot, user, token);
      } catch (...) {
        // Onboarding still opens: the record keeps what it held before.
      }
      if (!self) co_return;
    }
    Q_EMIT self->pushRequested(QStringLiteral("/onboarding"), Json{{"isAddingAccount", true}});
  };
  task(this);
}

void SettingsAccountsController::logoutCurrent() {
  auto task = [](QPointer<SettingsAccountsController> self) -> QCoro::Task<void> {
    auto confirm = self->_deps.confirm;
    if (!confirm) co_return;
    QCoro::Task<bool> asking =
        confirm({SettingsAccountsQuestion::Kind::signOut, QStringLiteral("Выйти из аккаунта?"),
                 QStringLiteral("Текущая сессия будет завершена на этом устройстве."), QStringLiteral("Выйти")});
    const bool yes = co_await std::move(asking);
    if (!yes || !self) co_return;
    // Copied for the same reason as `confirm`: the controller may go while the session ends.
    // Without the callback the splash location is still requested.
    auto logout = self->_deps.logout;
    if (logout) {
      try {
        co_await logout();
      } catch (...) {
        // The splash check decides where a half-ended session goes.
      }
    }
    if (self) Q_EMIT self->navigateRequested(QStringLiteral("/splash"));
  };
  task(this);
}

SettingsAccountsLinkTarget SettingsAccountsController::linkTarget(SettingsAccountsLink link, bool embedded) {
  // Embedded, the e2e row gives "/?tab=3&section=e2e" with `replace` set; on its own screen it
  // gives "/settings/e2e" to be pushed. Both literals are read as Latin-1, so they must stay
  // ASCII.
  const auto target = [embedded](const char* section, const char* route) {
    if (embedded) return SettingsAccountsLinkTarget{QStringLiteral("/?tab=3&section=") + QLatin1String(section), true};
    return SettingsAccountsLinkTarget{QString::fromLatin1(route), false};
  };
  switch (link) {
    case SettingsAccountsLink::backup:
      return {};  // the backup tools come with the key backups
    case SettingsAccountsLink::e2e:
      return target("e2e", "/settings/e2e");
    case SettingsAccountsLink::callSecurity:
      return target("call_security", "/settings/calls-security");
    case SettingsAccountsLink::deviceLink:
      return target("device_link", "/device-link/scan");
    case SettingsAccountsLink::myDevices:
      return target("my_devices", "/devices");
  }
  return {};
}

// A row without a location emits nothing. A pushed row carries a null extra argument.
void SettingsAccountsController::openLink(SettingsAccountsLink link, bool embedded) {
  const SettingsAccountsLinkTarget target = linkTarget(link, embedded);
  if (!target.location) return;
  if (target.replace) {
    Q_EMIT navigateRequested(*target.location);
  } else {
    Q_EMIT pushRequested(*target.location, Json());
  }
}

}  // namespace tamrix
