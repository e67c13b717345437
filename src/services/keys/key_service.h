#pragma once

#include "services/crypto/e2e_secret_store.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}

enum class KeyServiceStorageIssue { none, keychainUnavailable, unknown };
QString keyServiceStorageIssueName(KeyServiceStorageIssue issue);

// The device's Ed25519 sign-in key pair (a 32-byte seed and its public key).
struct Ed25519KeyPair {
  QByteArray seed;
  QByteArray publicKey;
};

// The sign-in key store: the device's Ed25519 pair and the account's slot id in secure storage;
// signs and verifies, and reports when the store cannot be used. The process services hold the
// one the program uses.
class KeyService {
public:
  KeyService(E2eSecretStore& storage, platform::Preferences* preferences);
  // An instance over the given stores.
  static std::unique_ptr<KeyService> createIsolated(E2eSecretStore& storage, platform::Preferences* preferences);

  static constexpr const char* kPrivateKeyItem = "ed25519_private_key";
  static constexpr const char* kPublicKeyItem = "ed25519_public_key";
  static constexpr const char* kSlotIdItem = "user_slot_id";
  static constexpr const char* kDegradedMarker = "secure_fallback_degraded_at";

  QCoro::Task<bool> loadKeys();
  QCoro::Task<Ed25519KeyPair> generateKeyPair();
  QCoro::Task<std::optional<QString>> getPublicKeyBase64();
  QCoro::Task<std::optional<QString>> sign(QString text);
  bool verifySignature(const QString& message, const QString& publicKey, const QString& signature) const;
  QCoro::Task<std::optional<QString>> getUserId();
  QCoro::Task<void> saveUserId(QString slotId);
  QCoro::Task<bool> hasKeys();
  QCoro::Task<void> clearKeys();
  QCoro::Task<bool> checkStorageHealth();
  QCoro::Task<int> migrateFallbackToSecureStorage();

  KeyServiceStorageIssue storageIssue() const { return _storageIssue; }
  const std::optional<Ed25519KeyPair>& loadedKeyPair() const { return _keyPair; }

  static bool isMacKeychainEntitlementError(const std::exception& error);

private:
  QCoro::Task<std::optional<QString>> _readWithFallback(QString item);
  QCoro::Task<void> _writeSecure(QString item, QString value);
  QCoro::Task<void> _deleteWithFallback(QString item);
  void _setStorageIssue(KeyServiceStorageIssue issue, const QString& context);
  void _clearStorageIssue() { _storageIssue = KeyServiceStorageIssue::none; }
  std::optional<QString> _fallbackCopy(const QString& item) const;
  void _removeFallbackCopy(const QString& item);
  void _setFallbackDegraded();
  void _clearFallbackDegradedIfRecovered();
  E2eSecretStore& _store() { return _storage; }
  platform::Preferences* _prefs() const { return _preferences; }

  E2eSecretStore& _storage;
  platform::Preferences* _preferences;
  std::optional<Ed25519KeyPair> _keyPair;
  std::optional<QString> _cachedSlotId;
  KeyServiceStorageIssue _storageIssue = KeyServiceStorageIssue::none;
};

}  // namespace tamrix
