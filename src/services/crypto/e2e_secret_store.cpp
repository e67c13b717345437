#include "services/crypto/e2e_secret_store.h"

namespace tamrix {

namespace {
const QString kHealthItem = QStringLiteral("__tamrix_e2e_healthcheck__");
}  // namespace

E2eSecretStoreFailure::E2eSecretStoreFailure(platform::SecureStoreError error)
    : AppException(QStringLiteral("SecureStorage error %1: %2").arg(error.code).arg(error.message)),
      _error(std::move(error)) {}

PlatformE2eSecretStore::PlatformE2eSecretStore(platform::SecureStore& store, QString service)
    : _store(store), _service(std::move(service)) {}

QCoro::Task<std::optional<QString>> PlatformE2eSecretStore::read(QString name) {
  auto result = co_await _store.read(_service, name);
  if (result.error) throw E2eSecretStoreFailure(*result.error);
  co_return result.value;
}

QCoro::Task<void> PlatformE2eSecretStore::write(QString name, QString value) {
  auto result = co_await _store.write(_service, name, value);
  if (result.error) throw E2eSecretStoreFailure(*result.error);
}

QCoro::Task<void> PlatformE2eSecretStore::remove(QString name) {
  auto result = co_await _store.remove(_service, name);
  if (result.error) throw E2eSecretStoreFailure(*result.error);
}

QCoro::Task<QMap<QString, QString>> PlatformE2eSecretStore::readAll() {
  QMap<QString, QString> items;
  if (!_store.canListAccounts()) co_return items;
  auto names = co_await _store.accounts(_service);
  if (names.error) co_return items;
  for (const QString& name : names.accounts) {
    auto value = co_await _store.read(_service, name);
    if (value.ok() && value.value) items.insert(name, *value.value);
  }
  co_return items;
}

QCoro::Task<bool> PlatformE2eSecretStore::healthCheck() {
  auto result = co_await _store.read(_service, kHealthItem);
  co_return result.ok();
}

}  // namespace tamrix
