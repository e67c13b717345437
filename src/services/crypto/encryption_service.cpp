#include "services/crypto/encryption_service.h"

#include "config/deployment_settings.h"
#include "logging/logger.h"
#include "logging/remote_logger_service.h"
#include "platform/preferences.h"
#include "services/crypto/e2e_error.h"
#include "services/crypto/rsa_key_text.h"

namespace tamrix {

namespace {

constexpr int64_t kCacheLifetimeMs = 300'000;

QString fallbackKey(const QString& item) { return QStringLiteral("secure_fallback_") + item; }

bool isMacKeychainEntitlementError(const QString& text) {
  const QString lower = text.toLower();
  return lower.contains(QLatin1String("-34018")) || lower.contains(QLatin1String("required entitlement")) ||
         lower.contains(QLatin1String("errsecmissingentitlement"));
}

bool isKeychainTemporarilyUnavailable(const QString& text) {
  const QString lower = text.toLower();
  return lower.contains(QLatin1String("-25308")) || lower.contains(QLatin1String("-25320")) ||
         lower.contains(QLatin1String("user interaction is not allowed")) ||
         lower.contains(QLatin1String("in dark wake"));
}

int parseCount(const std::optional<QString>& text) {
  if (!text) return 0;
  bool ok = false;
  const int count = text->trimmed().toInt(&ok);
  return ok ? count : 0;
}

}  // namespace

Json EncryptMessageResult::toJson() const {
  return Json{{"encrypted_text", toStd(encryptedText)},
              {"nonce", toStd(nonce)},
              {"mac", toStd(mac)},
              {"encrypted_keys", encryptedKeys},
              {"encrypted_keys_meta", encryptedKeysMeta}};
}

EncryptMessageResult EncryptMessageResult::copyWith(Json meta) const {
  EncryptMessageResult copy = *this;
  copy.encryptedKeysMeta = std::move(meta);
  return copy;
}

Json EncryptFileResult::toJson() const {
  return Json{{"encrypted_bytes", toStd(crypto::encodeBase64(encryptedBytes))},
              {"nonce", toStd(nonce)},
              {"mac", toStd(mac)},
              {"encrypted_keys", encryptedKeys},
              {"encrypted_keys_meta", encryptedKeysMeta}};
}

EncryptionService::EncryptionService(KeyCacheScope& scope, E2eSecretStore& storage, platform::Preferences* preferences,
                                     Clock& clock)
    : _scope(&scope),
      _storage(&storage),
      _preferences(preferences),
      _clock(&clock),
      _generation(scope.generation()),
      _slotId(scope.slotId()) {}

QString EncryptionService::historyItem(int index) { return QStringLiteral("rsa_private_key_history_%1").arg(index); }

crypto::Pkey EncryptionService::pemToPrivateKey(const QString& text) { return RsaKeyText::parsePrivate(text); }
crypto::Pkey EncryptionService::pemToPublicKey(const QString& text) { return RsaKeyText::parsePublic(text); }

// --- storage access ---

std::optional<QString> EncryptionService::_fallbackCopy(const QString& item) const {
  if (!_preferences) return std::nullopt;
  return _preferences->getString(fallbackKey(item));
}

void EncryptionService::_removeFallbackCopy(const QString& item) {
  if (_preferences && _preferences->containsKey(fallbackKey(item))) _preferences->remove(fallbackKey(item));
}

QCoro::Task<void> EncryptionService::_write(QString item, QString value) {
  if (!_storage) throw E2eError::state(QStringLiteral("SecureStorage is not configured"));
  co_await _storage->write(item, value);
  _removeFallbackCopy(item);
}

QCoro::Task<std::optional<QString>> EncryptionService::_readWithFallback(QString item) {
  if (!_storage) throw E2eError::state(QStringLiteral("SecureStorage is not configured"));
  std::optional<QString> value;
  try {
    value = co_await _storage->read(item);
  } catch (const E2eSecretStoreFailure& failure) {
    if (!isMacKeychainEntitlementError(failure.message())) throw;
    AppLogger::instance().w(QStringLiteral("⚠️ SecureStorage недоступен (entitlement) для ") + item,
                            std::nullopt, failure.message());
    co_return _fallbackCopy(item);
  }
  if (value) {
    _removeFallbackCopy(item);
    co_return value;
  }
  auto copy = _fallbackCopy(item);
  if (!copy) co_return std::nullopt;
  try {
    co_await _storage->write(item, *copy);
    _removeFallbackCopy(item);
  } catch (const std::exception&) {
    // The copy stays until secure storage takes it.
  }
  co_return copy;
}

// --- generation and saving ---

QCoro::Task<QMap<QString, QString>> EncryptionService::generateRSAKeyPair() {
  AppLogger::instance().d(QStringLiteral("🔐 Генерация RSA-2048 ключей..."));
  remoteLogger().i(QStringLiteral("E2E: Генерация RSA-2048 ключей"));
  try {
    const crypto::Pkey key = crypto::rsaGenerate(2048);
    QMap<QString, QString> pair;
    pair.insert(QStringLiteral("publicKey"), RsaKeyText::publicKeyToText(key));
    pair.insert(QStringLiteral("privateKey"), RsaKeyText::privateKeyToText(key));
    AppLogger::instance().d(QStringLiteral("✅ RSA ключи сгенерированы успешно"));
    co_return pair;
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка генерации RSA ключей"), errorText(error));
    throw;
  }
}

QCoro::Task<void> EncryptionService::savePrivateKey(QString text) {
  try {
    const QString item = QLatin1String(kPrivateKeyItem);
    auto reading = _readWithFallback(item);
    auto current = co_await reading;
    if (current && !current->isEmpty() && *current != text) {
      // The archive comes first: writing the new key over an old one that could not be archived
      // would make every message wrapped for the old key unreadable.
      co_await _archiveOldKey(*current);
      AppLogger::instance().d(QStringLiteral("📦 Старый ключ архивирован в историю"));
    }
    auto writing = _write(item, text);
    co_await writing;
    AppLogger::instance().d(QStringLiteral("✅ Приватный ключ сохранен"));
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка сохранения приватного ключа"), errorText(error));
    throw;
  }
}

QCoro::Task<void> EncryptionService::_archiveOldKey(QString old) {
  try {
    const QString countItem = QLatin1String(kHistoryCountItem);
    auto readingCount = _readWithFallback(countItem);
    int count = parseCount(co_await readingCount);
    if (count >= kMaxHistory) {
      for (int i = 0; i < kMaxHistory - 1; ++i) {
        const QString nextItem = historyItem(i + 1);
        auto readingNext = _readWithFallback(nextItem);
        auto next = co_await readingNext;
        if (next) {
          const QString shiftedItem = historyItem(i);
          auto shifting = _write(shiftedItem, *next);
          co_await shifting;
        }
      }
      count = kMaxHistory - 1;
    }
    const QString archivedItem = historyItem(count);
    const QString archived = QString::number(_clock->nowMs()) + QLatin1Char(':') + old;
    auto archiving = _write(archivedItem, archived);
    co_await archiving;
    const QString newCount = QString::number(count + 1);
    auto counting = _write(countItem, newCount);
    co_await counting;
    AppLogger::instance().d(QStringLiteral("📦 История ключей: %1/%2").arg(count + 1).arg(kMaxHistory));
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ Ошибка архивирования ключа: ") +
                            errorText(error));
    throw;
  }
}

