#pragma once

#include "core/json.h"
#include "models/connectivity_types.h"
#include "services/account/account_profiles_service.h"

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

// The choices of the desktop user menu, in the order it lists them.
enum class HeaderMenuAction { profile, contacts, settings, accounts, logout };

// Who the header shows: the values read from the session.
struct HeaderIdentity {
  QString name;         // "Пользователь" when the user map has none
  QString displayName;  // for the menus: the display name, else the name
  QString slotText;     // the slot id, "------" when there is none
  std::optional<QString> slotId;
  std::optional<QString> avatarUrl;  // absolute http(s) only
  QString initials;
  bool operator==(const HeaderIdentity&) const = default;
};

// What the account list shows: the saved accounts, newest first, and the current slot in upper case.
struct HeaderAccountList {
  QList<AccountProfileMeta> accounts;
  QString currentSlot;
  bool operator==(const HeaderAccountList&) const = default;
};

// The header's avatar, theme toggle and account menu without their widgets: what they show and
// what each choice does. Its lifetime is the view's, so a switch that ends after the view went
// shows no toast and navigates nowhere.
class HeaderActionsController : public QObject {
  Q_OBJECT
public:
  struct Ports {
    std::function<std::optional<Json>()> currentUser;
    std::function<std::optional<QString>()> slotId;
    // The avatar URL the local store cached for a slot.
    std::function<std::optional<QString>(const QString& slot)> cachedAvatarUrl;
    std::function<QString()> apiBaseUrl;
    std::function<AppConnectionStatus()> status;
    std::function<bool()> isDark;
    std::function<void()> toggleTheme;
    std::function<bool()> isSplitLayout;
    std::function<void(const QString& location)> go;
    std::function<void(const QString& location, const Json& extra)> push;
    std::function<QCoro::Task<void>()> logout;
    std::function<QCoro::Task<QList<AccountProfileMeta>>()> getAccounts;
    // The saved-account switch with the session's sign-in, restart and token check.
    std::function<QCoro::Task<bool>(QString slot)> switchToAccount;
    // Records the signed-in account among the saved ones before another is added.
    std::function<QCoro::Task<void>(QString slot)> upsertCurrentAccount;
  };

  explicit HeaderActionsController(Ports ports, QObject* parent = nullptr);

  HeaderIdentity identity() const;
  AppConnectionStatus status() const;
  bool isDark() const { return _ports.isDark && _ports.isDark(); }
  void toggleTheme();

  static HeaderIdentity identityOf(const std::optional<Json>& user, const std::optional<QString>& slotId,
                                   const std::optional<QString>& cachedAvatarUrl, const QString& apiBaseUrl);
  static QColor ringColor(AppConnectionStatus status);
  static QString themeTooltip(bool dark);

  // A choice of the user menu.
  void choose(HeaderMenuAction action);
  // The saved accounts; none when the controller went while they were read.
  static QCoro::Task<std::optional<HeaderAccountList>> loadAccountList(QPointer<HeaderActionsController> self);
  // A row of the account list (the list is already closed).
  void chooseAccount(const AccountProfileMeta& account, const QString& currentSlot);
  // "Добавить аккаунт" (the list is already closed).
  void addAccount(const QString& currentSlot);

  // The session, the connection or the theme changed.
  void notifyChanged() { Q_EMIT changed(); }

Q_SIGNALS:
  void changed();
  void accountListRequested();

private:
  static QCoro::Task<void> _switchRun(QPointer<HeaderActionsController> self, QString slot);
  static QCoro::Task<void> _addRun(QPointer<HeaderActionsController> self, QString slot);
  static QCoro::Task<void> _logoutRun(QPointer<HeaderActionsController> self);

  Ports _ports;
};

}  // namespace tamrix
