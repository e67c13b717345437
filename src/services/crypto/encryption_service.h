#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "services/crypto/contact_public_key.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/e2e_secret_store.h"
#include "services/crypto/key_cache_scope.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

namespace platform {
class Preferences;
}

// An encrypted text in memory: the five payload members.
struct EncryptMessageResult {
  QString encryptedText;
  QString nonce;
  QString mac;
  Json encryptedKeys = Json::object();      // key id -> base64 wrapped message key
  Json encryptedKeysMeta = Json::object();  // key id -> metadata map

  Json toJson() const;
  EncryptMessageResult copyWith(Json meta) const;
};

struct EncryptFileResult {
  QByteArray encryptedBytes;
  QString nonce;
  QString mac;
  Json encryptedKeys = Json::object();
  Json encryptedKeysMeta = Json::object();

  // `encrypted_bytes` as base64 text here.
  Json toJson() const;
};

struct FileKeyWrapResult {
  Json encryptedKeys = Json::object();
  Json encryptedKeysMeta = Json::object();
};

// The outcome of opening a file: nothing here proves who sent it (the payload carries no sender
// signature), only that one of this device's keys opened it.
struct DecryptFileResult {
  QByteArray decryptedBytes;
  QByteArray fileKey;
  int keyIndex = 0;  // 0: the current private key; n: archived key n
};

// The device's RSA key pair with its history, the message and file cipher, and the repair-key
// signature, over the secret store and preferences it is given. The process services hold the one
// the program uses, over the slot's key-cache scope, so that an account switch or new keys reach
// every cache of the slot.
class EncryptionService {
public:
  EncryptionService(KeyCacheScope& scope, E2eSecretStore& storage, platform::Preferences* preferences,
                    Clock& clock = Clock::system());

  // --- key store ---
  // {"publicKey": text, "privateKey": text}; stores nothing.
  QCoro::Task<QMap<QString, QString>> generateRSAKeyPair();
  QCoro::Task<void> savePrivateKey(QString text);
  QCoro::Task<void> savePublicKey(QString text);
  QCoro::Task<std::optional<QString>> getPrivateKey();
  QCoro::Task<std::optional<QString>> getPublicKey();
  QCoro::Task<bool> hasKeys();
  // The current key first, then the history newest first.
  QCoro::Task<QStringList> getAllPrivateKeys();
  QCoro::Task<std::vector<crypto::Pkey>> getCachedParsedKeys();
  QCoro::Task<void> deleteKeys();
  // Removes the archived private keys and their count; throws when the store cannot.
  QCoro::Task<void> deleteKeyHistory();
  // `invalidateAllInstances`: every service of the scope reads the keys again, not only this one.
  void clearKeyCache(bool invalidateAllInstances = true);
  KeyCacheScope& keyCacheScope() const { return *_scope; }

  static crypto::Pkey pemToPrivateKey(const QString& text);
  static crypto::Pkey pemToPublicKey(const QString& text);

  bool keychainTemporarilyUnavailable() const { return _keychainTemporarilyUnavailable; }

  // Secure-storage item names.
  static constexpr const char* kPrivateKeyItem = "rsa_private_key_v1";
  static constexpr const char* kPublicKeyItem = "rsa_public_key_v1";
  static constexpr const char* kHistoryCountItem = "rsa_key_history_count";
  static constexpr int kMaxHistory = 3;
  static QString historyItem(int index);

  // --- repair-key signature ---
  // The fixed first element of every repair message of protocol version 2, shared with the
  // deployment's server (deployment settings).
  static QString repairKeyDomainLabel();
  static QString buildRepairKeyCanonicalMessage(const QString& challenge, const QString& deviceId,
                                                const QString& publicKey, const QString& userId);
  // Base64 RSASSA-PSS (SHA-256, MGF1-SHA-256, 32-byte salt) signature; throws the key text's
  // format error.
  QString signRepairKeyMessageWithPrivateKey(const QString& message, const QString& privateKeyPem) const;

  // --- message cipher ---
  QCoro::Task<EncryptMessageResult> encryptMessageWithMeta(QString plaintext, std::vector<ContactPublicKey> recipients);
  QCoro::Task<EncryptMessageResult> encryptMessage(QString plaintext, QStringList publicKeys,
                                                   std::vector<int64_t> userIds);
  EncryptMessageResult encryptMessageWithMetaInlineMultiDevice(const QString& plaintext,
                                                               const std::vector<ContactPublicKey>& recipients);
  QCoro::Task<QString> decryptMessage(QString encryptedText, QString nonce, QString mac, QString wrappedKey,
                                      QByteArray additionalData = {});
  // A history batch: split across the worker pool, each part through `decryptMessagesOnWorker`;
  // when a worker call fails its part is decrypted on the main loop by the same rules.
  QCoro::Task<Json> decryptMessageBatch(Json messages, std::optional<int64_t> myUserId,
                                        std::optional<QString> myDeviceId);

  static QByteArray rsaEncrypt(const QByteArray& keyBytes, const crypto::Pkey& publicKey);
  static QByteArray rsaDecrypt(const QByteArray& wrapped, const crypto::Pkey& privateKey);

  // --- files ---
  static constexpr qsizetype kFileWorkerThreshold = 262144;
  QCoro::Task<EncryptFileResult> encryptFile(QByteArray fileBytes, std::vector<ContactPublicKey> recipients);
  FileKeyWrapResult wrapFileKeyForRecipients(const QByteArray& fileKey, const std::vector<ContactPublicKey>& recipients,
                                             bool markAsRepair = true);
  QCoro::Task<DecryptFileResult> decryptFileWithKey(QByteArray encryptedBytes, QString nonce, QString mac,
                                                    QString wrappedKey);
  QCoro::Task<QByteArray> unwrapFileAesKey(QString wrappedKey);

  // Which path the last text or file encryption took (diagnostics and tests).
  enum class Path { none, mainLoop, worker, mainLoopAfterWorkerFailure };
  Path lastEncryptionPath() const { return _lastPath; }

private:
  QCoro::Task<std::optional<QString>> _readWithFallback(QString item);
  QCoro::Task<void> _write(QString item, QString value);
  QCoro::Task<void> _archiveOldKey(QString old);
  void _syncCacheScope();
  void _dropCaches();
  bool _cacheFresh() const;
  void _removeFallbackCopy(const QString& item);
  std::optional<QString> _fallbackCopy(const QString& item) const;
  static EncryptMessageResult _encryptMessageResultFromMap(const Json& map);

  KeyCacheScope* _scope;
  E2eSecretStore* _storage;
  platform::Preferences* _preferences;
  Clock* _clock;
  std::optional<QStringList> _rawKeyCache;
  std::optional<std::vector<crypto::Pkey>> _parsedKeyCache;
  std::optional<int64_t> _cacheTimeMs;
  bool _keychainTemporarilyUnavailable = false;
  int64_t _generation;
  std::optional<QString> _slotId;
  Path _lastPath = Path::none;
  // Expires with the service: work that resumes after it went leaves the service alone.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tamrix