QCoro::Task<void> EncryptionService::savePublicKey(QString text) {
  try {
    const QString item = QLatin1String(kPublicKeyItem);
    auto writing = _write(item, text);
    co_await writing;
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ Ошибка сохранения публичного ключа"),
                            std::nullopt, errorText(error));
  }
}

// --- reading the current pair ---

QCoro::Task<std::optional<QString>> EncryptionService::getPrivateKey() {
  try {
    const QString item = QLatin1String(kPrivateKeyItem);
    auto reading = _readWithFallback(item);
    std::optional<QString> key = co_await reading;
    co_return key;
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ Ошибка чтения приватного ключа"),
                            std::nullopt, errorText(error));
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<QString>> EncryptionService::getPublicKey() {
  try {
    auto privateKey = co_await getPrivateKey();
    std::optional<QString> derived;
    if (privateKey && !privateKey->isEmpty()) derived = RsaKeyText::publicTextFromPrivateText(*privateKey);
    const QString publicItem = QLatin1String(kPublicKeyItem);
    auto reading = _readWithFallback(publicItem);
    auto stored = co_await reading;
    if (!derived) co_return stored;
    if (stored != derived) {
      AppLogger::instance().w(QStringLiteral(
          "⚠️ Публичный ключ не совпадает с приватным! Обновляем..."));
      const QString savedHash =
          stored && stored->size() > 60 ? RsaKeyText::logFingerprint(*stored) : QStringLiteral("none");
      const QString computedHash =
          derived->size() > 60 ? RsaKeyText::logFingerprint(*derived) : QStringLiteral("short");
      remoteLogger().w(QStringLiteral("E2E: Public key mismatch detected! Fixing..."), std::nullopt, std::nullopt,
                       Json{{"saved_hash", toStd(savedHash)}, {"computed_hash", toStd(computedHash)}});
      auto repairing = _write(publicItem, *derived);
      co_await repairing;
    }
    co_return derived;
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ Ошибка чтения публичного ключа"),
                            std::nullopt, errorText(error));
    co_return std::nullopt;
  }
}

