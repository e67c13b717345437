/*
 * Supplies the header's name, avatar and connection state and carries out the choices of its
 * account menu. Everything outside is reached through the Ports functions, and an unset port leads
 * to a default value or to no action. Logout, account switch and account adding run as coroutines
 * that are started and not awaited, so each handles its own std::exception failures. Those that
 * use the controller after a wait hold it through a QPointer and test that first.
 */
#include "features/accounts/header_actions_controller.h"

#include "logging/logger.h"
#include "models/connection_status_spec.h"
#include "services/notifications/app_notification_service.h"
#include "services/urls/file_url_resolver.h"
#include "utils/avatar_utils.h"

namespace tamrix {

namespace {

// Gives none for a missing key, a value that is no string and a blank text alike, so the callers'
// fallbacks cover all three.
std::optional<QString> textAt(const std::optional<Json>& user, const char* key) {
  if (!user || !user->is_object()) return std::nullopt;
  const auto it = user->find(key);
  if (it == user->end() || !it->is_string()) return std::nullopt;
  const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

HeaderActionsController::HeaderActionsController(Ports ports, QObject* parent)
    : QObject(parent), _ports(std::move(ports)) {}

HeaderIdentity HeaderActionsController::identityOf(const std::optional<Json>& user,
                                                   const std::optional<QString>& slotId,
                                                   const std::optional<QString>& cachedAvatarUrl,
                                                   const QString& apiBaseUrl) {
  HeaderIdentity id;
  id.name = textAt(user, "name").value_or(QStringLiteral("Пользователь"));
  // A user map with just the name "Anna" shows "Anna" here too; without either field both names
  // take the default above.
  id.displayName = textAt(user, "display_name").value_or(id.name);
  const QString slot = slotId ? slotId->trimmed() : QString();
  // The optional id stays unset for a blank slot, while the text gets dashes, so code that needs a
  // real id should read slotId and not slotText.
  if (!slot.isEmpty()) id.slotId = slot;
  id.slotText = slot.isEmpty() ? QStringLiteral("------") : slot;
  // The session's own avatar fields win in this order, and the cached URL is used when none of
  // them holds text.
  std::optional<QString> reference = textAt(user, "avatar_url");
  if (!reference) reference = textAt(user, "avatar");
  if (!reference) reference = textAt(user, "avatarUrl");
  if (!reference && cachedAvatarUrl && !cachedAvatarUrl->trimmed().isEmpty()) reference = cachedAvatarUrl->trimmed();
  // Only a usable web address reaches the image loader; anything else shows the initials.
  id.avatarUrl = safeHttpUrl(AvatarUtils::resolveUrl(reference, apiBaseUrl));
  // The name the person sees, as the profile's letter and the account list's initials take it.
  id.initials = AvatarUtils::initials(id.displayName);
  return id;
}

HeaderIdentity HeaderActionsController::identity() const {
  const std::optional<Json> user = _ports.currentUser ? _ports.currentUser() : std::nullopt;
  const std::optional<QString> slot = _ports.slotId ? _ports.slotId() : std::nullopt;
  std::optional<QString> cached;
  // The cache is asked just for a real slot, with the same trimmed form that identityOf shows.
  if (slot && !slot->trimmed().isEmpty() && _ports.cachedAvatarUrl) cached = _ports.cachedAvatarUrl(slot->trimmed());
  return identityOf(user, slot, cached, _ports.apiBaseUrl ? _ports.apiBaseUrl() : QString());
}

AppConnectionStatus HeaderActionsController::status() const {
  // Without a status port the header shows the connecting state.
  return _ports.status ? _ports.status() : AppConnectionStatus::connecting;
}

void HeaderActionsController::toggleTheme() {
  if (_ports.toggleTheme) _ports.toggleTheme();
}

QColor HeaderActionsController::ringColor(AppConnectionStatus status) { return connectionStatusColor(status); }

QString HeaderActionsController::themeTooltip(bool dark) {
  return dark ? QStringLiteral("Светлая тема") : QStringLiteral("Тёмная тема");
}

void HeaderActionsController::choose(HeaderMenuAction action) {
  switch (action) {
    case HeaderMenuAction::profile:
      // In the split layout the profile is a section of the settings tab, not a page of its own.
      if (_ports.isSplitLayout && _ports.isSplitLayout()) {
        if (_ports.go) _ports.go(QStringLiteral("/?tab=3&section=profile"));
      } else if (_ports.push) {
        _ports.push(QStringLiteral("/profile"), Json());
      }
      return;
    case HeaderMenuAction::contacts:
      if (_ports.go) _ports.go(QStringLiteral("/?tab=2"));
      return;
    case HeaderMenuAction::settings:
      if (_ports.go) _ports.go(QStringLiteral("/?tab=3"));
      return;
    case HeaderMenuAction::accounts:
      // The controller opens no list itself; whoever listens to this signal does, and can fill it
      // through loadAccountList.
      Q_EMIT accountListRequested();
      return;
    case HeaderMenuAction::logout:
      _logoutRun(this);
      return;
  }
}

QCoro::Task<void> HeaderActionsController::_logoutRun(QPointer<HeaderActionsController> self) {
  // The function is copied into the coroutine's frame, so it stays alive during the wait even if
  // the controller and its ports go. Nothing after the wait touches self.
  auto logout = self->_ports.logout;
  if (!logout) co_return;
  try {
    co_await logout();
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка выхода из аккаунта"), QString::fromUtf8(e.what()));
  }
}

// Static with a guarded pointer, because the view that owns the controller may close while the
// accounts are read. A failed read or a missing port still gives a list, just without accounts, so
// none means that the controller has gone.
QCoro::Task<std::optional<HeaderAccountList>> HeaderActionsController::loadAccountList(
    QPointer<HeaderActionsController> self) {
  if (!self) co_return std::nullopt;
  auto read = self->_ports.getAccounts;
  QList<AccountProfileMeta> accounts;
  if (read) {
    try {
      QList<AccountProfileMeta> fetched = co_await read();
      accounts = std::move(fetched);
    } catch (const std::exception& e) {
      AppLogger::instance().w(QStringLiteral("⚠️ Не удалось прочитать аккаунты"),
                              Json{{"error", std::string(e.what())}});
    }
  }
  if (!self) co_return std::nullopt;
  HeaderAccountList list;
  list.accounts = std::move(accounts);
  // The slot is read after the wait, so the list marks the account that is current when it is
  // shown.
  const std::optional<QString> slot = self->_ports.slotId ? self->_ports.slotId() : std::nullopt;
  list.currentSlot = slot ? slot->trimmed().toUpper() : QString();
  co_return list;
}

void HeaderActionsController::chooseAccount(const AccountProfileMeta& account, const QString& currentSlot) {
  const QString slot = account.slotId.trimmed();
  // currentSlot must already be trimmed and in upper case, as loadAccountList returns it. A saved
  // " ab12 " then equals "AB12", and choosing the current account does nothing.
  if (slot.toUpper() == currentSlot) return;
  // A revoked account gets a warning and no switch is tried; it needs a new sign-in by QR.
  if (account.state == QLatin1String(AccountProfileState::revoked)) {
    AppNotificationService::warning(QStringLiteral("Аккаунт ") + slot +
                                    QStringLiteral(" отозван на другом устройстве. Войдите заново через QR."));
    return;
  }
  _switchRun(this, slot);
}

QCoro::Task<void> HeaderActionsController::_switchRun(QPointer<HeaderActionsController> self, QString slot) {
  AppNotificationService::loading(QStringLiteral("Переключаю аккаунт..."));
  // Copied before the wait for the same reason as in _logoutRun: the running call must not depend
  // on the controller's ports.
  auto switcher = self->_ports.switchToAccount;
  bool switched = false;
  // A missing port and a thrown std::exception both leave switched false and so end in the same
  // error toast as a refused switch.
  if (switcher) {
    try {
      switched = co_await switcher(slot);
    } catch (const std::exception& e) {
      AppLogger::instance().e(QStringLiteral("❌ Ошибка переключения аккаунта"), QString::fromUtf8(e.what()));
      switched = false;
    }
  }
  if (!self) co_return;
  if (switched) {
    AppNotificationService::success(QStringLiteral("Аккаунт переключен: ") + slot);
    // Sent through the splash route, which starts the session of the account just switched to.
    if (self->_ports.go) self->_ports.go(QStringLiteral("/splash?source=account-switch"));
  } else {
    AppNotificationService::error(QStringLiteral("Не удалось переключить аккаунт"));
  }
}

void HeaderActionsController::addAccount(const QString& currentSlot) { _addRun(this, currentSlot); }

QCoro::Task<void> HeaderActionsController::_addRun(QPointer<HeaderActionsController> self, QString slot) {
  // The current account is recorded before the onboarding page opens. With no current slot there
  // is nothing to record. A std::exception here is logged and does not stop the person from adding
  // an account.
  if (!slot.isEmpty()) {
    auto upsert = self->_ports.upsertCurrentAccount;
    if (upsert) {
      try {
        co_await upsert(slot);
      } catch (const std::exception& e) {
        AppLogger::instance().w(
            QStringLiteral("⚠️ Не удалось сохранить текущий аккаунт"),
            Json{{"error", std::string(e.what())}});
      }
    }
  }
  if (!self || !self->_ports.push) co_return;
  self->_ports.push(QStringLiteral("/onboarding"), Json{{"isAddingAccount", true}});
}

}  // namespace tamrix
