#pragma once

#include "services/account/account_profiles_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class ClockTimer;
class SavedAccounts;

struct AccountAccessViewState {
  bool loading = true;
  bool busy = false;
  std::optional<QString> reasonText;
  std::optional<QString> errorText;
  QList<AccountProfileMeta> accounts;
  bool operator==(const AccountAccessViewState&) const = default;
};

// The account access screen without its window: lists the active saved accounts and switches to
// one of them (at most 15 s), after which the splash check starts the switched session.
class AccountAccessController : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kSwitchLimit{15000};
  struct Deps {
    SavedAccounts& accounts;
    Clock& clock;
    // Runs its argument once the current frame has been drawn.
    std::function<void(std::function<void()>)> afterFrame;
  };

  AccountAccessController(Deps deps, std::optional<QString> reason, QObject* parent = nullptr);

  const AccountAccessViewState& state() const { return _state; }
  void reload();
  void switchTo(const QString& slotId);
  void addAccount() { Q_EMIT pushRequested(QStringLiteral("/onboarding")); }
  void signInWithQr() { Q_EMIT pushRequested(QStringLiteral("/login")); }

  // The text for a reason (trimmed, any case); none for an unknown or empty one.
  static std::optional<QString> reasonText(const std::optional<QString>& reason);

Q_SIGNALS:
  void changed();
  void navigateRequested(const QString& location);
  void pushRequested(const QString& location);

private:
  static QCoro::Task<void> _runSwitch(QPointer<AccountAccessController> self, SavedAccounts* accounts, QString slot,
                                      std::uint64_t attempt);
  void _onLimit();

  Deps _deps;
  AccountAccessViewState _state;
  ClockTimer* _limit = nullptr;
  std::uint64_t _attempt = 0;
  QString _switchingSlot;
  // The switch itself still runs (also after its limit ran out); no other starts meanwhile.
  bool _switchRunning = false;
  bool _timedOut = false;
};

}  // namespace tamrix
