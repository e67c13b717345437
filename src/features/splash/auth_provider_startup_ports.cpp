/*
 * Hands the calls of the splash check and the onboarding wizard on to the session, the token
 * manager and the saved accounts. The plain forwards return the service's own task, so a failure
 * reaches whoever awaits it. Only two methods add logic: `rateLimitMessage` turns one kind of
 * exception into text, and `switchToAccount` lends guarded session operations to the account
 * service.
 */
#include "features/splash/auth_provider_startup_ports.h"

#include "core/errors/api_exceptions.h"
#include "providers/session/auth_provider.h"
#include "services/account/account_profiles_service.h"
#include "services/account/token_manager.h"

#include <QPointer>

namespace tamrix {

namespace {

// What an operation of a session that is gone answers.
QCoro::Task<bool> falseTask() { co_return false; }
// The same for an operation without a result: it can be awaited and ends at once.
QCoro::Task<void> noTask() { co_return; }

}  // namespace

std::optional<QString> AuthProviderStartupPorts::token() const { return _auth.token(); }
bool AuthProviderStartupPorts::hasCurrentUser() const { return _auth.currentUser().has_value(); }
std::optional<QString> AuthProviderStartupPorts::userId() const { return _auth.userId(); }
bool AuthProviderStartupPorts::isAuthenticated() const { return _auth.isAuthenticated(); }
bool AuthProviderStartupPorts::hasKeys() const { return _auth.hasKeys(); }
bool AuthProviderStartupPorts::isPostAuthSetupDone() const { return _auth.isSessionReady(); }

QCoro::Task<void> AuthProviderStartupPorts::initializeKeys() { return _auth.initializeKeys(); }
QCoro::Task<bool> AuthProviderStartupPorts::verifyToken() { return _auth.verifyToken(); }
QCoro::Task<bool> AuthProviderStartupPorts::loginWithSignature() { return _auth.loginWithSignature(); }
QCoro::Task<void> AuthProviderStartupPorts::restartSessionKeepingKeys(bool clearPersistedTokens) {
  return _auth.restartSessionKeepingKeys(clearPersistedTokens);
}
void AuthProviderStartupPorts::markAccountSwitched() { _auth.markAccountSwitched(); }
QCoro::Task<bool> AuthProviderStartupPorts::migrateOldTokens() { return _tokens.migrateOldTokens(); }

// Rethrowing is how the type behind an `exception_ptr` is found out; any other type ends in the
// empty catch and gives no message. `error` must not be null, since rethrowing a null pointer is
// undefined.
std::optional<QString> AuthProviderStartupPorts::rateLimitMessage(std::exception_ptr error) const {
  try {
    std::rethrow_exception(error);
  } catch (const ApiRateLimitException& e) {
    return e.message();
  } catch (...) {
  }
  return std::nullopt;
}

QCoro::Task<QList<AccountProfileMeta>> AuthProviderStartupPorts::getAccounts() { return _profiles.getAccounts(); }
QCoro::Task<QList<AccountProfileMeta>> AuthProviderStartupPorts::getActiveAccounts() {
  return _profiles.getActiveAccounts();
}

QCoro::Task<bool> AuthProviderStartupPorts::switchToAccount(QString slotId) {
  // The session's own operations, reached through a guard: the switch may outlive the window.
  QPointer<AuthProvider> auth(&_auth);
  // Nothing after the wait reads a member, and the lambdas below hold only the guard, by value. If
  // the session is destroyed during the switch, a late login or verification answers false and a
  // late restart does nothing.
  AccountProfilesService& profiles = _profiles;
  bool switched = false;
  try {
    // The callbacks and the task are named before the wait: GCC 12 mishandles closures built
    // inside an awaited expression.
    auto login = [auth]() -> QCoro::Task<bool> { return auth ? auth->loginWithSignature() : falseTask(); };
    auto restart = [auth](bool clear) -> QCoro::Task<void> {
      return auth ? auth->restartSessionKeepingKeys(clear) : noTask();
    };
    auto verify = [auth]() -> QCoro::Task<bool> { return auth ? auth->verifyToken() : falseTask(); };
    auto switching = profiles.switchToAccount(slotId, std::move(login), std::move(restart), std::move(verify));
    switched = co_await switching;
  } catch (...) {
    switched = false;  // the switch reports failures as "not switched"
  }
  co_return switched;
}

QCoro::Task<bool> AuthProviderStartupPorts::registerWithKeys() { return _auth.registerWithKeys(); }

}  // namespace tamrix