QCoro::Task<bool> EncryptionService::hasKeys() {
  auto key = co_await getPrivateKey();
  co_return key && !key->isEmpty();
}

QCoro::Task<void> EncryptionService::deleteKeys() {
  try {
    if (!_storage) throw E2eError::state(QStringLiteral("SecureStorage is not configured"));
    const QString privateItem = QLatin1String(kPrivateKeyItem);
    auto removingPrivate = _storage->remove(privateItem);
    co_await removingPrivate;
    const QString publicItem = QLatin1String(kPublicKeyItem);
    auto removingPublic = _storage->remove(publicItem);
    co_await removingPublic;
    _removeFallbackCopy(QLatin1String(kPrivateKeyItem));
    _removeFallbackCopy(QLatin1String(kPublicKeyItem));
    AppLogger::instance().d(QStringLiteral("🗑️ RSA ключи удалены"));
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ Ошибка удаления ключей"), std::nullopt,
                            errorText(error));
  }
}

QCoro::Task<void> EncryptionService::deleteKeyHistory() {
  if (!_storage) throw E2eError::state(QStringLiteral("SecureStorage is not configured"));
  for (int i = 0; i < kMaxHistory; ++i) {
    const QString item = historyItem(i);
    auto removing = _storage->remove(item);
    co_await removing;
    _removeFallbackCopy(historyItem(i));
  }
  const QString countItem = QLatin1String(kHistoryCountItem);
  auto removingCount = _storage->remove(countItem);
  co_await removingCount;
  _removeFallbackCopy(QLatin1String(kHistoryCountItem));
  _dropCaches();
  AppLogger::instance().d(QStringLiteral("🗑️ История RSA ключей удалена"));
}

// --- all keys and caches ---

bool EncryptionService::_cacheFresh() const {
  return _cacheTimeMs && _clock->nowMs() - *_cacheTimeMs < kCacheLifetimeMs;
}

void EncryptionService::_dropCaches() {
  _rawKeyCache.reset();
  _parsedKeyCache.reset();
  _cacheTimeMs.reset();
}

void EncryptionService::_syncCacheScope() {
  if (_generation == _scope->generation() && _slotId == _scope->slotId()) return;
  _dropCaches();
  _generation = _scope->generation();
  _slotId = _scope->slotId();
  AppLogger::instance().d(
      QStringLiteral("🔑 Локальный кэш ключей синхронизирован (slot=%1)").arg(_slotId.value_or(QStringLiteral("none"))));
}

