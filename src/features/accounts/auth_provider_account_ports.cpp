/*
 * Passes the account screens' session and saved-account requests on to the AuthProvider and the
 * AccountProfilesService. Several methods just await the matching call, while two do more.
 * waitForSessionSetup turns the provider's change signal into a wait with a time limit, and
 * switchToAccount gives the profiles service three closures that sign in, restart and check the
 * token on the session.
 */
#include "features/accounts/auth_provider_account_ports.h"

#include "core/clock.h"
#include "core/one_shot_latch.h"
#include "providers/session/auth_provider.h"
#include "services/account/account_profiles_service.h"

#include <QPointer>

#include <memory>

namespace tamrix {

std::optional<QString> AuthProviderAccountPorts::token() const {
  const auto& token = _auth.token();
  // An empty token counts as none, so callers need to test just the optional.
  if (!token || token->isEmpty()) return std::nullopt;
  return token;
}

QCoro::Task<void> AuthProviderAccountPorts::applyJwtSession(QString token, std::optional<Json> user) {
  co_await _auth.applyJwtSession(std::move(token), std::move(user));
}

QCoro::Task<bool> AuthProviderAccountPorts::loginWithSignature() {
  const bool signedIn = co_await _auth.loginWithSignature();
  co_return signedIn;
}

QCoro::Task<void> AuthProviderAccountPorts::restartSessionKeepingKeys() {
  co_await _auth.restartSessionKeepingKeys(true);
}

QCoro::Task<void> AuthProviderAccountPorts::waitForSessionSetup(std::chrono::milliseconds limit) {
  if (_auth.isSessionReady()) co_return;
  auto latch = std::make_shared<OneShotLatch<>>();
  QPointer<AuthProvider> auth(&_auth);
  // The timer has no parent, hence the deleteLater below. It is also the context object of all
  // three connections, so deleting it drops those still in place.
  ClockTimer* timer = _clock.createTimer(nullptr);
  timer->setSingleShot(true);
  QObject::connect(timer, &ClockTimer::timeout, timer, [latch] { latch->release(); });
  const QMetaObject::Connection watch = QObject::connect(&_auth, &AuthProvider::changed, timer, [latch, auth] {
    if (!auth || auth->isSessionReady()) latch->release();
  });
  // A provider destroyed meanwhile ends the wait at once instead of leaving it to the limit.
  QObject::connect(&_auth, &QObject::destroyed, timer, [latch] { latch->release(); });
  timer->start(limit);
  co_await latch->wait();
  // From here on the code touches locals alone, since the provider may be gone. The caller is not
  // told whether setup finished or the limit ran out.
  QObject::disconnect(watch);
  timer->stop();
  timer->deleteLater();
}

QCoro::Task<QList<AccountProfileMeta>> AuthProviderAccountPorts::getActiveAccounts() {
  return _profiles.getActiveAccounts();
}

QCoro::Task<bool> AuthProviderAccountPorts::switchToAccount(QString slotId) {
  // The session's own operations, reached through a guard: the switch may outlive the window.
  QPointer<AuthProvider> auth(&_auth);
  AccountProfilesService& profiles = _profiles;
  bool switched = false;
  try {
    // The callbacks and the task are named before the wait: GCC 12 mishandles closures built
    // inside an awaited expression.
    auto login = [auth]() -> QCoro::Task<bool> {
      if (!auth) co_return false;
      const bool done = co_await auth->loginWithSignature();
      co_return done;
    };
    auto restart = [auth](bool clear) -> QCoro::Task<void> {
      if (auth) co_await auth->restartSessionKeepingKeys(clear);
    };
    auto verify = [auth]() -> QCoro::Task<bool> {
      if (!auth) co_return false;
      const bool valid = co_await auth->verifyToken();
      co_return valid;
    };
    auto switching = profiles.switchToAccount(slotId, std::move(login), std::move(restart), std::move(verify));
    switched = co_await switching;
  } catch (...) {
    switched = false;  // the switch reports failures as "not switched"
  }
  co_return switched;
}

}  // namespace tamrix
