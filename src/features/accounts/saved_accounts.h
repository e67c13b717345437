#pragma once

#include "services/account/account_profiles_service.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace tamrix {

// The accounts saved on this installation, as the account screens use them.
class SavedAccounts {
public:
  virtual ~SavedAccounts() = default;

  // Newest first.
  virtual QCoro::Task<QList<AccountProfileMeta>> getActiveAccounts() = 0;
  // Makes `slotId` the signed-in account; false when it cannot. Never throws.
  virtual QCoro::Task<bool> switchToAccount(QString slotId) = 0;
};

}  // namespace tamrix
