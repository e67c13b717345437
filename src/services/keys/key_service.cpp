/*
 * Keeps the sign-in key pair and slot id in the secret store and caches them in memory for
 * signing. Reads go through _readWithFallback, which can also serve an item from a copy in
 * preferences; this code does not create such copies, it only reads, migrates or removes them. A
 * marker in preferences records that the keychain refused access and makes reads prefer a copy
 * while one exists. Signing and the public key getter load the pair on first use, and
 * storageIssue() tells a caller why storage could not be used.
 */
#include "services/keys/key_service.h"

#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/e2e_error.h"

#include <QDateTime>

namespace tamrix {

namespace {

// The item "user_slot_id", for example, has its copy under "secure_fallback_user_slot_id".
QString fallbackKey(const QString& item) { return QStringLiteral("secure_fallback_") + item; }

// Migration, clearing and the check for leftover copies all walk this list, so an item missing
// from it would be neither migrated nor cleared.
const QString kItems[] = {QLatin1String(KeyService::kPrivateKeyItem), QLatin1String(KeyService::kPublicKeyItem),
                          QLatin1String(KeyService::kSlotIdItem)};

}  // namespace

QString keyServiceStorageIssueName(KeyServiceStorageIssue issue) {
  switch (issue) {
    case KeyServiceStorageIssue::none:
      return QStringLiteral("none");
    case KeyServiceStorageIssue::keychainUnavailable:
      return QStringLiteral("keychainUnavailable");
    case KeyServiceStorageIssue::unknown:
      break;
  }
  return QStringLiteral("unknown");
}

KeyService::KeyService(E2eSecretStore& storage, platform::Preferences* preferences)
    : _storage(storage), _preferences(preferences) {}

std::unique_ptr<KeyService> KeyService::createIsolated(E2eSecretStore& storage, platform::Preferences* preferences) {
  return std::make_unique<KeyService>(storage, preferences);
}

// A store failure is judged by its code and message, another exception by its text alone. The
// result decides whether a read may fall back to the copy or has to throw.
bool KeyService::isMacKeychainEntitlementError(const std::exception& error) {
  if (auto* failure = dynamic_cast<const E2eSecretStoreFailure*>(&error)) {
    const auto& e = failure->error();
    return e.code == -34018 || e.message.contains(QLatin1String("-34018")) ||
           e.message.toLower().contains(QLatin1String("required entitlement"));
  }
  const QString text = errorText(error);
  return text.contains(QLatin1String("-34018")) || text.toLower().contains(QLatin1String("required entitlement"));
}

// Setting none is silent; the other values are also logged with the operation that met them.
void KeyService::_setStorageIssue(KeyServiceStorageIssue issue, const QString& context) {
  _storageIssue = issue;
  if (issue == KeyServiceStorageIssue::none) return;
  AppLogger::instance().w(QStringLiteral("⚠️ KeyService storage issue: %1 (context=%2)")
                              .arg(keyServiceStorageIssueName(issue), context));
}

// Gives nothing when the service was built without preferences, so callers need no null check of
// their own.
std::optional<QString> KeyService::_fallbackCopy(const QString& item) const {
  platform::Preferences* prefs = _prefs();
  return prefs ? prefs->getString(fallbackKey(item)) : std::nullopt;
}

void KeyService::_removeFallbackCopy(const QString& item) {
  platform::Preferences* prefs = _prefs();
  if (prefs && prefs->containsKey(fallbackKey(item))) prefs->remove(fallbackKey(item));
}

// Reads test the marker only for being non-empty; the time in it is informative.
void KeyService::_setFallbackDegraded() {
  if (platform::Preferences* prefs = _prefs())
    prefs->setString(QLatin1String(kDegradedMarker), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
}

// The marker has to stay while even one item has a non-empty copy. If the private key has been
// moved but the slot id copy remains, removing the marker would send reads of the slot id to the
// store first again.
void KeyService::_clearFallbackDegradedIfRecovered() {
  platform::Preferences* prefs = _prefs();
  if (!prefs) return;
  for (const QString& item : kItems) {
    auto copy = _fallbackCopy(item);
    if (copy && !copy->isEmpty()) return;
  }
  prefs->remove(QLatin1String(kDegradedMarker));
}

// Tries the sources in a fixed order: the copy if the marker is set, then the store, then the copy
// again. An empty copy counts as none throughout.
QCoro::Task<std::optional<QString>> KeyService::_readWithFallback(QString item) {
  E2eSecretStore& store = _store();
  const auto copy = _fallbackCopy(item);
  const bool copyPresent = copy && !copy->isEmpty();
  platform::Preferences* prefs = _prefs();
  const auto marker = prefs ? prefs->getString(QLatin1String(kDegradedMarker)) : std::nullopt;
  // Both conditions are needed: the marker covers all items together, so one without a copy still
  // has to be looked up in the store.
  if (marker && !marker->isEmpty() && copyPresent) {
    _clearStorageIssue();
    co_return copy;
  }
  try {
    auto value = co_await store.read(item);
    // A value in the store wins over a copy that may be older, and the copy is dropped so that it
    // cannot be preferred later.
    if (value) {
      if (copyPresent) {
        _removeFallbackCopy(item);
        _clearFallbackDegradedIfRecovered();
      }
      _clearStorageIssue();
      co_return value;
    }
  } catch (const std::exception& error) {
    // Only a refused entitlement leads to the fallback. Other errors go to the caller, so that a
    // failing store is not mistaken for a device without keys.
    if (!isMacKeychainEntitlementError(error)) throw;
    _setStorageIssue(KeyServiceStorageIssue::keychainUnavailable, QStringLiteral("read:") + item);
    _setFallbackDegraded();
    AppLogger::instance().w(
        QStringLiteral("⚠️ KeyService: SecureStorage read fallback for %1 (%2)").arg(item, errorText(error)));
  }
  // Reached when the store has no such item or refused access. Without a copy both give an empty
  // result, and only storageIssue() tells them apart.
  if (copyPresent) co_return copy;
  co_return std::nullopt;
}

// Does not fall back on failure: the exception goes on to the caller, and an existing copy is left
// in place.
QCoro::Task<void> KeyService::_writeSecure(QString item, QString value) {
  E2eSecretStore& store = _store();
  try {
    co_await store.write(item, value);
  } catch (const std::exception& error) {
    if (isMacKeychainEntitlementError(error)) {
      _setStorageIssue(KeyServiceStorageIssue::keychainUnavailable, QStringLiteral("write:") + item);
      _setFallbackDegraded();
      AppLogger::instance().w(
          QStringLiteral("⚠️ KeyService: SecureStorage write failed for %1 (%2)").arg(item, errorText(error)));
    }
    throw;
  }
  // The copy goes only after the store has accepted the value. Removed earlier, it could be lost
  // with a failed write; left behind, it would hide the new value while the marker is set.
  _removeFallbackCopy(item);
  _clearFallbackDegradedIfRecovered();
  _clearStorageIssue();
}

// A store error is swallowed, so the copy is still removed and clearKeys goes on to the remaining
// items.
QCoro::Task<void> KeyService::_deleteWithFallback(QString item) {
  try {
    co_await _store().remove(item);
    _clearStorageIssue();
  } catch (const std::exception&) {
  }
  _removeFallbackCopy(item);
}

// Moves the copies item by item and returns how many were moved. A failed item is logged and keeps
// its copy, so a later run can try it again.
QCoro::Task<int> KeyService::migrateFallbackToSecureStorage() {
  int moved = 0;
  for (const QString& item : kItems) {
    const auto copy = _fallbackCopy(item);
    if (!copy || copy->isEmpty()) continue;
    try {
      E2eSecretStore& store = _store();
      co_await store.write(item, *copy);
      const auto readBack = co_await store.read(item);
      // The copy may be the only one left of the key, so it is removed only once the store returns
      // the very same text.
      if (readBack == copy) {
        _removeFallbackCopy(item);
        ++moved;
      }
    } catch (const std::exception& error) {
      AppLogger::instance().w(
          QStringLiteral("⚠️ KeyService: fallback migration failed for %1 (%2)").arg(item, errorText(error)));
    }
  }
  _clearFallbackDegradedIfRecovered();
  co_return moved;
}

// Returns false both for missing keys and for a failure; a failure also sets the storage issue.
// The cached pair is replaced only on success.
QCoro::Task<bool> KeyService::loadKeys() {
  try {
    const QString privateItem = QLatin1String(kPrivateKeyItem);
    auto readingPrivate = _readWithFallback(privateItem);
    const auto privateText = co_await readingPrivate;
    const QString publicItem = QLatin1String(kPublicKeyItem);
    auto readingPublic = _readWithFallback(publicItem);
    const auto publicText = co_await readingPublic;
    const QString slotItem = QLatin1String(kSlotIdItem);
    auto readingSlot = _readWithFallback(slotItem);
    // Read before the check for missing keys, so the slot id is cached even when there is no pair.
    _cachedSlotId = co_await readingSlot;
    if (!privateText || !publicText) co_return false;
    const auto seed = crypto::decodeBase64(*privateText);
    const auto storedPublic = crypto::decodeBase64(*publicText);
    // Only the seed needs a length check: a public key of the wrong size differs from the derived
    // one and is repaired below.
    if (!seed || seed->size() != 32 || !storedPublic)
      throw E2eError::format(QStringLiteral("Invalid Ed25519 key encoding"));
    // A public half that does not belong to the seed would make every sign-in signature fail
    // against the registered key for good: the seed decides and the stored half is repaired.
    const QByteArray derived = crypto::ed25519PublicFromSeed(*seed);
    if (*storedPublic != derived) {
      AppLogger::instance().w(
          QStringLiteral("⚠️ KeyService: Ed25519 public key does not match the private key, rewriting"));
      // A failed rewrite does not fail the load. The derived key is used from memory, and the next
      // load finds the mismatch and tries again.
      try {
        const QString encoded = crypto::encodeBase64(derived);
        auto rewriting = _writeSecure(publicItem, encoded);
        co_await rewriting;
      } catch (const std::exception& error) {
        AppLogger::instance().w(QStringLiteral("⚠️ KeyService: public key rewrite failed"), std::nullopt,
                                errorText(error));
      }
    }
    _keyPair = Ed25519KeyPair{*seed, derived};
    co_return true;
  } catch (const std::exception& error) {
    auto* e2e = dynamic_cast<const E2eError*>(&error);
    // Only a state error whose text names the keychain counts as an unavailable keychain; a bad
    // key encoding, for example, is reported as unknown.
    const bool unavailable =
        e2e && e2e->kind() == E2eError::Kind::state && errorText(error).contains(QLatin1String("KEYCHAIN_UNAVAILABLE"));
    _setStorageIssue(unavailable ? KeyServiceStorageIssue::keychainUnavailable : KeyServiceStorageIssue::unknown,
                     QStringLiteral("loadKeys"));
    AppLogger::instance().e(QStringLiteral("❌ Ошибка загрузки ключей"), errorText(error));
    co_return false;
  }
}

QCoro::Task<Ed25519KeyPair> KeyService::generateKeyPair() {
  try {
    Ed25519KeyPair pair;
    pair.seed = crypto::ed25519GenerateSeed();
    pair.publicKey = crypto::ed25519PublicFromSeed(pair.seed);
    _keyPair = pair;
    const QString privateItem = QLatin1String(kPrivateKeyItem);
    const QString privateText = crypto::encodeBase64(pair.seed);
    // The seed goes first. If the public key write then fails over an older pair, loadKeys sees
    // that the halves differ and derives the public one anew.
    auto writingPrivate = _writeSecure(privateItem, privateText);
    co_await writingPrivate;
    const QString publicItem = QLatin1String(kPublicKeyItem);
    const QString publicText = crypto::encodeBase64(pair.publicKey);
    auto writingPublic = _writeSecure(publicItem, publicText);
    co_await writingPublic;
    co_return pair;
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка генерации ключей"), errorText(error));
    throw;
  }
}

QCoro::Task<std::optional<QString>> KeyService::getPublicKeyBase64() {
  try {
    // loadKeys returns true only after setting _keyPair, so the dereference below is valid on
    // either path.
    if (!_keyPair && !(co_await loadKeys())) co_return std::nullopt;
    co_return crypto::encodeBase64(_keyPair->publicKey);
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка получения публичного ключа"), errorText(error));
    co_return std::nullopt;
  }
}

// Signs the UTF-8 bytes of the text and returns the signature as base64, or nothing when there are
// no keys or signing throws.
QCoro::Task<std::optional<QString>> KeyService::sign(QString text) {
  try {
    if (!_keyPair && !(co_await loadKeys())) {
      AppLogger::instance().w(QStringLiteral("⚠️ Нет ключей для подписи"));
      co_return std::nullopt;
    }
    co_return crypto::encodeBase64(crypto::ed25519Sign(_keyPair->seed, text.toUtf8()));
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка подписи"), errorText(error));
    co_return std::nullopt;
  }
}

// Works on its arguments alone, so it needs no loaded keys. A wrong signature and malformed input
// both give false, but only an exception is logged.
bool KeyService::verifySignature(const QString& message, const QString& publicKey, const QString& signature) const {
  try {
    const auto key = crypto::decodeBase64(publicKey);
    const auto sig = crypto::decodeBase64(signature);
    if (!key || !sig) throw E2eError::format(QStringLiteral("Invalid base64"));
    return crypto::ed25519Verify(*key, message.toUtf8(), *sig);
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка верификации подписи"), errorText(error));
    return false;
  }
}

QCoro::Task<std::optional<QString>> KeyService::getUserId() {
  // Returned as copies: QCoro moves from an lvalue given to co_return.
  if (_cachedSlotId) co_return std::optional<QString>(_cachedSlotId);
  const QString slotItem = QLatin1String(kSlotIdItem);
  auto reading = _readWithFallback(slotItem);
  _cachedSlotId = co_await reading;
  co_return std::optional<QString>(_cachedSlotId);
}

QCoro::Task<void> KeyService::saveUserId(QString slotId) {
  _cachedSlotId = slotId;
  const QString slotItem = QLatin1String(kSlotIdItem);
  auto writing = _writeSecure(slotItem, slotId);
  co_await writing;
}

// Checks presence only and decodes nothing, so loadKeys can still fail on a damaged value after
// this has returned true.
QCoro::Task<bool> KeyService::hasKeys() {
  try {
    const QString privateItem = QLatin1String(kPrivateKeyItem);
    auto readingPrivate = _readWithFallback(privateItem);
    const auto privateText = co_await readingPrivate;
    const QString publicItem = QLatin1String(kPublicKeyItem);
    auto readingPublic = _readWithFallback(publicItem);
    const auto publicText = co_await readingPublic;
    co_return privateText.has_value() && publicText.has_value();
  } catch (const std::exception& error) {
    _setStorageIssue(KeyServiceStorageIssue::unknown, QStringLiteral("hasKeys"));
    AppLogger::instance().w(QStringLiteral("⚠️ KeyService: hasKeys failed: ") + errorText(error));
    co_return false;
  }
}

// Records the outcome as the storage issue: an unhealthy answer means the keychain is unavailable,
// while an exception leaves the cause unknown.
QCoro::Task<bool> KeyService::checkStorageHealth() {
  try {
    const bool healthy = co_await _store().healthCheck();
    if (healthy)
      _clearStorageIssue();
    else
      _setStorageIssue(KeyServiceStorageIssue::keychainUnavailable, QStringLiteral("healthCheck"));
    co_return healthy;
  } catch (const std::exception& error) {
    _setStorageIssue(KeyServiceStorageIssue::unknown, QStringLiteral("healthCheck"));
    AppLogger::instance().w(QStringLiteral("⚠️ KeyService: healthCheck failed: ") + errorText(error));
    co_return false;
  }
}

QCoro::Task<void> KeyService::clearKeys() {
  for (const QString& item : kItems) co_await _deleteWithFallback(item);
  // The cached values have to go as well, or sign and getUserId would keep answering with the
  // cleared account's data.
  _keyPair.reset();
  _cachedSlotId.reset();
}

}  // namespace tamrix
