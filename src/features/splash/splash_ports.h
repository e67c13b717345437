#pragma once

#include "services/account/account_profiles_service.h"
#include "services/network/health_probe.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace tamrix {

// What the splash check reads of the session and asks it to do.
class SplashSession {
public:
  virtual ~SplashSession() = default;

  virtual std::optional<QString> token() const = 0;
  virtual bool hasCurrentUser() const = 0;
  // The account slot id in use.
  virtual std::optional<QString> userId() const = 0;
  virtual bool isAuthenticated() const = 0;
  virtual bool hasKeys() const = 0;
  virtual bool isPostAuthSetupDone() const = 0;

  virtual QCoro::Task<void> initializeKeys() = 0;
  virtual QCoro::Task<bool> verifyToken() = 0;
  // Throws on failures that carry a cause (rate limit, network break, refused signature …).
  virtual QCoro::Task<bool> loginWithSignature() = 0;
  virtual QCoro::Task<void> restartSessionKeepingKeys(bool clearPersistedTokens) = 0;
  virtual void markAccountSwitched() = 0;
  virtual QCoro::Task<bool> migrateOldTokens() = 0;
  // The message of a rate-limit refusal, or none for any other error.
  virtual std::optional<QString> rateLimitMessage(std::exception_ptr error) const = 0;
};

// The server choice as the splash check sees it.
class SplashServerSelection {
public:
  virtual ~SplashServerSelection() = default;

  // Measures the managed hosts and applies the best; may take long and may fail.
  virtual QCoro::Task<void> selectBestServer() = 0;
  // The server the user selected, or none.
  virtual std::optional<QString> selectedServerUrl() const = 0;
  // The active server root, without "/api/v1".
  virtual QString publicBaseUrl() const = 0;
  // The built-in primary server root.
  virtual QString primaryBaseUrl() const = 0;
};

// The saved accounts of the installation.
class SplashAccounts {
public:
  virtual ~SplashAccounts() = default;

  // Newest first.
  virtual QCoro::Task<QList<AccountProfileMeta>> getAccounts() = 0;
  virtual QCoro::Task<QList<AccountProfileMeta>> getActiveAccounts() = 0;
  // Makes `slotId` the signed-in account; false when it cannot. Never throws.
  virtual QCoro::Task<bool> switchToAccount(QString slotId) = 0;
};

}  // namespace tamrix
