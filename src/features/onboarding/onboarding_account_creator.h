#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tamrix {

// What the onboarding wizard needs of the session to create an account.
class OnboardingAccountCreator {
public:
  virtual ~OnboardingAccountCreator() = default;

  // Makes the device key pair, registers it, stores and activates the new slot and signs in.
  // Throws with a readable message when any step fails.
  virtual QCoro::Task<bool> registerWithKeys() = 0;
  // Signs in again with the device key of the slot in use; false or a throw when it fails.
  virtual QCoro::Task<bool> loginWithSignature() = 0;
  // The slot id of the account in use (after registration: the new account's).
  virtual std::optional<QString> slotId() const = 0;
};

}  // namespace tamrix
