#pragma once

#include "core/json.h"
#include "services/account/account_profiles_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class ClockTimer;
class SavedAccounts;

struct SettingsAccountsViewState {
  bool loading = true;
  bool busy = false;
  QList<AccountProfileMeta> accounts;
  std::optional<QString> currentSlot;  // upper case
  bool operator==(const SettingsAccountsViewState&) const = default;
};

// A question the screen puts to the person before an action; `kind` picks the dialog's look.
struct SettingsAccountsQuestion {
  enum class Kind { signInAgain, removeProfile, signOut };
  Kind kind = Kind::signInAgain;
  QString title;
  QString text;
  QString confirmLabel;
  bool operator==(const SettingsAccountsQuestion&) const = default;
};

// The rows of "Ключи и безопасность", in the order they show.
enum class SettingsAccountsLink { backup, e2e, callSecurity, deviceLink, myDevices };

// Where a row leads: `replace` goes to the location in place of the current one (embedded in the
// settings pane), otherwise it is pushed on top. No location: the row does nothing yet.
struct SettingsAccountsLinkTarget {
  std::optional<QString> location;
  bool replace = false;
  bool operator==(const SettingsAccountsLinkTarget&) const = default;
};

// The accounts settings without their window: every saved account with its state, kept up to date
// while shown (a change made anywhere bumps the store's change counter), switching within 15 s
// (a logged-out account after a confirmation), renaming, removing a local profile, adding an
// account while this one stays saved, and signing out.
class SettingsAccountsController : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kSwitchLimit{15000};
  struct Deps {
    AccountProfilesService& profiles;
    SavedAccounts& switcher;
    Clock& clock;
    std::function<std::optional<QString>()> sessionSlot;
    // Asks the person; true only for the confirming button.
    std::function<QCoro::Task<bool>(SettingsAccountsQuestion question)> confirm;
    std::function<void(const QString&)> success;
    std::function<void(const QString&)> error;
    std::function<void(const QString&)> warning = {};
    // The loading toast of a switch, and its early end.
    std::function<void(const QString&)> loading = {};
    std::function<void()> dismissLoading = {};
    // The session's user record and token, saved with the account before another is added.
    std::function<std::optional<Json>()> sessionUser = {};
    std::function<std::optional<QString>()> sessionToken = {};
    // Ends the current session on this device.
    std::function<QCoro::Task<void>()> logout = {};
    // Runs its argument once the current frame has been drawn; at once when not given.
    std::function<void(std::function<void()>)> afterFrame = {};
  };

  explicit SettingsAccountsController(Deps deps, QObject* parent = nullptr);

  const SettingsAccountsViewState& state() const { return _state; }
  void reload(bool showLoading = true);
  void switchAccount(const AccountProfileMeta& account);
  void renameAccount(const QString& slotId, const QString& name);
  // The installation's current account cannot be removed; any other after a confirmation.
  void removeAccount(const AccountProfileMeta& account);
  void addAccount();
  void logoutCurrent();
  void openLink(SettingsAccountsLink link, bool embedded);

  bool isCurrent(const AccountProfileMeta& account) const;
  static SettingsAccountsLinkTarget linkTarget(SettingsAccountsLink link, bool embedded);

Q_SIGNALS:
  void changed();
  // Goes to the location in place of the current one.
  void navigateRequested(const QString& location);
  // Puts the location on top, with its extra argument (null when none).
  void pushRequested(const QString& location, const tamrix::Json& extra);

private:
  static QCoro::Task<void> _reloadRun(QPointer<SettingsAccountsController> self, std::uint64_t epoch);
  static QCoro::Task<void> _switchRun(QPointer<SettingsAccountsController> self, AccountProfileMeta account);

  Deps _deps;
  SettingsAccountsViewState _state;
  std::uint64_t _reloadEpoch = 0;
  // The switch itself still runs (also past its limit); no other starts meanwhile.
  bool _switchRunning = false;
};

}  // namespace tamrix
