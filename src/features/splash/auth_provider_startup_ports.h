#pragma once

#include "features/onboarding/onboarding_account_creator.h"
#include "features/splash/splash_ports.h"

namespace tamrix {

class AccountProfilesService;
class AuthProvider;
class TokenManager;

// The splash check's and the onboarding wizard's view of the window's session: `AuthProvider` for
// the session, `TokenManager` for the one-time token move, `AccountProfilesService` for the saved
// accounts and the automatic switch.
class AuthProviderStartupPorts final : public SplashSession, public SplashAccounts, public OnboardingAccountCreator {
public:
  AuthProviderStartupPorts(AuthProvider& auth, TokenManager& tokens, AccountProfilesService& profiles)
      : _auth(auth), _tokens(tokens), _profiles(profiles) {}

  // SplashSession
  std::optional<QString> token() const override;
  bool hasCurrentUser() const override;
  std::optional<QString> userId() const override;
  bool isAuthenticated() const override;
  bool hasKeys() const override;
  bool isPostAuthSetupDone() const override;
  QCoro::Task<void> initializeKeys() override;
  QCoro::Task<bool> verifyToken() override;
  QCoro::Task<bool> loginWithSignature() override;
  QCoro::Task<void> restartSessionKeepingKeys(bool clearPersistedTokens) override;
  void markAccountSwitched() override;
  QCoro::Task<bool> migrateOldTokens() override;
  std::optional<QString> rateLimitMessage(std::exception_ptr error) const override;

  // SplashAccounts
  QCoro::Task<QList<AccountProfileMeta>> getAccounts() override;
  QCoro::Task<QList<AccountProfileMeta>> getActiveAccounts() override;
  QCoro::Task<bool> switchToAccount(QString slotId) override;

  // OnboardingAccountCreator
  QCoro::Task<bool> registerWithKeys() override;
  std::optional<QString> slotId() const override { return userId(); }

private:
  AuthProvider& _auth;
  TokenManager& _tokens;
  AccountProfilesService& _profiles;
};

}  // namespace tamrix
