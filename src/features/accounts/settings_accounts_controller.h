#pragma once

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

// The accounts settings without their window: every saved account with its state, kept up to date
// while shown (a change made anywhere bumps the store's change counter), switching within 15 s
// (a logged-out account after a confirmation) and renaming.
class SettingsAccountsController : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kSwitchLimit{15000};
  struct Deps {
    AccountProfilesService& profiles;
    SavedAccounts& switcher;
    Clock& clock;
    std::function<std::optional<QString>()> sessionSlot;
    // Asks the person; true for "Войти".
    std::function<QCoro::Task<bool>(QString title, QString text)> confirm;
    std::function<void(const QString&)> success;
    std::function<void(const QString&)> error;
  };

  explicit SettingsAccountsController(Deps deps, QObject* parent = nullptr);

  const SettingsAccountsViewState& state() const { return _state; }
  void reload(bool showLoading = true);
  void switchAccount(const AccountProfileMeta& account);
  void renameAccount(const QString& slotId, const QString& name);

Q_SIGNALS:
  void changed();
  void navigateRequested(const QString& location);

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
