/*
 * Joins the two interfaces that the account screens work against, one for the QR sign-in session
 * and one for the saved accounts, in a single adapter over the window's services.
 */
#pragma once

#include "features/accounts/qr_sign_in_session.h"
#include "features/accounts/saved_accounts.h"

namespace tamrix {

class AccountProfilesService;
class AuthProvider;
class Clock;

// The account screens' view of the window's `AuthProvider` and saved accounts.
class AuthProviderAccountPorts final : public QrSignInSession, public SavedAccounts {
public:
  AuthProviderAccountPorts(AuthProvider& auth, AccountProfilesService& profiles, Clock& clock)
      : _auth(auth), _profiles(profiles), _clock(clock) {}

  std::optional<QString> token() const override;
  QCoro::Task<void> applyJwtSession(QString token, std::optional<Json> user) override;
  QCoro::Task<bool> loginWithSignature() override;
  QCoro::Task<void> restartSessionKeepingKeys() override;
  QCoro::Task<void> waitForSessionSetup(std::chrono::milliseconds limit) override;

  QCoro::Task<QList<AccountProfileMeta>> getActiveAccounts() override;
  QCoro::Task<bool> switchToAccount(QString slotId) override;

private:
  // All three are held by reference and not owned, so the provider, the profiles service and the
  // clock must outlive this adapter.
  AuthProvider& _auth;
  AccountProfilesService& _profiles;
  Clock& _clock;
};

}  // namespace tamrix
