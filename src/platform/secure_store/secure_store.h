#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace tamrix::platform {

// What a secure-store backend reported: its own numeric code and text, so callers can classify
// (duplicate item, temporarily unavailable, missing entitlement, ...).
struct SecureStoreError {
  int code = 0;
  QString message;
  bool operator==(const SecureStoreError&) const = default;
};

struct SecureReadResult {
  std::optional<QString> value;  // nullopt: no such item (not an error)
  std::optional<SecureStoreError> error;
  bool ok() const { return !error; }
};

struct SecureWriteResult {
  std::optional<SecureStoreError> error;
  bool ok() const { return !error; }
};

struct SecureListResult {
  QStringList accounts;
  std::optional<SecureStoreError> error;
  bool ok() const { return !error; }
};

// The operating system's secret store: text items addressed by (service, account).
class SecureStore {
public:
  virtual ~SecureStore() = default;

  virtual QCoro::Task<SecureReadResult> read(QString service, QString account) = 0;
  virtual QCoro::Task<SecureWriteResult> write(QString service, QString account, QString value) = 0;
  // Deleting an item that does not exist succeeds.
  virtual QCoro::Task<SecureWriteResult> remove(QString service, QString account) = 0;
  // Whether `accounts` can enumerate a service's items on this backend.
  virtual bool canListAccounts() const = 0;
  virtual QCoro::Task<SecureListResult> accounts(QString service) = 0;
};

}  // namespace tamrix::platform
