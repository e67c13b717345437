#pragma once

#include "core/errors/app_exception.h"
#include "platform/secure_store/secure_store.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <optional>

namespace tamrix {

// A refused secret-store operation, with the backend's code and text (key stores classify them:
// missing entitlement, temporarily unavailable).
class E2eSecretStoreFailure : public AppException {
public:
  explicit E2eSecretStoreFailure(platform::SecureStoreError error);
  const platform::SecureStoreError& error() const { return _error; }

private:
  platform::SecureStoreError _error;
};

// What the key stores need of the application's secure storage: text items by name. Reads report
// failures (the key stores tell a locked store from an absent item); `readAll` never fails.
class E2eSecretStore {
public:
  virtual ~E2eSecretStore() = default;
  virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
  virtual QCoro::Task<void> write(QString name, QString value) = 0;
  virtual QCoro::Task<void> remove(QString name) = 0;
  virtual QCoro::Task<QMap<QString, QString>> readAll() = 0;
  virtual QCoro::Task<bool> healthCheck() = 0;
};

// The key stores' items in one service of a platform secure store.
class PlatformE2eSecretStore final : public E2eSecretStore {
public:
  static constexpr const char* kDefaultService = "com.tamrix.app";
  explicit PlatformE2eSecretStore(platform::SecureStore& store, QString service = QLatin1String(kDefaultService));

  QCoro::Task<std::optional<QString>> read(QString name) override;
  QCoro::Task<void> write(QString name, QString value) override;
  QCoro::Task<void> remove(QString name) override;
  QCoro::Task<QMap<QString, QString>> readAll() override;
  QCoro::Task<bool> healthCheck() override;

private:
  platform::SecureStore& _store;
  QString _service;
};

}  // namespace tamrix