QCoro::Task<QStringList> EncryptionService::getAllPrivateKeys() {
  _syncCacheScope();
  _keychainTemporarilyUnavailable = false;
  // Returned as a copy: QCoro moves from an lvalue given to co_return.
  if (_rawKeyCache && _cacheFresh()) co_return QStringList(*_rawKeyCache);
  QStringList keys;
  try {
    const QString currentItem = QLatin1String(kPrivateKeyItem);
    auto readingCurrent = _readWithFallback(currentItem);
    auto current = co_await readingCurrent;
    if (!current) {
      remoteLogger().w(QStringLiteral("E2E: NO CURRENT KEY in storage!"));
    } else {
      keys.append(*current);
      remoteLogger().i(QStringLiteral("E2E: current key found"), Json{{"key_len", current->size()}});
    }
    const QString countItem = QLatin1String(kHistoryCountItem);
    auto readingCount = _readWithFallback(countItem);
    const int count = parseCount(co_await readingCount);
    remoteLogger().i(QStringLiteral("E2E: history key count"), Json{{"count", count}});
    for (int n = count - 1; n >= 0; --n) {
      const QString entryItem = historyItem(n);
      auto readingEntry = _readWithFallback(entryItem);
      auto entry = co_await readingEntry;
      if (!entry) continue;
      const qsizetype colon = entry->indexOf(QLatin1Char(':'));
      if (colon < 0) continue;
      keys.append(entry->mid(colon + 1));
    }
  } catch (const std::exception& error) {
    const QString text = errorText(error);
    if (isKeychainTemporarilyUnavailable(text)) {
      _keychainTemporarilyUnavailable = true;
      AppLogger::instance().w(QStringLiteral("🔒 Keychain временно недоступен, чтение приватных ключей отложено: ") +
                              text);
      remoteLogger().w(QStringLiteral("E2E: Keychain temporarily unavailable while reading private keys"), text);
      co_return _rawKeyCache.value_or(QStringList());
    }
    AppLogger::instance().w(QStringLiteral("⚠️ Ошибка загрузки истории ключей: ") +
                            text);
    remoteLogger().e(QStringLiteral("E2E: getAllPrivateKeys error"), text);
    co_return keys;
  }
  AppLogger::instance().d(QStringLiteral("🔑 Найдено ключей: %1").arg(keys.size()));
  remoteLogger().i(QStringLiteral("E2E: getAllPrivateKeys result"), Json{{"total_keys", keys.size()}});
  _rawKeyCache = keys;
  _cacheTimeMs = _clock->nowMs();
  co_return keys;
}

QCoro::Task<std::vector<crypto::Pkey>> EncryptionService::getCachedParsedKeys() {
  _syncCacheScope();
  if (_parsedKeyCache && _cacheFresh()) co_return std::vector<crypto::Pkey>(*_parsedKeyCache);
  const QStringList texts = co_await getAllPrivateKeys();
  std::vector<crypto::Pkey> parsed;
  for (const QString& text : texts) {
    try {
      parsed.push_back(RsaKeyText::parsePrivate(text));
    } catch (const std::exception& error) {
      AppLogger::instance().d(QStringLiteral("⚠️ Не удалось распарсить ключ: ") +
                              errorText(error));
    }
  }
  _parsedKeyCache = parsed;
  co_return parsed;
}

void EncryptionService::clearKeyCache(bool invalidateAllInstances) {
  _dropCaches();
  _keychainTemporarilyUnavailable = false;
  if (invalidateAllInstances) {
    _scope->bump();
    _generation = _scope->generation();
    _slotId = _scope->slotId();
  }
  AppLogger::instance().d(QStringLiteral("🔑 Кэш ключей очищен"));
}

// --- repair-key signature ---

QString EncryptionService::repairKeyDomainLabel() { return DeploymentSettings::current().repairKeyDomainLabel; }

QString EncryptionService::buildRepairKeyCanonicalMessage(const QString& challenge, const QString& deviceId,
                                                          const QString& publicKey, const QString& userId) {
  const QChar nul(u'\0');
  return repairKeyDomainLabel() + nul + challenge + nul + publicKey + nul + deviceId + nul + userId;
}

QString EncryptionService::signRepairKeyMessageWithPrivateKey(const QString& message,
                                                              const QString& privateKeyPem) const {
  const crypto::Pkey key = RsaKeyText::parsePrivate(privateKeyPem);
  return crypto::encodeBase64(crypto::rsaPssSha256Sign(key, message.toUtf8()));
}

}  // namespace tamrix
