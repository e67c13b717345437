#pragma once

#include "platform/secure_store/secure_store.h"

namespace tamrix::platform {

// The desktop's secret service (through QtKeychain). Its codes are QtKeychain's error values;
// it cannot enumerate items.
class KeychainSecureStore final : public SecureStore {
public:
  QCoro::Task<SecureReadResult> read(QString service, QString account) override;
  QCoro::Task<SecureWriteResult> write(QString service, QString account, QString value) override;
  QCoro::Task<SecureWriteResult> remove(QString service, QString account) override;
  bool canListAccounts() const override { return false; }
  QCoro::Task<SecureListResult> accounts(QString service) override;

  // QtKeychain's codes, as reported in `SecureStoreError::code`.
  enum Code {
    entryNotFound = 1,
    couldNotDeleteEntry = 2,
    accessDeniedByUser = 3,
    accessDenied = 4,
    noBackendAvailable = 5,
    notImplemented = 6,
    otherError = 7
  };
};

}  // namespace tamrix::platform
