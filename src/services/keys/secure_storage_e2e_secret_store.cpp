/*
 * Forwards the key stores' calls to the secure-storage gateway. For read, write and remove it
 * turns the gateway's exception into E2eSecretStoreFailure with the same error inside, because
 * KeyService examines that type's code and message to recognise a refused keychain. Exceptions
 * from readAll and healthCheck pass through unchanged.
 */
#include "services/keys/secure_storage_e2e_secret_store.h"

#include "services/storage/secure_storage_service.h"

namespace tamrix {

QCoro::Task<std::optional<QString>> SecureStorageE2eSecretStore::read(QString name) {
  // Declared outside the try block so that the result outlives it and is returned after the error
  // translation.
  std::optional<QString> value;
  try {
    auto task = _storage.readChecked(std::move(name));
    value = co_await task;
  } catch (const SecureStorageException& e) {
    throw E2eSecretStoreFailure(e.error());
  }
  co_return value;
}

QCoro::Task<void> SecureStorageE2eSecretStore::write(QString name, QString value) {
  try {
    auto task = _storage.write(std::move(name), std::move(value));
    co_await task;
  } catch (const SecureStorageException& e) {
    throw E2eSecretStoreFailure(e.error());
  }
}

QCoro::Task<void> SecureStorageE2eSecretStore::remove(QString name) {
  try {
    auto task = _storage.remove(std::move(name));
    co_await task;
  } catch (const SecureStorageException& e) {
    throw E2eSecretStoreFailure(e.error());
  }
}

QCoro::Task<QMap<QString, QString>> SecureStorageE2eSecretStore::readAll() {
  auto task = _storage.readAll(false);
  auto items = co_await task;
  co_return items;
}

QCoro::Task<bool> SecureStorageE2eSecretStore::healthCheck() {
  auto task = _storage.healthCheck();
  const bool healthy = co_await task;
  co_return healthy;
}

}  // namespace tamrix
