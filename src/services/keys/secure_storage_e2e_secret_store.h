#pragma once

#include "services/crypto/e2e_secret_store.h"

namespace tamrix {

class SecureStorageService;

// The key stores' items kept through the program's one secure-storage gateway, so they share its
// serial order, legacy moves, duplicate repair and item index with every other secret.
class SecureStorageE2eSecretStore final : public E2eSecretStore {
public:
  explicit SecureStorageE2eSecretStore(SecureStorageService& storage) : _storage(storage) {}

  QCoro::Task<std::optional<QString>> read(QString name) override;
  QCoro::Task<void> write(QString name, QString value) override;
  QCoro::Task<void> remove(QString name) override;
  QCoro::Task<QMap<QString, QString>> readAll() override;
  QCoro::Task<bool> healthCheck() override;

private:
  SecureStorageService& _storage;
};

}  // namespace tamrix
