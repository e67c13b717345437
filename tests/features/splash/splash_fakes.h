#pragma once

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/splash/splash_ports.h"

#include <QStringList>

#include <memory>

// Scripted stand-ins of the session, the server choice and the saved accounts for the splash
// check (the network peer itself is always the loopback service).
namespace tamrix::testing::splash {

class RateLimited : public AppException {
public:
  using AppException::AppException;
};

// The session as the check sees it, with scripted answers. Every operation may take time on the
// test's clock.
class ScriptedSession : public SplashSession {
public:
  explicit ScriptedSession(Clock& clock) : clock(clock) {}
  ~ScriptedSession() override { *_alive = false; }

  Clock& clock;
  std::optional<QString> tokenValue;
  bool currentUser = false;
  std::optional<QString> slot;
  bool authenticated = false;
  bool keys = false;
  bool setupDone = false;

  bool loginResult = true;
  std::optional<QString> loginError;
  bool loginRateLimited = false;
  int loginDelayMs = 0;
  bool verifyResult = true;
  int initializeDelayMs = 0;  // every call but the first
  int initializeCalls = 0;
  int loginCalls = 0;
  int verifyCalls = 0;
  int switchMarks = 0;

  std::optional<QString> token() const override { return tokenValue; }
  bool hasCurrentUser() const override { return currentUser; }
  std::optional<QString> userId() const override { return slot; }
  bool isAuthenticated() const override { return authenticated; }
  bool hasKeys() const override { return keys; }
  bool isPostAuthSetupDone() const override { return setupDone; }

  QCoro::Task<void> initializeKeys() override {
    if (++initializeCalls > 1 && initializeDelayMs > 0) {
      const std::shared_ptr<bool> alive = _alive;
      co_await clock.sleep(std::chrono::milliseconds(initializeDelayMs));
      if (!*alive) co_return;
    }
  }
  QCoro::Task<bool> verifyToken() override {
    ++verifyCalls;
    auto copied = verifyResult;
    co_return copied;
  }
  QCoro::Task<bool> loginWithSignature() override {
    ++loginCalls;
    if (loginDelayMs > 0) {
      const std::shared_ptr<bool> alive = _alive;
      co_await clock.sleep(std::chrono::milliseconds(loginDelayMs));
      if (!*alive) co_return false;
    }
    if (loginRateLimited) throw RateLimited(QStringLiteral("Слишком много запросов"));
    if (loginError) throw AppException(*loginError);
    auto copied = loginResult;
    co_return copied;
  }
  QCoro::Task<void> restartSessionKeepingKeys(bool) override { co_return; }
  void markAccountSwitched() override { ++switchMarks; }
  QCoro::Task<bool> migrateOldTokens() override { co_return false; }
  std::optional<QString> rateLimitMessage(std::exception_ptr error) const override {
    try {
      std::rethrow_exception(error);
    } catch (const RateLimited& e) {
      return e.message();
    } catch (...) {
    }
    return std::nullopt;
  }

private:
  // A test's clock wakes its sleepers when it goes, which may be after the session: a sleep ends
  // without touching a session already gone.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class LoopbackServers : public SplashServerSelection {
public:
  QString base;
  QCoro::Task<void> selectBestServer() override { co_return; }
  std::optional<QString> selectedServerUrl() const override { return base; }
  QString publicBaseUrl() const override { return base; }
  QString primaryBaseUrl() const override { return QStringLiteral("https://primary.example"); }
};

class SavedAccounts : public SplashAccounts {
public:
  explicit SavedAccounts(Clock& clock) : clock(clock) {}
  ~SavedAccounts() override { *_alive = false; }
  Clock& clock;
  QList<AccountProfileMeta> accounts;  // newest first
  QStringList switchable;              // slots a switch succeeds for
  int switchDelayMs = 0;
  QStringList tried;

  // A copy: QCoro moves a returned lvalue away.
  QCoro::Task<QList<AccountProfileMeta>> getAccounts() override {
    QList<AccountProfileMeta> copy = accounts;
    co_return copy;
  }
  QCoro::Task<QList<AccountProfileMeta>> getActiveAccounts() override {
    QList<AccountProfileMeta> active;
    for (const auto& a : accounts)
      if (a.isActive()) active.append(a);
    co_return active;
  }
  QCoro::Task<bool> switchToAccount(QString slotId) override {
    tried.append(slotId);
    if (switchDelayMs > 0) {
      const std::shared_ptr<bool> alive = _alive;
      co_await clock.sleep(std::chrono::milliseconds(switchDelayMs));
      if (!*alive) co_return false;
    }
    co_return switchable.contains(slotId);
  }

private:
  // As the session's: a sleep ends without touching accounts already gone.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

inline AccountProfileMeta account(const QString& slot, const QString& state) {
  AccountProfileMeta meta;
  meta.slotId = slot;
  meta.displayName = slot;
  meta.state = state;
  return meta;
}

}  // namespace tamrix::testing::splash
