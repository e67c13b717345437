/*
 * Each method here passes one request to the shared ApiService and returns its task unawaited, so
 * the answer or failure comes out where the caller awaits it.
 */
#include "features/settings/data/encryption_keys_api.h"

#include "services/api/api_service.h"

namespace tamrix {

QCoro::Task<Json> EncryptionKeysApi::contactKeys() { return _api.get(QStringLiteral("/encryption/contacts")); }

QCoro::Task<void> EncryptionKeysApi::registerDevice(QString deviceId, QString deviceName, QString publicKey,
                                                    QString privateKey) {
  // Registration goes through ApiService's own routine; the by-value strings are moved on, so
  // nothing here keeps the keys.
  return _api.registerOrRepairEncryptionDevice(std::move(deviceId), std::move(deviceName), std::move(publicKey),
                                               std::move(privateKey));
}

QCoro::Task<Json> EncryptionKeysApi::deleteOwnKeys() { return _api.del(QStringLiteral("/encryption/keys")); }

QCoro::Task<Json> EncryptionKeysApi::deleteContactKey(int64_t userId) {
  // The id becomes the last path segment: user 42 gives /encryption/contacts/42.
  return _api.del(QStringLiteral("/encryption/contacts/%1").arg(userId));
}

QCoro::Task<Json> EncryptionKeysApi::deleteMessages() { return _api.del(QStringLiteral("/encryption/messages")); }

}  // namespace tamrix
